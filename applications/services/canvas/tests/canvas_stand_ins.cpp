// The loader's and the low-power service's calls the canvas service makes,
// answered from the test's stand-in records.
#include "canvas_test_support.h"

extern "C" uint32_t loader_get_priority(Loader* loader) {
    rova_check(loader);
    return loader->priority;
}

extern "C" RovaPubSub* loader_get_pubsub(Loader* loader) {
    rova_check(loader);
    return loader->pubsub;
}

extern "C" void low_power_lock(LowPower* instance) {
    rova_check(instance);
    instance->locks++;
}

extern "C" void low_power_unlock(LowPower* instance) {
    rova_check(instance);
    rova_check(instance->locks-- > 0);
}
