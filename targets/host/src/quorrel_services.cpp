// Start of the services and start-up hooks of the generated tables. No
// service is built yet: both tables are empty.
#include "quorrel.h"

#include "rova.h"

#define TAG "SvcStartup"

void quorrel_init_services(void) {
    ROVA_LOG_I(TAG, "Starting %d services", 0);
    ROVA_LOG_I(TAG, "Running %d startup hooks", 0);
}
