/*
 * Stores a start tick and a duration in ticks, and answers later calls from the distance to the
 * current tick.
 */
#include "timer/coarse_timer.h"

#include "rova/rova.h"

CoarseTimer coarse_timer_create(uint32_t ms) {
    return CoarseTimer{.start = rova_get_tick(), .duration = rova_ms_to_ticks(ms)};
}

uint32_t coarse_timer_get_elapsed(CoarseTimer timer) {
    const uint32_t ticks_per_ms = rova_kernel_get_tick_frequency() / 1000u;
    return (rova_get_tick() - timer.start) / ticks_per_ms;
}

bool coarse_timer_is_expired(CoarseTimer timer) {
    // Equality counts as expired, so a zero duration has run out at once.
    return rova_get_tick() - timer.start >= timer.duration;
}
