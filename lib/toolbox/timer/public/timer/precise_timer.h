/*
 * Timeouts measured in CPU cycles, for short hardware waits (microseconds
 * up to about 26.8 s at 160 MHz). A timer is a value. Any context,
 * interrupts included; only precise_timer_wait_for waits, by spinning.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t start;    /* cycle count at creation */
    uint32_t duration; /* cycles */
} PreciseTimer;

typedef bool (*PreciseTimerCondition)(void* context);

/* `us` must stay below 4294967295 / (core clock in MHz), else the system
 * stops: the cycle counter is 32 bits wide. */
PreciseTimer precise_timer_create(uint32_t us);
bool precise_timer_is_expired(PreciseTimer timer);
/* Calls `condition` over and over without sleeping until it holds or the
 * timer expires: true only when it held before the timer had expired. */
bool precise_timer_wait_for(PreciseTimer timer, PreciseTimerCondition condition, void* context);

#ifdef __cplusplus
}
#endif
