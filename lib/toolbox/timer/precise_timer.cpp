#include "timer/precise_timer.h"

#include "rova/rova.h"
#include "rova_hal/rova_hal_cpu.h"

PreciseTimer precise_timer_create(uint32_t us) {
    const uint32_t cycles_per_us = rova_hal_cpu_get_cycles_per_us();
    rova_check(cycles_per_us > 0);
    rova_check(us < UINT32_MAX / cycles_per_us);
    return PreciseTimer{.start = rova_hal_cpu_get_cycle_count(), .duration = us * cycles_per_us};
}

bool precise_timer_is_expired(PreciseTimer timer) {
    return rova_hal_cpu_get_cycle_count() - timer.start >= timer.duration;
}

bool precise_timer_wait_for(PreciseTimer timer, PreciseTimerCondition condition, void* context) {
    rova_check(condition);
    for(;;) {
        // The condition first: one that already holds wins even on an
        // expired timer's last look, as long as the timer had not run out.
        const bool held = condition(context);
        const bool expired = precise_timer_is_expired(timer);
        if(held) return !expired;
        if(expired) return false;
    }
}
