// Tick and cycle timeouts: expiry, elapsed time, the cycle limit and the
// condition wait.
#include "timer/coarse_timer.h"
#include "timer/precise_timer.h"

#include "rova/rova.h"
#include "rova_hal/rova_hal_cpu.h"

#include <gtest/gtest.h>

namespace {

TEST(Timeout, CoarseTimerExpiresAfterItsDuration) {
    const CoarseTimer zero = coarse_timer_create(0);
    EXPECT_TRUE(coarse_timer_is_expired(zero));
    // Created before the 25 ms delay and checked after it, which leaves 5 ms beyond its 20 ms
    // duration.
    const CoarseTimer timer = coarse_timer_create(20);
    EXPECT_FALSE(coarse_timer_is_expired(coarse_timer_create(60000)));
    rova_delay_ms(25);
    EXPECT_TRUE(coarse_timer_is_expired(timer));
    EXPECT_GE(coarse_timer_get_elapsed(timer), 20u);
}

TEST(Timeout, CoarseTimerSurvivesTheTickCounterWrap) {
    // Starts "before" tick 0: the subtraction wraps, the difference holds.
    const uint32_t now = rova_get_tick();
    // Keeps the first start below zero, so that it wraps. With now = 5000, now - 200000 becomes
    // 4294772296, and subtracting that from 5000 gives 200000 again, past the duration of 100000.
    ASSERT_LT(now, 100000u);
    EXPECT_TRUE(coarse_timer_is_expired(CoarseTimer{.start = now - 200000u, .duration = 100000u}));
    EXPECT_FALSE(coarse_timer_is_expired(CoarseTimer{.start = now - 16u, .duration = 100000u}));
}

TEST(Timeout, PreciseTimer) {
    EXPECT_TRUE(precise_timer_is_expired(precise_timer_create(0)));
    EXPECT_FALSE(precise_timer_is_expired(precise_timer_create(10 * 1000 * 1000)));

    // A condition true at once wins, even on an expired timer's first look.
    int calls = 0;
    // Counts its calls, so the test can tell that a condition which holds ends the wait after one
    // look.
    auto count_and_hold = [](void* context) {
        ++*static_cast<int*>(context);
        return true;
    };
    EXPECT_TRUE(precise_timer_wait_for(precise_timer_create(1000), count_and_hold, &calls));
    EXPECT_EQ(calls, 1);
    // A duration of 0 has run out by the first look, so the wait fails although the condition
    // holds.
    EXPECT_FALSE(precise_timer_wait_for(precise_timer_create(0), count_and_hold, &calls));

    auto never = [](void*) { return false; };
    // Taken before the timer is created, so the measured span covers the whole wait and cannot
    // come out shorter than it.
    const uint32_t start = rova_hal_cpu_get_cycle_count();
    EXPECT_FALSE(precise_timer_wait_for(precise_timer_create(2000), never, nullptr));
    EXPECT_GE(rova_hal_cpu_get_cycle_count() - start, 2000u * rova_hal_cpu_get_cycles_per_us());
}

TEST(TimeoutDeathTest, PreciseTimerRefusesMoreThanTheCounterHolds) {
    // The duration must be strictly below this quotient, so limit itself stops the system and
    // limit - 1 is the largest value accepted. At 160 cycles per microsecond, limit is 26843545.
    const uint32_t limit = UINT32_MAX / rova_hal_cpu_get_cycles_per_us();
    EXPECT_DEATH(precise_timer_create(limit), "rova_check failed");
    (void)precise_timer_create(limit - 1);
}

} // namespace
