// The stand-in's lock calls, from any thread. Its users pair their locks,
// so an unlock without a lock stops the test.
#include "low_power/testing/low_power_stand_in.h"

#include "rova/rova.h"

extern "C" void low_power_lock(LowPower* instance) {
    rova_check(instance);
    instance->locks++;
}

extern "C" void low_power_unlock(LowPower* instance) {
    rova_check(instance);
    rova_check(instance->locks-- > 0);
}
