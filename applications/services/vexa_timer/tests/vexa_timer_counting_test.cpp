// The timer service on the manual clock: what it publishes while it counts,
// how its commands change a running timer, and how it catches up after time
// it did not see.
#include "vexa_timer/testing/vexa_timer_test_support.h"

#include <algorithm>

using namespace vexa_timer_test;

namespace {

// Empties the log as it reads it, so an expectation covers only what was published since the
// previous take(). Bare calls drop what the setup of a step left behind.
Texts take() {
    return service().log().take();
}

// A snapshot of a running timer, stamped `age_ms` before the RTC's now.
VexaTimerSnapshot simple_snapshot(uint32_t left_s, int64_t age_ms, bool paused = false) {
    // Zeroed first, so the members not set below have a known value when the snapshot is adopted.
    VexaTimerSnapshot snapshot = {};
    snapshot.type = VexaTimerSnapshotTypeSimple;
    strcpy(snapshot.common.card_id, "0123abcd-0000-4000-8000-00000000abcd");
    snapshot.common.is_paused = paused;
    snapshot.simple.time_left_ms = left_s * 1000;
    strcpy(snapshot.app_config.theme_name, "vexa");
    // A running timer is held to have counted since this stamp: with age_ms = 65000 and 600 s
    // left, the timer that adopts it goes on to 535 s.
    snapshot.timestamp_ms = rtc_now_ms() - age_ms;
    return snapshot;
}

} // namespace

TEST(VexaTimerCounting, SimpleTimerCountsDownShowsZeroForASecondThenEnds) {
    service().reset();
    // The start below names only a profile, so its preset has to be stored before it.
    VexaTimerPreset preset = {};
    strcpy(preset.app_config.theme_name, "keep_out");
    preset.timer_config = simple_config(10);
    vexa_timer_set_preset(timer(), VexaTimerProfileIdCustom, &preset);
    service().sync();
    take();

    // A command is handled on the timer's own thread; sync() comes before take() so that its
    // events are in the log by then.
    vexa_timer_start(timer(), VexaTimerProfileIdCustom);
    service().sync();
    EXPECT_EQ(take(), (Texts{"Mode Simple", "State Work", "Tick 0/10", "Snapshot SIMPLE"}));
    EXPECT_TRUE(vexa_timer_is_running(timer()));

    // The numbers are seconds elapsed and seconds left: the first advance gives "Tick 1/9", the
    // tenth "Tick 10/0".
    Texts ticks;
    for(uint32_t second = 1; second <= 10; second++) {
        service().advance_ms(1000);
        ticks.push_back("Tick " + std::to_string(second) + "/" + std::to_string(10 - second));
    }
    EXPECT_EQ(take(), ticks);
    // Reaching zero is not the end. The run lasts 10 s plus one second of zero, and at 10.999 s
    // nothing has been published yet.
    service().advance_ms(999);
    EXPECT_EQ(take(), Texts{});
    // The next poll, at most 33 ms on.
    service().advance_ms(33);
    // No snapshot: a peer holding the last one runs the same timer to its end.
    EXPECT_EQ(take(), (Texts{"State Idle", "Ended"}));
    EXPECT_FALSE(vexa_timer_is_running(timer()));

    // The natural end published no snapshot; finalize is what tells peers that the timer is no
    // longer started.
    vexa_timer_finalize(timer());
    service().sync();
    EXPECT_EQ(take(), Texts{"Snapshot NOT_STARTED"});
    // The manual clock has not moved since finalize, so the stamp must equal the RTC exactly.
    EXPECT_EQ(service().snapshot().timestamp_ms, rtc_now_ms());
}

// One advance over 2500 ms gives a single tick for both seconds. The 500 ms left over are carried:
// 499 more make 2999 ms and stay silent, and the next poll passes 3000.
TEST(VexaTimerCounting, PollsCountWholeSecondsAndCarryTheRest) {
    service().start(simple_config(100));
    service().advance_ms(2500);
    EXPECT_EQ(take(), Texts{"Tick 2/98"});
    service().advance_ms(499);
    EXPECT_EQ(take(), Texts{});
    service().advance_ms(33);
    EXPECT_EQ(take(), Texts{"Tick 3/97"});

    // A clock set back counts nothing and only says so once.
    rtc_offset_ms -= 10000;
    // The repeated "Tick 3/97" is the one notice of the jump. Counting goes on from the clock as
    // it now stands, so the next second gives 4/96 without first waiting out the ten seconds taken
    // back.
    service().advance_ms(100);
    EXPECT_EQ(take(), Texts{"Tick 3/97"});
    service().advance_ms(1000);
    EXPECT_EQ(take(), Texts{"Tick 4/96"});
}

// Elapsed and left move by the same step: from 100 s, a step of 60 leaves 40, 30 leaves 10 and 5
// leaves 5. A step is taken only while more than its own size is left, so demo mode cannot jump
// past zero.
TEST(VexaTimerCounting, DemoModeTakesBigStepsWhileMuchIsLeft) {
    service().start(simple_config(100), true);
    // Advancing second by second gives each step a tick of its own.
    service().advance_s(5);
    // 60, 30, 5, then 1 s per second: 5 s left is not more than 5.
    EXPECT_EQ(take(), (Texts{"Tick 60/40", "Tick 90/10", "Tick 95/5", "Tick 96/4", "Tick 97/3"}));
}

TEST(VexaTimerCounting, AddTimeRoundsToTheStepWithinItsLimits) {
    // One addition to a timer that has just been started.
    struct Row {
        VexaTimerConfig config;
        int32_t minutes;
        uint32_t expected_s; // 0: nothing changes
    };
    // The result is the next multiple of the step in the direction asked, not the plain sum: 1000
    // s goes to 1200 or 900, not to 1300 or 700. It is then held between 300 s and the limit of
    // the mode, so 600 s less 30 minutes stops at 300. A timer already below 300 s is not
    // shortened. The interval row is at its limit and keeps its 28800 s, yet still publishes a
    // tick and a snapshot, unlike a row of 0.
    const Row rows[] = {
        {simple_config(1000), +5, 1200},
        {simple_config(1000), -5, 900},
        {simple_config(1200), -5, 900},
        {simple_config(320), -5, 300},
        {simple_config(299), -5, 0},
        {simple_config(86000), +5, 86100}, // the next multiple of 300 s, below the 86,400 s limit
        {simple_config(86300), +5, 86400},
        {simple_config(1000), 0, 0},
        {simple_config(600), -30, 300},
        {interval_config(28800, 300, 2, false), +5, 28800}, // an interval keeps what its snapshot can carry
    };
    for(const Row& row : rows) {
        // Used only to name the row in a failure message.
        const uint32_t total_s = row.config.mode == VexaTimerModeSimple ? row.config.simple.total_time_ms / 1000
                                                                        : row.config.interval.work_time_ms / 1000;
        service().start(row.config);
        // Within the 250 ms after the start's snapshot, the one caused by the addition would be
        // held back and missing from the take below.
        service().advance_ms(250); // the start's snapshot debounce is over
        take();
        vexa_timer_add_time(timer(), row.minutes);
        service().sync();
        const Texts expected =
            row.expected_s
                ? Texts{"Tick 0/" + std::to_string(row.expected_s),
                        std::string("Snapshot ") + (row.config.mode == VexaTimerModeSimple ? "SIMPLE" : "INTERVAL")}
                : Texts{};
        EXPECT_EQ(take(), expected) << total_s << " s " << row.minutes << " min";
    }

    // Counting restarts: the part second counted before is dropped.
    service().start(simple_config(1000));
    // Leaves 999 s and half a second already counted towards the next tick.
    service().advance_ms(1500);
    take();
    vexa_timer_add_time(timer(), +5);
    service().sync();
    // With the old 500 ms carried over, the next tick would fall inside these 999 ms. The elapsed
    // second survives the addition, only the time left is set anew: "Tick 1/1200".
    service().advance_ms(999);
    EXPECT_EQ(take(), (Texts{"Tick 1/1200", "Snapshot SIMPLE"}));
    service().advance_ms(33);
    EXPECT_EQ(take(), Texts{"Tick 2/1199"});

    // Paused: nothing.
    vexa_timer_toggle(timer());
    service().sync();
    take();
    vexa_timer_add_time(timer(), +5);
    service().sync();
    EXPECT_EQ(take(), Texts{});

    // An endless timer becomes a five-minute one.
    service().start(infinite_config());
    service().advance_ms(250);
    take();
    // An endless timer has nothing to shorten, so only the addition after this one has an effect.
    vexa_timer_add_time(timer(), -5);
    service().sync();
    EXPECT_EQ(take(), Texts{});
    vexa_timer_add_time(timer(), +5);
    service().sync();
    // The mode changes, so the events are those of a fresh start, not the tick and snapshot of a
    // plain addition.
    EXPECT_EQ(take(), (Texts{"Mode Simple", "Tick 0/300", "State Work", "Resumed", "Snapshot SIMPLE"}));
    EXPECT_EQ(service().run_info().config.mode, VexaTimerModeSimple);
    service().advance_ms(1000);
    EXPECT_EQ(take(), Texts{"Tick 1/299"});
}

TEST(VexaTimerCounting, IntervalWithoutAutostartWaitsAtEachIntervalStart) {
    // Three cycles make five intervals, indexes 0 to 4: work, rest, work, rest, work. No rest
    // follows the last work.
    service().start(interval_config(300, 300, 3, false));
    EXPECT_EQ(service().run_info().current_interval_idx, 0u);
    for(uint32_t index = 1; index <= 4; index++) {
        // 300 s bring the interval to zero, and the extra second is the one for which zero is
        // shown.
        service().advance_ms(300 * 1000);
        service().advance_ms(1000);
        Texts seen = take();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), "Ended") << index;
        // Only the end: the state is already the next one, paused at full length.
        EXPECT_EQ(
            std::count(seen.begin(), seen.end(), "State Rest") + std::count(seen.begin(), seen.end(), "State Work"), 0);
        const VexaTimerRunInfo info = service().run_info();
        EXPECT_EQ(info.current_interval_idx, index);
        // Even indexes are work, odd ones rest.
        EXPECT_EQ(info.state, index % 2 ? VexaTimerStateRest : VexaTimerStateWork);
        EXPECT_FALSE(vexa_timer_is_running(timer()));
        service().advance_s(5);
        EXPECT_EQ(take(), Texts{}) << "waits, paused";

        // A start while an interval waits runs that interval; it does not go back to index 0, or
        // the next pass would not find its index.
        vexa_timer_start(timer(), VexaTimerProfileIdCustom);
        service().sync();
        const char* state = index % 2 ? "State Rest" : "State Work";
        EXPECT_EQ(take(), (Texts{"Mode Interval", "Tick 0/300", state, "Resumed", "Snapshot INTERVAL"}));
        // Lets the debounce of this start's snapshot run out, so the next pass begins with a quiet
        // log.
        service().advance_ms(300);
        take();
    }
    // The last interval has no successor, so its end goes to Idle instead of waiting.
    service().advance_ms(300 * 1000);
    service().advance_ms(1000);
    Texts seen = take();
    // The two iterators below step back from the end, which needs at least two entries.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(Texts(seen.end() - 2, seen.end()), (Texts{"State Idle", "Ended"}));
    EXPECT_EQ(service().run_info().state, VexaTimerStateIdle);
}

TEST(VexaTimerCounting, IntervalWithAutostartCrossesIntervalEndsInOneBatch) {
    service().start(interval_config(300, 300, 3, true));
    // An interval takes 301 s, its 300 plus the second at zero. Three of them are 903 s, so 908 s
    // land 5 s into index 3, hence "Tick 5/295". Each end passed on the way publishes the new
    // state and its first tick, but no "Ended".
    service().advance_ms((3 * 301 + 5) * 1000);
    EXPECT_EQ(take(), (Texts{"State Rest", "Tick 0/300", "State Work", "Tick 0/300", "State Rest", "Tick 0/300",
                             "Tick 5/295"}));
    EXPECT_EQ(service().run_info().current_interval_idx, 3u);
    // 296 s of the rest and 301 s of the last work remain, so an hour passes the end of the run.
    service().advance_ms(3600 * 1000);
    EXPECT_EQ(take(), (Texts{"State Work", "Tick 0/300", "State Idle", "Ended"}));
}

TEST(VexaTimerCounting, SkipEndsOnlyACountingInterval) {
    // Two cycles are three intervals, so three skips reach the end.
    service().start(interval_config(300, 300, 2, false));
    vexa_timer_toggle(timer());
    service().sync();
    take();
    vexa_timer_skip(timer());
    service().sync();
    EXPECT_EQ(take(), Texts{}) << "a paused timer is not skipped";

    // Both commands are queued before the sync and handled in that order: the skip already finds a
    // counting timer.
    vexa_timer_toggle(timer());
    vexa_timer_skip(timer());
    service().sync();
    EXPECT_EQ(take(), (Texts{"Resumed", "State Rest", "Tick 0/300"}));
    // Autostart is off, yet this second skip works without a start in between, so a skipped
    // interval hands over to one that counts.
    vexa_timer_skip(timer());
    service().sync();
    EXPECT_EQ(take(), (Texts{"State Work", "Tick 0/300"}));
    vexa_timer_skip(timer());
    service().sync();
    // No time passed between the commands, so their snapshots were held back and merged. What goes
    // out now is one snapshot of the final state.
    service().advance_ms(300);
    EXPECT_EQ(take(), (Texts{"State Idle", "Ended forced", "Snapshot NOT_STARTED"}));
}

TEST(VexaTimerCounting, ToggleWhileIdleDoesNothing) {
    service().reset();
    vexa_timer_toggle(timer());
    service().sync();
    // Two seconds are enough for a timer started by mistake to give itself away with a tick.
    service().advance_s(2);
    EXPECT_EQ(take(), Texts{});
    EXPECT_FALSE(vexa_timer_is_running(timer()));
    EXPECT_EQ(service().run_info().state, VexaTimerStateIdle);
}

// The first toggle comes after a quiet spell and its snapshot goes out at once. The second follows
// 100 ms later and is held back for 250 ms, counted from itself and not from the first.
TEST(VexaTimerCounting, SnapshotsOfABurstGoOutAtItsStartAndAfterItsEnd) {
    service().start(simple_config(1000));
    service().advance_ms(300);
    take();
    vexa_timer_toggle(timer());
    service().sync();
    service().advance_ms(100);
    vexa_timer_toggle(timer());
    service().sync();
    const uint32_t second_toggle = rova_get_tick();
    service().advance_ms(249);
    EXPECT_EQ(take(), (Texts{"Paused", "Snapshot SIMPLE", "Resumed"}));
    service().advance_ms(1);
    // The events themselves are read here, since take() gives only texts and the tick and the
    // paused flag are needed.
    const std::vector<SeenEvent> events = service().log().events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(describe(events[0].event), "Snapshot SIMPLE");
    EXPECT_EQ(events[0].tick, second_toggle + 250);
    // The delayed snapshot shows the state after the burst, so peers are not left with a paused
    // timer.
    EXPECT_FALSE(events[0].event.snapshot_created.snapshot.common.is_paused);
}

TEST(VexaTimerCounting, EightHourRunEndsOnTheExactSecond) {
    service().start(simple_config(8 * 3600));
    const uint32_t started = rova_get_tick();
    // Polls a minute apart, then by the second near the end.
    while(rova_get_tick() - started < 8 * 3600 * 1000 - 60000)
        service().advance_ms(60000);
    while(rova_get_tick() - started < 8 * 3600 * 1000)
        service().advance_ms(1000);
    EXPECT_EQ(take().back(), "Tick 28800/0");
    // Zero shows for one second; the first poll after it ends the run.
    service().advance_ms(999);
    EXPECT_EQ(take(), Texts{});
    EXPECT_EQ(service().run_info().state, VexaTimerStateWork);
    // Steps of 1 ms find the tick of the ending poll. The bound of 1100 ms lets a run that never
    // ends fail below instead of looping forever.
    while(service().log().events().empty() && rova_get_tick() - started < 8 * 3600 * 1000 + 1100) {
        service().advance_ms(1);
    }
    const std::vector<SeenEvent> ends = service().log().events();
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(describe(ends[0].event), "State Idle");
    EXPECT_EQ(describe(ends[1].event), "Ended");
    // Not before 28,801,000 ms, and less than one 33 ms poll after it: eight hours of polling must
    // not add up to a drift.
    EXPECT_GE(ends[0].tick - started, 8u * 3600 * 1000 + 1000);
    EXPECT_LT(ends[0].tick - started, 8u * 3600 * 1000 + 1000 + 33);
}

TEST(VexaTimerCounting, AdoptedRunningSnapshotIsCaughtUpToTheClock) {
    struct Row {
        const char* what;
        int64_t off_ms;
        Texts expected;
    };
    // Oldest first: only a snapshot newer than the last known one is taken.
    const Row rows[] = {
        {"50 days", int64_t(50) * 24 * 3600 * 1000, {"State Idle", "Ended"}},
        {"2^32 ms and 65 s, which 32 bits would see as 65 s", (int64_t(1) << 32) + 65000, {"State Idle", "Ended"}},
        {"65 s", 65000, {"Tick 65/535"}},
    };
    service().reset();
    // 100 days put even the 50-day-old row ahead of what the earlier cases left as the last known
    // snapshot.
    rtc_offset_ms += int64_t(100) * 24 * 3600 * 1000; // every earlier snapshot is older than these
    for(const Row& row : rows) {
        // 50 days are 4,320,000,000 ms, just over 2^32, so both long rows need 64-bit arithmetic
        // for the age.
        const VexaTimerSnapshot snapshot = simple_snapshot(600, row.off_ms);
        vexa_timer_set_snapshot(timer(), &snapshot);
        service().sync();
        // Adoption first publishes the timer as the snapshot describes it; the time passed since
        // the stamp is counted only at the next poll.
        EXPECT_EQ(take(), (Texts{"Mode Simple", "Tick 0/600", "State Work", "Resumed", "Snapshot SIMPLE"})) << row.what;
        service().advance_ms(33);
        EXPECT_EQ(take(), row.expected) << row.what;
        // Adopted snapshots keep their own time.
        EXPECT_EQ(service().snapshot().timestamp_ms, snapshot.timestamp_ms) << row.what;
        // Gets past the debounce, so the next row's snapshot is published at once.
        service().advance_ms(300);
        take();
    }
}

TEST(VexaTimerCounting, AdoptedPausedIntervalSnapshotComesBackPausedWhereItWas) {
    service().reset();
    rtc_offset_ms += 3600 * 1000;
    VexaTimerSnapshot snapshot = {};
    snapshot.type = VexaTimerSnapshotTypeInterval;
    strcpy(snapshot.common.card_id, "0123abcd-0000-4000-8000-00000000abcd");
    snapshot.common.is_paused = true;
    // Index 3, 600 s long with 240 s left: 360 s have elapsed, and the odd index makes it a rest.
    snapshot.interval.state = {3, 600000, 240000};
    snapshot.interval.config = {600000, 600000, 3, false};
    // The 30 s of age must not be counted, because the timer was paused when it was taken.
    snapshot.timestamp_ms = rtc_now_ms() - 30000;
    vexa_timer_set_snapshot(timer(), &snapshot);
    service().sync();
    service().advance_s(10);
    EXPECT_EQ(take(), (Texts{"Mode Interval", "Tick 360/240", "State Rest", "Paused", "Snapshot INTERVAL"}));
    EXPECT_FALSE(vexa_timer_is_running(timer()));
    EXPECT_EQ(service().run_info().current_interval_idx, 3u);

    // Resumed, it counts from now, not from when it was taken.
    vexa_timer_toggle(timer());
    service().sync();
    service().advance_ms(1000);
    const Texts seen = take();
    // Only the last entry is compared: the resume publishes events of its own before this tick.
    EXPECT_EQ(seen.back(), "Tick 361/239");

    // Not newer than the last known one: ignored.
    vexa_timer_set_snapshot(timer(), &snapshot);
    // An equal stamp is not newer, so a snapshot sent twice does not rewind the timer.
    service().sync();
    EXPECT_EQ(take(), Texts{});

    // A NotStarted snapshot stops it.
    VexaTimerSnapshot idle = {};
    // The zeroed type is NotStarted; the stamp must be set, or the snapshot would be too old to be
    // taken.
    idle.timestamp_ms = rtc_now_ms();
    vexa_timer_set_snapshot(timer(), &idle);
    service().sync();
    service().advance_s(2);
    // No "Ended": a stop that came from a peer is not the end of a run here.
    EXPECT_EQ(take(), (Texts{"State Idle", "Snapshot NOT_STARTED"}));
    EXPECT_FALSE(vexa_timer_is_running(timer()));
}

namespace {

// Asks for an answer that only the timer thread can give, while running on that thread.
void get_run_info_in_subscriber(const void*, void*) {
    VexaTimerRunInfo info;
    vexa_timer_get_run_info(timer(), &info);
}

} // namespace

// A subscriber runs on the timer thread, which would wait for itself.
TEST(VexaTimerCountingDeathTest, BlockingCallOnTheTimerThreadStopsTheSystem) {
    // The statement runs in a child process, so neither the subscription nor the crash touches the
    // cases in this one. The start is what publishes the event that calls the subscriber.
    EXPECT_DEATH(
        {
            rova_pubsub_subscribe(vexa_timer_get_pubsub(timer()), get_run_info_in_subscriber, nullptr);
            service().start(simple_config(10));
        },
        "\\[CRASH\\]\\[VexaTimer\\] Blocking VexaTimer call on its own thread");
}

// Puts this whole program on the manual clock, where time moves only when a case advances it. The
// exact ticks and silences expected above depend on that.
extern "C" bool rova_test_main_manual_clock() {
    return true;
}
