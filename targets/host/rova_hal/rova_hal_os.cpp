// Kernel hooks. The host kernel's tick follows the host clock by itself, so
// the tick vector has nothing to forward.
#include "rova_hal_os.h"

#include "rova/core/log.h"

#define TAG "RovaHalOs"

void rova_hal_os_init(void) {
    ROVA_LOG_I(TAG, "Init OK");
}

void rova_hal_os_tick(void) {}
