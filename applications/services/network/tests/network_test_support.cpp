// The network testing library: the stack's start and the DNS cell's record,
// which need the service's insides.
#include "network/testing/network_test_support.h"

#include "../mongoose_glue_internal.h"
#include "../network_internal.h"

#include "rova/rova.h"
#include "rova_hal/rova_hal_random.h"

#include <mutex>

void network_test_start() {
    static std::once_flag started;
    std::call_once(started, [] {
        rova_hal_random_init();
        network_stack_start();
    });
    network_init_current_thread();
}

void network_test_publish_mongoose_dns() {
    static std::once_flag published;
    std::call_once(published, [] {
        static MongooseDnsCell cell{0};
        rova_record_create(RECORD_MONGOOSE_DNS, &cell);
    });
}
