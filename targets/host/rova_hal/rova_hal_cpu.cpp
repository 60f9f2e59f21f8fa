// The cycle counter, derived from the host's monotonic clock at the current
// system clock rate.
#include "rova_hal/rova_hal_cpu.h"

#include "peripherals/host_clock.h"

uint32_t rova_hal_cpu_get_cycle_count(void) {
    return uint32_t(host_clock_monotonic_ns() * host_clock_get_system_mhz() / 1000u);
}

uint32_t rova_hal_cpu_get_cycles_per_us(void) {
    return host_clock_get_system_mhz();
}
