/* Cycle counter of the core. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The 32-bit cycle counter, wrapping. Any context. */
uint32_t rova_hal_cpu_get_cycle_count(void);
/* System clock in MHz: 4 before the full clock set-up, 160 after. */
uint32_t rova_hal_cpu_get_cycles_per_us(void);

#ifdef __cplusplus
}
#endif
