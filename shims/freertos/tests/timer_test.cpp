// Software timers and deferred calls on the timer task "TimersSrv".
#include "shim_test_support.h"

#include "event_groups.h"
#include "timers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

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
    xTimerPendFunctionCall([](void* g, uint32_t) { xEventGroupSetBits(static_cast<EventGroupHandle_t>(g), 1); },
                           group, 0, portMAX_DELAY);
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
    xTimerChangePeriod(timer, 100, portMAX_DELAY);
    flush();
    advance_and_flush(99);
    EXPECT_EQ(fired.load(), 0);
    advance_and_flush(1);
    EXPECT_EQ(fired.load(), 1);
    EXPECT_EQ(fired_on, "TimersSrv");
    advance_and_flush(100);
    EXPECT_EQ(fired.load(), 2);

    // A new period counts from when the timer task handles the command.
    advance_and_flush(30);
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

TEST(ShimTimer, OneShotFiresOnceAndCanBeStartedAgain) {
    fired = 0;
    StaticTimer_t block;
    TimerHandle_t timer = xTimerCreateStatic(nullptr, 10, pdFALSE, nullptr, count, &block);
    xTimerStart(timer, portMAX_DELAY);
    flush();
    advance_and_flush(10);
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
    for(uint32_t i = 0; i < 20; i++)
        xTimerPendFunctionCall([](void*, uint32_t n) { order.push_back(n); }, nullptr, i, portMAX_DELAY);
    flush();
    ASSERT_EQ(order.size(), 20u);
    for(uint32_t i = 0; i < 20; i++)
        EXPECT_EQ(order[i], i);
}
