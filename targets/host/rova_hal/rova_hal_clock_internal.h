// The core clock as the clock module recorded it, for the cycle counter's
// users.
#pragma once

#include <cstdint>

uint32_t rova_hal_clock_get_system_core_clock();
