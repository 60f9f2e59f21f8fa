// The loader's calls the canvas service makes, answered from the test's
// stand-in record (the low-power service's come from low_power_stand_in).
#include "canvas_test_support.h"

extern "C" uint32_t loader_get_priority(Loader* loader) {
    rova_check(loader);
    return loader->priority;
}

extern "C" RovaPubSub* loader_get_pubsub(Loader* loader) {
    rova_check(loader);
    return loader->pubsub;
}
