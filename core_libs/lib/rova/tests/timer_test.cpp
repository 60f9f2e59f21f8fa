// Kernel software timers: where callbacks run, periods and restarts, and what
// free guarantees about callbacks.
#include "rova/rova.h"

#include "FreeRTOS.h"
#include "freertos/port_host.h"
#include "task.h"
#include "timers.h"

#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

struct Calls {
    // The fields are atomic because the timer task writes them while the test's thread reads them.
    std::atomic<uint32_t> count{0};
    std::atomic<uint32_t> first_tick{0};
    std::atomic<bool> elsewhere{false};
};

void count_call(void* context) {
    auto* calls = static_cast<Calls*>(context);
    // Remembers a single call on a wrong task, even if later calls run on the right one.
    if(xTaskGetCurrentTaskHandle() != xTimerGetTimerDaemonTaskHandle()) calls->elsewhere = true;
    // The tick is stored before the count goes up, so a test that sees a count of 1 also reads a
    // valid first_tick.
    if(calls->count == 0) calls->first_tick = rova_get_tick();
    calls->count++;
}

} // namespace

TEST(RovaTimer, PeriodicRunsOnTheTimerTaskUntilStopped) {
    Calls calls;
    RovaTimer* timer = rova_timer_alloc(count_call, RovaTimerTypePeriodic, &calls);
    // Read before the start, so the measured gap cannot come out shorter than the period. The
    // unsigned difference also holds when the tick counter wraps.
    uint32_t started = rova_get_tick();
    EXPECT_EQ(rova_timer_start(timer, 10), RovaStatusOk);
    ASSERT_TRUE(wait_for([&] { return calls.count >= 3; }));
    EXPECT_GE(calls.first_tick - started, 10u);
    EXPECT_FALSE(calls.elsewhere);

    // Once the stop has been handled, nothing more comes.
    EXPECT_EQ(rova_timer_stop(timer), RovaStatusOk);
    // The stop is handled later on the timer task. Reading the count without this flush could miss
    // a call still under way.
    rova_timer_flush();
    uint32_t stopped_at = calls.count;
    // Five periods of 10 ticks: a timer still running would raise the count.
    rova_delay_tick(50);
    EXPECT_EQ(calls.count, stopped_at);
    rova_timer_free(timer);
}

TEST(RovaTimer, StartWhileRunningReplacesThePeriod) {
    Calls calls;
    RovaTimer* timer = rova_timer_alloc(count_call, RovaTimerTypePeriodic, &calls);
    // A period far too long for this test, so a call can only come from the second start.
    EXPECT_EQ(rova_timer_start(timer, 1000000), RovaStatusOk);
    uint32_t restarted = rova_get_tick();
    EXPECT_EQ(rova_timer_start(timer, 20), RovaStatusOk);
    ASSERT_TRUE(wait_for([&] { return calls.count >= 1; }));
    EXPECT_GE(calls.first_tick - restarted, 20u);
    rova_timer_free(timer);
}

TEST(RovaTimer, OnceFiresOnceAndCanBeStartedAgain) {
    Calls calls;
    RovaTimer* timer = rova_timer_alloc(count_call, RovaTimerTypeOnce, &calls);
    EXPECT_EQ(rova_timer_stop(timer), RovaStatusOk); // never ran

    EXPECT_EQ(rova_timer_start(timer, 5), RovaStatusOk);
    ASSERT_TRUE(wait_for([&] { return calls.count >= 1; }));
    // Ten times the timeout, enough for a wrongly repeating timer to show itself.
    rova_delay_tick(50);
    EXPECT_EQ(calls.count, 1u);

    EXPECT_EQ(rova_timer_start(timer, 5), RovaStatusOk);
    // The count is not reset between the runs, so the second one has to bring it to 2.
    ASSERT_TRUE(wait_for([&] { return calls.count >= 2; }));
    rova_delay_tick(50);
    EXPECT_EQ(calls.count, 2u);
    rova_timer_free(timer);
}

TEST(RovaTimer, FreeWaitsForARunningCallback) {
    struct Slow {
        std::atomic<bool> entered{false};
        std::atomic<bool> finished{false};
    } slow;
    RovaTimer* timer = rova_timer_alloc(
        [](void* context) {
            auto* slow = static_cast<Slow*>(context);
            slow->entered = true;
            // Holds the callback open for 30 ms so that the free below starts while it is still
            // inside.
            rova_delay_us(30000);
            slow->finished = true;
        },
        RovaTimerTypeOnce, &slow);
    rova_timer_start(timer, 1);
    // Without this wait the free could come before the timer fired, and no running callback would
    // be tested.
    ASSERT_TRUE(wait_for([&] { return slow.entered.load(); }));
    rova_timer_free(timer);
    // Must hold as soon as free returns. `slow` is on this stack, and a callback still running
    // could write to it after the test has left.
    EXPECT_TRUE(slow.finished);
}

TEST(RovaTimer, NoCallbackAfterFreeEvenWhenDue) {
    // Each round frees a timer that is due every tick; a callback that still
    // came afterwards would see its round already retired.
    static std::atomic<uintptr_t> live_round{0};
    static std::atomic<uint32_t> late_calls{0};
    static std::atomic<uint32_t> calls{0};
    // Rounds count from 1 because 0 marks a retired round.
    for(uintptr_t round = 1; round <= 50; round++) {
        live_round = round;
        RovaTimer* timer = rova_timer_alloc(
            [](void* context) {
                // The context carries the round number. A callback of round 7 that runs after its
                // free finds 0 or 8 here and counts as late.
                if(reinterpret_cast<uintptr_t>(context) != live_round) late_calls++;
                calls++;
            },
            RovaTimerTypePeriodic, reinterpret_cast<void*>(round));
        rova_timer_start(timer, 1);
        // Waits 0, 1 or 2 ticks in turn, so that the free meets the timer at different points:
        // right after the start, near its first expiry and after it.
        rova_delay_tick(round % 3);
        rova_timer_free(timer);
        live_round = 0;
    }
    // Gives a leftover callback the time to run and be counted before the check.
    rova_timer_flush();
    rova_delay_tick(5);
    EXPECT_EQ(late_calls, 0u);
    // Proves that timers did fire, as otherwise the absence of late calls would mean nothing.
    EXPECT_GT(calls, 0u);
}

TEST(RovaTimerDeathTest, MisuseStopsTheSystem) {
    Calls calls;
    RovaTimer* timer = rova_timer_alloc(count_call, RovaTimerTypePeriodic, &calls);
    // The wait-forever value is no valid period.
    EXPECT_DEATH(rova_timer_start(timer, RovaWaitForever), "rova_check failed");
    EXPECT_DEATH(rova_timer_alloc(nullptr, RovaTimerTypeOnce, nullptr), "rova_check failed");
    EXPECT_DEATH(rova_timer_start(nullptr, 1), "rova_check failed");
    EXPECT_DEATH(rova_timer_stop(nullptr), "rova_check failed");
    EXPECT_DEATH(rova_timer_free(nullptr), "rova_check failed");
    EXPECT_DEATH(
        {
            vPortHostEnterInterrupt(16 + 1);
            rova_timer_start(timer, 1);
        },
        "rova_check failed");
    // The kernel refuses a zero period on its own task.
    EXPECT_DEATH(
        {
            rova_timer_start(timer, 0);
            rova_timer_flush();
        },
        "FreeRTOS Assert");
    // The starts above ran in child processes, so in this process the timer was never started.
    rova_timer_free(timer);
}

TEST(RovaTimerDeathTest, FlushFromACallbackStopsTheSystem) {
    // It would wait for the timer task, which is the one waiting.
    RovaTimer* timer = rova_timer_alloc([](void*) { rova_timer_flush(); }, RovaTimerTypeOnce, nullptr);
    // The long delay keeps the child alive until the callback has run. The check inside the flush
    // should end it well before that.
    EXPECT_DEATH(
        {
            rova_timer_start(timer, 1);
            rova_delay_tick(10000);
        },
        "rova_check failed");
    rova_timer_free(timer);
}
