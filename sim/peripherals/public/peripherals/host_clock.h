// Host-facing half of the clocks.
#pragma once

#include <stdint.h>

uint64_t host_clock_monotonic_ns();
// The system clock the firmware has set up, in MHz (4 after reset).
uint32_t host_clock_get_system_mhz();
void host_clock_set_system_mhz(uint32_t mhz);
