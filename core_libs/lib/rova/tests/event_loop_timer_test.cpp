// Loop timers and the tick: requests applied by the loop, order, phase and
// catching up. The clock is the host's, so only lower bounds of time are
// asserted.
#include "rova/rova.h"

#include "rova/core/event_loop.h"

#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Fired {
    std::vector<std::string> names;
    std::vector<uint32_t> ticks;
};

struct NamedTimer {
    Fired* fired;
    const char* name;
    RovaEventLoopTimer* timer = nullptr;
    void (*then)(NamedTimer*) = nullptr;
};

void record(void* context) {
    auto* named = static_cast<NamedTimer*>(context);
    named->fired->names.push_back(named->name);
    named->fired->ticks.push_back(rova_get_tick());
    if(named->then) named->then(named);
}

class LoopTimerTest : public testing::Test {
  protected:
    void SetUp() override {
        loop = rova_event_loop_alloc();
    }
    void TearDown() override {
        rova_event_loop_free(loop);
    }
    RovaEventLoopTimer* add(NamedTimer& named, RovaEventLoopTimerType type) {
        named.fired = &fired;
        named.timer = rova_event_loop_timer_alloc(loop, record, type, &named);
        return named.timer;
    }
    void run_for(uint32_t ms) {
        run_loop_for(loop, ms);
    }
    RovaEventLoop* loop = nullptr;
    Fired fired;
};

} // namespace

TEST_F(LoopTimerTest, RequestsTakeEffectWhenTheLoopAppliesThem) {
    NamedTimer a{nullptr, "a"};
    RovaEventLoopTimer* timer = add(a, RovaEventLoopTimerTypeOnce);
    rova_event_loop_timer_start(timer, 100);
    EXPECT_FALSE(rova_event_loop_timer_is_running(timer));
    // Stopped again before the loop ran: only the stop counts.
    rova_event_loop_timer_stop(timer);
    run_for(150);
    EXPECT_TRUE(fired.names.empty());
    EXPECT_FALSE(rova_event_loop_timer_is_running(timer));

    rova_event_loop_timer_start(timer, 5);
    run_for(1);
    EXPECT_EQ(rova_event_loop_timer_get_interval(timer), 5u);
    run_for(30);
    EXPECT_EQ(fired.names.size(), 1u);
    EXPECT_FALSE(rova_event_loop_timer_is_running(timer));
    rova_event_loop_timer_free(timer);
}

TEST_F(LoopTimerTest, PeriodicTimerKeepsItsPhaseAfterTheLoopWasBlocked) {
    NamedTimer p{nullptr, "p"};
    RovaEventLoopTimer* timer = add(p, RovaEventLoopTimerTypePeriodic);
    rova_event_loop_timer_start(timer, 100);
    // The loop ends at the second firing, not at a time: a busy machine may
    // return from the block past 400 ms, and the next firing is then at 500.
    static RovaEventLoop* running;
    running = loop;
    p.then = [](NamedTimer* self) {
        if(self->fired->ticks.size() == 2) rova_event_loop_stop(running);
    };
    // Block the loop for 350 ms right after it applied the start.
    rova_event_loop_pend_callback(
        loop, [](void*) { rova_delay_ms(350); }, nullptr);
    uint32_t start = rova_get_tick();
    run_for(10000);
    ASSERT_GE(fired.ticks.size(), 2u);
    // Once when the loop came back, then at 400 ms of the phase: the missed
    // periods are skipped, not made up.
    EXPECT_GE(fired.ticks[0] - start, 350u);
    EXPECT_GE(fired.ticks[1] - start, 400u);
    rova_event_loop_timer_free(timer);
}

TEST_F(LoopTimerTest, TimersDueTogetherFireInInsertionOrderBeforeTheTick) {
    NamedTimer a{nullptr, "a"}, b{nullptr, "b"};
    add(a, RovaEventLoopTimerTypeOnce);
    add(b, RovaEventLoopTimerTypeOnce);
    rova_event_loop_timer_start(a.timer, 10);
    rova_event_loop_timer_start(b.timer, 10);
    static Fired* log;
    static RovaEventLoop* running;
    log = &fired;
    running = loop;
    // The loop ends at the tick, not at a time: a run that stopped after a
    // fixed time could stop before a late loop (a busy machine) got to it.
    rova_event_loop_tick_set(
        loop, 10,
        [](void*) {
            log->names.push_back("tick");
            rova_event_loop_stop(running);
        },
        nullptr);
    rova_event_loop_pend_callback(
        loop, [](void*) { rova_delay_ms(20); }, nullptr);
    run_for(10000);
    ASSERT_GE(fired.names.size(), 3u);
    EXPECT_EQ(fired.names[0], "a");
    EXPECT_EQ(fired.names[1], "b");
    EXPECT_EQ(fired.names[2], "tick");
    rova_event_loop_tick_set(loop, 0, nullptr, nullptr);
    rova_event_loop_timer_free(a.timer);
    rova_event_loop_timer_free(b.timer);
}

TEST_F(LoopTimerTest, CallbacksMayRestartOrFreeTheirOwnTimer) {
    NamedTimer again{nullptr, "again"}, gone{nullptr, "gone"};
    add(again, RovaEventLoopTimerTypeOnce);
    add(gone, RovaEventLoopTimerTypePeriodic);
    again.then = [](NamedTimer* self) {
        if(self->fired->names.size() < 3) rova_event_loop_timer_restart(self->timer);
    };
    gone.then = [](NamedTimer* self) { rova_event_loop_timer_free(self->timer); };
    rova_event_loop_timer_start(again.timer, 5);
    rova_event_loop_timer_start(gone.timer, 7);
    run_for(80);
    size_t agains = 0, gones = 0;
    for(const std::string& name : fired.names)
        (name == "again" ? agains : gones)++;
    EXPECT_EQ(gones, 1u);
    EXPECT_GE(agains, 2u);
    rova_event_loop_timer_free(again.timer);
}

TEST_F(LoopTimerTest, StopPendingOnADueTimerHoldsItBackAStartDoesNot) {
    NamedTimer a{nullptr, "a"}, b{nullptr, "b"};
    add(a, RovaEventLoopTimerTypeOnce);
    add(b, RovaEventLoopTimerTypeOnce);
    rova_event_loop_timer_start(a.timer, 5);
    rova_event_loop_timer_start(b.timer, 5);
    // When the loop wakes after 10 ms, a stop for a and a new start for b
    // have been queued by a callback that runs before the firing step.
    struct Requests {
        NamedTimer* a;
        NamedTimer* b;
    } requests{&a, &b};
    rova_event_loop_pend_callback(
        loop, [](void*) {}, nullptr);
    RovaEventLoopTimer* blocker = rova_event_loop_timer_alloc(
        loop,
        [](void* context) {
            auto* r = static_cast<Requests*>(context);
            rova_delay_ms(10);
            rova_event_loop_timer_stop(r->a->timer);
            rova_event_loop_timer_start(r->b->timer, 1000);
        },
        RovaEventLoopTimerTypeOnce, &requests);
    rova_event_loop_timer_start(blocker, 0);
    run_for(50);
    EXPECT_EQ(std::count(fired.names.begin(), fired.names.end(), "a"), 0);
    rova_event_loop_timer_free(blocker);
    rova_event_loop_timer_free(a.timer);
    rova_event_loop_timer_free(b.timer);
}

TEST_F(LoopTimerTest, TickCatchesUpOneIntervalAtATime) {
    static std::vector<uint32_t> ticks;
    static RovaEventLoop* running;
    ticks.clear();
    running = loop;
    uint32_t start = rova_get_tick();
    // The loop ends at the fourth call, not at a time, so a busy machine
    // only makes everything later.
    rova_event_loop_tick_set(
        loop, 10,
        [](void*) {
            ticks.push_back(rova_get_tick());
            if(ticks.size() == 4) rova_event_loop_stop(running);
        },
        nullptr);
    rova_event_loop_pend_callback(
        loop, [](void*) { rova_delay_ms(35); }, nullptr);
    run_for(10000);
    rova_event_loop_tick_set(loop, 0, nullptr, nullptr);
    ASSERT_EQ(ticks.size(), 4u);
    // Never early: the k-th call comes at least k intervals after the start;
    // the three owed during the block come one loop pass after the other,
    // not an interval apart.
    for(size_t k = 0; k < ticks.size(); k++)
        EXPECT_GE(ticks[k] - start, 10 * (k + 1)) << k;
    EXPECT_GE(ticks[0] - start, 35u);
    EXPECT_LT(ticks[2] - ticks[0], 10u);
}

TEST(LoopTimerDeathTest, MisuseStops) {
    EXPECT_DEATH(
        {
            RovaEventLoop* loop = rova_event_loop_alloc();
            rova_event_loop_tick_set(
                loop, 0, [](void*) {}, nullptr);
        },
        "rova_check failed");
    EXPECT_DEATH(
        {
            RovaEventLoop* loop = rova_event_loop_alloc();
            RovaEventLoopTimer* timer = rova_event_loop_timer_alloc(
                loop, [](void*) {}, RovaEventLoopTimerTypeOnce, nullptr);
            rova_event_loop_timer_free(timer);
            rova_event_loop_timer_start(timer, 1);
        },
        "rova_check failed");
    EXPECT_DEATH(
        {
            RovaEventLoop* loop = rova_event_loop_alloc();
            rova_event_loop_timer_alloc(
                loop, [](void*) {}, RovaEventLoopTimerType(2), nullptr);
        },
        "rova_check failed");
}
