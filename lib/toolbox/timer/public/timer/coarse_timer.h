/*
 * Timeouts measured in kernel ticks, for waits of milliseconds and more.
 * A timer is a value: copy it freely. Any context; no call waits.
 * Tick arithmetic is unsigned 32-bit, so a counter wrap does no harm.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t start;    /* tick at creation */
    uint32_t duration; /* ticks */
} CoarseTimer;

CoarseTimer coarse_timer_create(uint32_t ms);
/* Milliseconds since creation. */
uint32_t coarse_timer_get_elapsed(CoarseTimer timer);
bool coarse_timer_is_expired(CoarseTimer timer);

#ifdef __cplusplus
}
#endif
