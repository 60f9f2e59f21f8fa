// The low-power service as its users' tests see it: an object that counts
// the locks its users hold, in place of the service. A test links
// low_power_stand_in (whose lock calls take the place of the service's) and
// creates the record "low_power" on an object of its own.
#pragma once

#include "low_power/low_power.h"

#include <atomic>

struct LowPower {
    std::atomic<int> locks{0};
};
