// Software timers and deferred calls on the timer task "TimersSrv".
#include "shim_test_support.h"

#include "event_groups.h"
#include "timers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace {

// Drives software timers with the manual clock and checks when, how often and on which task their
// callbacks run. Timer calls only queue commands for the timer task, so the tests flush before
// they rely on the outcome or let a timer's block go out of scope. The callback count leaves its
// traces in fired and fired_on.
std::atomic<int> fired{0};
std::string fired_on;

void count(TimerHandle_t) {
    fired_on = pcTaskGetName(nullptr);
    fired++;
}

// Waits until the timer task has handled every command sent before.
void flush() {
    StaticEventGroup_t block;
    EventGroupHandle_t group = xEventGroupCreateStatic(&block);
    // Commands are handled first in, first out, so the bit is set only after the earlier ones are
    // done.
    xTimerPendFunctionCall([](void* g, uint32_t) { xEventGroupSetBits(static_cast<EventGroupHandle_t>(g), 1); }, group,
                           0, portMAX_DELAY);
    xEventGroupWaitBits(group, 1, pdTRUE, pdFALSE, portMAX_DELAY);
    vEventGroupDelete(group);
}

void advance_and_flush(TickType_t ticks) {
    advance(ticks);
    flush();
}

} // namespace

TEST(ShimTimer, PeriodicTimerFiresEveryPeriodOnTheTimerTask) {
    fired = 0;
    StaticTimer_t block;
    TimerHandle_t timer = xTimerCreateStatic(nullptr, 100, pdTRUE, nullptr, count, &block);
    // Changing the period also starts a dormant timer, so no xTimerStart is needed.
    xTimerChangePeriod(timer, 100, portMAX_DELAY);
    flush();
    advance_and_flush(99);
    EXPECT_EQ(fired.load(), 0);
    advance_and_flush(1);
    EXPECT_EQ(fired.load(), 1);
    EXPECT_EQ(fired_on, "TimersSrv");
    advance_and_flush(100);
    EXPECT_EQ(fired.load(), 2);

    // A new period counts from when it is given.
    advance_and_flush(30);
    // Given 30 ticks into a period of 100, when the old expiry was 70 ticks away. The new one is
    // 50 from here: 49 ticks leave the count at 2, one more makes it 3.
    xTimerChangePeriod(timer, 50, portMAX_DELAY);
    flush();
    advance_and_flush(49);
    EXPECT_EQ(fired.load(), 2);
    advance_and_flush(1);
    EXPECT_EQ(fired.load(), 3);

    xTimerStop(timer, portMAX_DELAY);
    flush();
    EXPECT_EQ(xTimerIsTimerActive(timer), pdFALSE);
    advance_and_flush(200);
    EXPECT_EQ(fired.load(), 3);
    xTimerDelete(timer, portMAX_DELAY);
    flush();
}

// A start, a reset or a new period counts from when it was given: a timer
// task busy past the period fires the timer as soon as it gets to the
// command, with no more ticks.
TEST(ShimTimer, ACommandCountsFromWhenItWasGiven) {
    const std::vector<std::pair<const char*, BaseType_t (*)(TimerHandle_t)>> commands = {
        {"start", [](TimerHandle_t t) { return xTimerStart(t, portMAX_DELAY); }},
        {"reset", [](TimerHandle_t t) { return xTimerReset(t, portMAX_DELAY); }},
        {"new period", [](TimerHandle_t t) { return xTimerChangePeriod(t, 100, portMAX_DELAY); }},
    };
    // Static because the deferred call takes a plain function pointer, so its lambda cannot
    // capture.
    static std::atomic<bool> release{false};
    for(const auto& [what, command] : commands) {
        SCOPED_TRACE(what);
        fired = 0;
        release = false;
        StaticTimer_t block;
        TimerHandle_t timer = xTimerCreateStatic(nullptr, 100, pdFALSE, nullptr, count, &block);
        xTimerPendFunctionCall(
            [](void*, uint32_t) {
                while(!release)
                    vTaskDelay(1);
            },
            nullptr, 0, portMAX_DELAY);
        ASSERT_EQ(command(timer), pdPASS);
        // The timer task is still held in the loop above, so the command stays queued while its
        // expiry, 100 ticks after it was given, goes by.
        advance(150);
        release = true;
        // One tick ends the delay in the loop, which then sees release and lets the timer task go
        // on.
        advance(1);
        flush();
        EXPECT_EQ(fired.load(), 1);
        xTimerDelete(timer, portMAX_DELAY);
        flush();
    }
}

TEST(ShimTimer, OneShotFiresOnceAndCanBeStartedAgain) {
    fired = 0;
    StaticTimer_t block;
    TimerHandle_t timer = xTimerCreateStatic(nullptr, 10, pdFALSE, nullptr, count, &block);
    xTimerStart(timer, portMAX_DELAY);
    flush();
    advance_and_flush(10);
    // Five more periods pass without a second firing.
    advance_and_flush(50);
    EXPECT_EQ(fired.load(), 1);
    xTimerStart(timer, portMAX_DELAY);
    flush();
    advance_and_flush(10);
    EXPECT_EQ(fired.load(), 2);
    xTimerDelete(timer, portMAX_DELAY);
    flush();
}

TEST(ShimTimer, CommandsAndDeferredCallsRunInOrder) {
    static std::vector<uint32_t> order;
    order.clear();
    // With portMAX_DELAY a full command queue makes the sender wait instead of losing a call.
    for(uint32_t i = 0; i < 20; i++)
        xTimerPendFunctionCall([](void*, uint32_t n) { order.push_back(n); }, nullptr, i, portMAX_DELAY);
    flush();
    ASSERT_EQ(order.size(), 20u);
    for(uint32_t i = 0; i < 20; i++)
        EXPECT_EQ(order[i], i);
}
