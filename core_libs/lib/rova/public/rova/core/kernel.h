/* Kernel queries and delays. All callable before the scheduler runs. */
#pragma once

#include "rova/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* True in an interrupt handler; once the scheduler runs, also with
 * interrupts masked. Any context. */
bool rova_kernel_is_irq_or_masked(void);

/* True while the scheduler runs (not before it starts, not while suspended). */
bool rova_kernel_is_running(void);

uint32_t rova_kernel_get_tick_frequency(void);

/* Milliseconds since the scheduler started. Any context. */
uint32_t rova_get_tick(void);

uint32_t rova_ms_to_ticks(uint32_t milliseconds);

/* Blocks the calling thread for `ticks` (0 only yields). Threads only. */
void rova_delay_tick(uint32_t ticks);

/* Sleeps at least `milliseconds` on a thread with the scheduler running;
 * spins elsewhere (interrupts, masked code, before the scheduler). */
void rova_delay_ms(uint32_t milliseconds);

/* Spins on the cycle counter. Any context. */
void rova_delay_us(uint32_t microseconds);

#ifdef __cplusplus
}
#endif
