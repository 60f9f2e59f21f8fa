// The cycle counter (the core's DWT counter in the clock model) and the
// core clock as the clock set-up recorded it.
#include "rova_hal/rova_hal_cpu.h"

#include "rova_hal_clock_internal.h"

#include "peripherals/host_clock.h"

uint32_t rova_hal_cpu_get_cycle_count(void) {
    return host_clock_get_cycle_count();
}

uint32_t rova_hal_cpu_get_cycles_per_us(void) {
    return rova_hal_clock_get_system_core_clock() / 1000000u;
}
