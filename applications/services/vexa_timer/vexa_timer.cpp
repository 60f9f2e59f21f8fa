/*
 * Runs a countdown or open-ended timer as a service with its own thread and event loop. Public
 * commands become messages in a short queue, and on_api_queue passes each to the handler at its
 * type's index, so the timer's state changes on that one thread. While a countdown runs, a poll
 * timer turns clock differences into whole seconds and moves through work and rest intervals.
 * Commands capture a snapshot with a rising timestamp, which goes to subscribers, the cloud and
 * the state file. Snapshots and profiles from outside are taken only when their stamp is newer
 * than the stored one.
 */
#include "vexa_timer/vexa_timer.h"

#include "rova_hal/rova_hal_rtc.h"
#include "vexa_timer_internal.h"
#include "vexa_timer/vexa_timer_json.h"
#include "vexa_timer_settings.h"

#include <array>
#include <atomic>
#include <cinttypes>
#include <cstring>
#include <new>
#include <optional>

#define TAG "VexaTimer"

namespace {

// Far shorter than the second that is counted, so a tick comes at most about one poll late.
constexpr uint32_t PollIntervalMs = 33;
constexpr uint32_t DebounceMs = 250;
// Other threads wait for room when four messages are pending. The timer thread cannot wait, and a
// full queue there stops the system.
constexpr uint32_t ApiQueueLength = 4;
// Stands for "no end". It is never counted down, because start_counting leaves the poll timer off
// in infinite mode.
constexpr uint32_t InfiniteRemaining = 0xFFFFFFFF;
// Lower bound for the result of an added time, and also the length an infinite timer gets when
// time is added to it.
constexpr uint32_t AddTimeMinS = 300;
// 24 hours. As 86,400,000 ms it still fits the 32-bit multiplication in capture_snapshot.
constexpr uint32_t SimpleMaxS = 86400;
// An interval may not be stretched past what its snapshot can carry, or the
// state file and every peer would refuse the timer's own snapshot.
constexpr uint32_t IntervalMaxS = 28800;

// The values are positions in the Handlers table, so a new type needs its handler at the same
// place there. Count is the table's size and the bound checked before indexing.
typedef enum : uint8_t {
    VexaTimerApiMessageTypeStart = 0,
    VexaTimerApiMessageTypeStop = 1,
    VexaTimerApiMessageTypeAddTime = 2,
    VexaTimerApiMessageTypeToggle = 3,
    VexaTimerApiMessageTypeSkip = 4,
    VexaTimerApiMessageTypeFinalize = 5,
    VexaTimerApiMessageTypeGetRunInfo = 6,
    VexaTimerApiMessageTypeGetSnapshot = 7,
    VexaTimerApiMessageTypeSetSnapshot = 8,
    VexaTimerApiMessageTypeGetProfile = 9,
    VexaTimerApiMessageTypeSetProfile = 10,
    VexaTimerApiMessageTypeGetPreset = 11,
    VexaTimerApiMessageTypeSetPreset = 12,
    VexaTimerApiMessageTypeHandleMatter = 13,
    VexaTimerApiMessageTypeCount = 14,
} VexaTimerApiMessageType;

// Copied whole into the queue. The set requests carry their data by value because the sender goes
// on at once. The get requests carry a pointer into the sender's memory, which stays good because
// that sender is blocked until the answer is written.
struct VexaTimerApiMessage {
    VexaTimerApiMessageType type;
    union {
        struct {
            VexaTimerProfileId profile_id;
        } start;
        struct {
            int32_t time_minutes;
        } add_time;
        struct {
            VexaTimerSnapshot* snapshot;
        } get_snapshot;
        struct {
            VexaTimerSnapshot snapshot;
        } set_snapshot;
        struct {
            VexaTimerRunInfo* run_info;
        } get_run_info;
        struct {
            VexaTimerProfileId profile_id;
            VexaTimerProfile* profile;
        } get_profile;
        struct {
            VexaTimerProfileId profile_id;
            VexaTimerProfile profile;
        } set_profile;
        struct {
            VexaTimerProfileId profile_id;
            VexaTimerPreset* preset;
        } get_preset;
        struct {
            VexaTimerProfileId profile_id;
            VexaTimerPreset preset;
        } set_preset;
        struct {
            MatterSwitchState switch_state;
        } handle_matter;
    } data;
    // Null when nobody waits. Otherwise the timer thread unlocks it and the waiting sender frees
    // it.
    RovaApiLock lock;
};

constexpr std::array<const char*, 3> StateNames = {"Idle", "Work", "Rest"};
constexpr std::array<const char*, VexaTimerModeMax> ModeNames = {"Off", "Simple", "Interval"};
// One entry more than ModeNames: VexaTimerModeMax is the mode held while no timer is set up, and
// it gets logged too.
constexpr std::array<const char*, VexaTimerModeMax + 1> ModeLogNames = {"Infinite", "Simple", "Interval", "None"};
constexpr std::array<const char*, VexaTimerProfileIdMax> ProfileNames = {"vexa", "custom"};

const char* state_name(VexaTimerState state) {
    return state < StateNames.size() ? StateNames[state] : "?";
}

// Signed, so that the clock can be compared with stored stamps and found to lie before them.
int64_t rtc_now_ms() {
    return int64_t(rova_hal_rtc_get_timestamp_ms());
}

} // namespace

// The fields belong to the timer thread. Other threads use the queue, the pubsub and the thread
// id, which are set before the record is created and stay as they are, and the atomic running
// flag.
struct VexaTimer {
    RovaEventLoop* event_loop;
    RovaEventLoopTimer* poll_timer;
    RovaEventLoopTimer* snapshot_timer;
    RovaEventLoopTimer* profile_timer;
    RovaMessageQueue* api_queue;
    RovaPubSub* event_pubsub;
    MatterSwitchState matter_switch_state;
    // Its stamp is the bar an incoming snapshot must pass, and the base for the next stamp given
    // out here.
    VexaTimerSnapshot last_known_snapshot;
    std::array<VexaTimerSettings, VexaTimerProfileIdMax> settings;
    // The snapshot last handed to the state file. A snapshot that is not newer than this one is
    // not written again.
    VexaTimerSavedState saved_state;
    VexaTimerState state;
    VexaAppConfig app_config;
    // A copy of the profile's configuration, so a profile changed meanwhile has no effect until
    // the next start from idle.
    VexaTimerConfig timer_config;
    char card_id[VEXA_TIMER_CARD_ID_SIZE];
    // The moment up to which time has been counted. It lags the clock by the part of a second not
    // yet counted.
    int64_t prev_tick_timestamp_ms;
    // Even while working, odd while resting. Four cycles use 0 to 6.
    uint32_t current_interval_index;
    uint32_t time_elapsed_s;
    uint32_t time_remaining_s;
    // Changes in the current burst. Zero means that the next change opens a new one and publishes
    // at once.
    uint32_t snapshot_update_count;
    std::array<uint32_t, VexaTimerProfileIdMax> profile_update_count;
    // Written on the timer thread only; read anywhere by vexa_timer_is_running.
    std::atomic<bool> is_timer_running;
    bool is_demo_mode_enabled;
    RovaThreadId thread_id;
};

namespace {

// ---- events

void publish(VexaTimer* timer, const VexaTimerEvent& event) {
    rova_pubsub_publish(timer->event_pubsub, &event);
}

void publish_tick(VexaTimer* timer) {
    VexaTimerEvent event{};
    event.type = VexaTimerEventTypeTick;
    event.tick.time_elapsed_s = timer->time_elapsed_s;
    event.tick.time_remaining_s = timer->time_remaining_s;
    publish(timer, event);
}

void publish_mode_changed(VexaTimer* timer) {
    ROVA_LOG_D(TAG, "New mode: %s", ModeLogNames[timer->timer_config.mode]);
    VexaTimerEvent event{};
    event.type = VexaTimerEventTypeModeChanged;
    event.mode_changed.mode = timer->timer_config.mode;
    publish(timer, event);
}

void publish_state_changed(VexaTimer* timer) {
    ROVA_LOG_D(TAG, "New state: %s", state_name(timer->state));
    VexaTimerEvent event{};
    event.type = VexaTimerEventTypeStateChanged;
    event.state_changed.state = timer->state;
    publish(timer, event);
}

void publish_interval_ended(VexaTimer* timer, bool is_forced) {
    ROVA_LOG_D(TAG, "Interval ended: %s", is_forced ? "forced" : "run out");
    VexaTimerEvent event{};
    event.type = VexaTimerEventTypeIntervalEnded;
    event.interval_ended.is_forced = is_forced;
    publish(timer, event);
}

// Reads the pause from the running flag, so call it after start_counting or stop_counting, not
// before.
void publish_paused(VexaTimer* timer) {
    const bool is_paused = !timer->is_timer_running;
    ROVA_LOG_D(TAG, "%s: %s", is_paused ? "Paused" : "Resumed", state_name(timer->state));
    VexaTimerEvent event{};
    event.type = VexaTimerEventTypePaused;
    event.paused.is_paused = is_paused;
    publish(timer, event);
}

// What a subscriber that comes to a timer already set up needs to know.
void publish_initial_state(VexaTimer* timer) {
    publish_mode_changed(timer);
    publish_tick(timer);
    publish_state_changed(timer);
    publish_paused(timer);
}

// ---- counting

void start_counting(VexaTimer* timer, int64_t now) {
    if(timer->timer_config.mode != VexaTimerModeInfinite) {
        rova_event_loop_timer_start(timer->poll_timer, PollIntervalMs);
    }
    // Time spent paused is left out, because counting goes on from now. A part of a second from
    // before the pause is dropped.
    timer->prev_tick_timestamp_ms = now;
    timer->is_timer_running = true;
}

// Elapsed and remaining time are kept, which is what lets a later start_counting resume.
void stop_counting(VexaTimer* timer) {
    rova_event_loop_timer_stop(timer->poll_timer);
    timer->is_timer_running = false;
}

// next_index is the index the new interval would have; only an interval timer that is working
// looks at it.
VexaTimerState calc_next_state(const VexaTimer* timer, uint32_t next_index) {
    switch(timer->state) {
    case VexaTimerStateIdle:
        return VexaTimerStateWork;
    case VexaTimerStateWork:
        // There is no rest after the last work interval. Four cycles make 2 * 4 - 1 = 7 intervals:
        // leaving index 5 for 6 is still within the limit, while leaving index 6 would give 7 and
        // ends in Idle. In signed 64 bits, zero cycles give a limit of -1, which ends the timer,
        // instead of a huge wrapped number.
        if(timer->timer_config.mode == VexaTimerModeInterval &&
           int64_t(next_index) < 2 * int64_t(timer->timer_config.interval.cycles_count) - 1)
            return VexaTimerStateRest;
        return VexaTimerStateIdle;
    case VexaTimerStateRest:
        if(timer->timer_config.mode != VexaTimerModeInterval) rova_crash("Invalid timer mode in rest state");
        return VexaTimerStateWork;
    default:
        rova_crash("Invalid VexaTimerState value");
    }
}

// Depends on the new state, so next_state stores that first. A part of a second in the configured
// length is cut off.
uint32_t calc_remaining_time(const VexaTimer* timer) {
    switch(timer->timer_config.mode) {
    case VexaTimerModeInfinite:
        return InfiniteRemaining;
    case VexaTimerModeSimple:
        if(timer->state != VexaTimerStateWork) rova_crash("Invalid timer state in simple mode");
        return timer->timer_config.simple.total_time_ms / 1000;
    case VexaTimerModeInterval:
        if(timer->state == VexaTimerStateWork) return timer->timer_config.interval.work_time_ms / 1000;
        if(timer->state == VexaTimerStateRest) return timer->timer_config.interval.rest_time_ms / 1000;
        rova_crash("Invalid timer state in interval mode");
    default:
        rova_crash("Invalid VexaTimerMode value");
    }
}

// The one step from interval to interval, for a start, a skip (both forced) and a time run out
// (not forced). Events differ by outcome: the end sends the state change and the interval's end,
// an interval that runs on sends the state change and a tick, and one that waits sends only the
// interval's end.
void next_state(VexaTimer* timer, bool is_forced, int64_t now) {
    const bool in_interval = timer->timer_config.mode == VexaTimerModeInterval;
    // A start from Idle begins at index 0 again, and outside interval mode the index stays 0.
    const uint32_t index = timer->state != VexaTimerStateIdle && in_interval ? timer->current_interval_index + 1 : 0;
    const VexaTimerState new_state = calc_next_state(timer, index);
    ROVA_LOG_I(TAG, "State change: %s -> %s", state_name(timer->state), state_name(new_state));
    timer->current_interval_index = index;
    timer->state = new_state;

    // Elapsed and remaining time are not reset at the end, so the last values stay readable.
    if(new_state == VexaTimerStateIdle) {
        stop_counting(timer);
        publish_state_changed(timer);
        publish_interval_ended(timer, is_forced);
        return;
    }
    timer->time_elapsed_s = 0;
    timer->time_remaining_s = calc_remaining_time(timer);
    // A forced step runs at once even without autostart. Otherwise a start would leave the first
    // interval waiting.
    if((in_interval && timer->timer_config.interval.is_autostart_enabled) || is_forced) {
        start_counting(timer, now);
        publish_state_changed(timer);
        publish_tick(timer);
    } else {
        // Waits, paused, at the start of the new interval.
        stop_counting(timer);
        publish_interval_ended(timer, is_forced);
    }
}

// Seconds to take off per real second. Demo mode shortens the wait: 1500 s go down in 24 steps of
// 60 to 60, then to 30, 15, 10 and 5, then singly to 0, 33 steps in all. A step is larger than the
// time left only when nothing is left.
uint32_t count_step(const VexaTimer* timer) {
    if(!timer->is_demo_mode_enabled) return 1;
    const uint32_t left = timer->time_remaining_s;
    if(left > 60) return 60;
    if(left > 30) return 30;
    if(left > 15) return 15;
    if(left > 5) return 5;
    return 1;
}

// Counts by clock difference, not by number of polls, so late polls lose nothing. The same path
// catches up a restored timer across several intervals.
void update(VexaTimer* timer, int64_t now) {
    if(now < timer->prev_tick_timestamp_ms) {
        // The clock went back: count from the new time on.
        timer->prev_tick_timestamp_ms = now;
        publish_tick(timer);
        return;
    }
    // 64 bits: after more than 49.7 days off a 32-bit difference would wrap
    // to a few seconds and resume a timer that ended long ago.
    const uint64_t difference = uint64_t(now - timer->prev_tick_timestamp_ms);
    // The previous stamp stays where it is, so short polls add up until a whole second is reached.
    if(difference < 1000) return;
    const uint64_t seconds = difference / 1000;
    // Second by second, because the step size and the interval can change on the way. After a long
    // absence the loop ends as soon as the timer does.
    for(uint64_t i = 0; i < seconds; i++) {
        const uint32_t step = count_step(timer);
        // True only once zero is reached, so zero stands for one step before the next interval
        // begins.
        if(timer->time_remaining_s < step) {
            next_state(timer, false, now);
            // Seconds left over must not be charged to an interval that waits, paused, for someone
            // to start it.
            const bool waits =
                timer->timer_config.mode == VexaTimerModeInterval && !timer->timer_config.interval.is_autostart_enabled;
            if(timer->state == VexaTimerStateIdle || waits) break;
            continue;
        }
        timer->time_remaining_s -= step;
        timer->time_elapsed_s += step;
        // Only the last second is announced, so catching up on an hour does not send 3600 ticks.
        if(i == seconds - 1) publish_tick(timer);
    }
    // Carries the rest over: after 2,300 ms two seconds are counted and the stamp is set 300 ms
    // back. This also replaces the stamp that start_counting may have set during the loop.
    timer->prev_tick_timestamp_ms = now - int64_t(difference % 1000);
}

void on_poll(void* context) {
    update(static_cast<VexaTimer*>(context), rtc_now_ms());
}

// ---- snapshots and profiles out

void publish_snapshot(VexaTimer* timer) {
    const VexaTimerSnapshot& snapshot = timer->last_known_snapshot;
    ROVA_LOG_D(TAG, "Snapshot created with timestamp: %" PRId64, snapshot.timestamp_ms);
    VexaTimerEvent event{};
    event.type = VexaTimerEventTypeSnapshotCreated;
    event.snapshot_created.snapshot = snapshot;
    publish(timer, event);
    vexa_timer_cloud_publish_snapshot(timer, &snapshot);
    // The snapshot restored at power-up has the saved stamp itself and is therefore published but
    // not written back.
    if(snapshot.timestamp_ms > timer->saved_state.snapshot.timestamp_ms) {
        timer->saved_state.snapshot = snapshot;
        if(!vexa_timer_saved_state_save(&timer->saved_state)) ROVA_LOG_E(TAG, "Failed to save the timer state");
    }
}

// A burst of changes publishes at its start and once more 250 ms after its
// last change.
void schedule_snapshot_publish(VexaTimer* timer) {
    if(timer->snapshot_update_count == 0) publish_snapshot(timer);
    timer->snapshot_update_count++;
    // Each change starts the wait anew, so the closing publication carries the last state of the
    // burst.
    rova_event_loop_timer_start(timer->snapshot_timer, DebounceMs);
}

void on_snapshot_timer(void* context) {
    auto* timer = static_cast<VexaTimer*>(context);
    // A lone change already went out when the burst opened.
    if(timer->snapshot_update_count > 1) publish_snapshot(timer);
    timer->snapshot_update_count = 0;
}

void publish_profile(VexaTimer* timer, VexaTimerProfileId profile_id) {
    const VexaTimerProfile& profile = timer->settings[profile_id].profile;
    ROVA_LOG_D(TAG, "Profile %s changed: \"%s\" %s %" PRId64, ProfileNames[profile_id], profile.metadata.title,
               profile.metadata.card_id, profile.timestamp_ms);
    VexaTimerEvent event{};
    event.type = VexaTimerEventTypeProfileChanged;
    event.profile_changed.profile_id = profile_id;
    event.profile_changed.profile = profile;
    publish(timer, event);
    vexa_timer_cloud_publish_profile(timer, profile_id, &profile);
}

// Works like schedule_snapshot_publish, with a count for each profile but one timer for them
// together. A change to one profile thus also puts off the closing publication of the other.
void schedule_profile_publish(VexaTimer* timer, VexaTimerProfileId profile_id) {
    if(timer->profile_update_count[profile_id] == 0) publish_profile(timer, profile_id);
    timer->profile_update_count[profile_id]++;
    rova_event_loop_timer_start(timer->profile_timer, DebounceMs);
}

void on_profile_timer(void* context) {
    auto* timer = static_cast<VexaTimer*>(context);
    for(uint8_t id = 0; id < VexaTimerProfileIdMax; id++) {
        if(timer->profile_update_count[id] >= 2) publish_profile(timer, VexaTimerProfileId(id));
        timer->profile_update_count[id] = 0;
    }
}

// Writes the live state into last_known_snapshot. The live counters are whole seconds, so the
// times given out are multiples of 1000 ms.
void capture_snapshot(VexaTimer* timer, int64_t now) {
    VexaTimerSnapshot& snapshot = timer->last_known_snapshot;
    // Peers and the state file take only a newer snapshot: two commands in one
    // tick of the RTC (1/256 s) must still give two stamps.
    snapshot.timestamp_ms = now > snapshot.timestamp_ms ? now : snapshot.timestamp_ms + 1;
    snapshot.app_config = timer->app_config;
    if(timer->state == VexaTimerStateIdle) {
        // Card id and pause flag are not rewritten for an idle timer; the type alone says that
        // nothing runs.
        snapshot.type = VexaTimerSnapshotTypeNotStarted;
        return;
    }
    memcpy(snapshot.common.card_id, timer->card_id, sizeof(timer->card_id));
    snapshot.common.is_paused = !timer->is_timer_running;
    switch(timer->timer_config.mode) {
    case VexaTimerModeInfinite:
        snapshot.type = VexaTimerSnapshotTypeInfinite;
        break;
    case VexaTimerModeSimple:
        snapshot.type = VexaTimerSnapshotTypeSimple;
        snapshot.simple.time_left_ms = timer->time_remaining_s * 1000;
        break;
    case VexaTimerModeInterval:
        snapshot.type = VexaTimerSnapshotTypeInterval;
        snapshot.interval.state.index = timer->current_interval_index;
        snapshot.interval.state.time_left_ms = timer->time_remaining_s * 1000;
        // Built from the live counters rather than the configuration, so added time is included.
        // With 100 s gone and 500 s left, adding five minutes makes 600 s left and a total of
        // 700,000 ms.
        snapshot.interval.state.time_total_ms = (timer->time_remaining_s + timer->time_elapsed_s) * 1000;
        snapshot.interval.config = timer->timer_config.interval;
        break;
    default:
        rova_crash("Invalid VexaTimerMode value");
    }
}

void capture_and_publish(VexaTimer* timer, int64_t now) {
    // Must come first, since scheduling may publish the snapshot on the spot.
    capture_snapshot(timer, now);
    schedule_snapshot_publish(timer);
}

// ---- snapshots in

void adopt_times(VexaTimer* timer, const VexaTimerSnapshot& snapshot) {
    switch(snapshot.type) {
    case VexaTimerSnapshotTypeNotStarted:
        timer->state = VexaTimerStateIdle;
        // Marks that no timer is set up.
        timer->timer_config.mode = VexaTimerModeMax;
        break;
    case VexaTimerSnapshotTypeInfinite:
        timer->state = VexaTimerStateWork;
        timer->timer_config.mode = VexaTimerModeInfinite;
        timer->time_elapsed_s = 0;
        timer->time_remaining_s = InfiniteRemaining;
        break;
    case VexaTimerSnapshotTypeSimple:
        timer->state = VexaTimerStateWork;
        timer->timer_config.mode = VexaTimerModeSimple;
        // A simple snapshot does not carry the original length. The time left becomes the new
        // total, and the elapsed time starts at zero.
        timer->timer_config.simple.total_time_ms = snapshot.simple.time_left_ms;
        timer->time_elapsed_s = 0;
        timer->time_remaining_s = snapshot.simple.time_left_ms / 1000;
        break;
    case VexaTimerSnapshotTypeInterval: {
        const VexaTimerSnapshotInterval& interval = snapshot.interval;
        // Intervals alternate beginning with work, so index 3 is the second rest.
        timer->state = interval.state.index % 2 == 0 ? VexaTimerStateWork : VexaTimerStateRest;
        timer->timer_config.mode = VexaTimerModeInterval;
        timer->timer_config.interval = interval.config;
        timer->current_interval_index = interval.state.index;
        // The snapshot's total already includes added time, so the difference is the time really
        // spent in this interval.
        timer->time_elapsed_s = (interval.state.time_total_ms - interval.state.time_left_ms) / 1000;
        timer->time_remaining_s = interval.state.time_left_ms / 1000;
        break;
    }
    default:
        rova_crash("Invalid VexaTimerSnapshotType value");
    }
}

void apply_snapshot(VexaTimer* timer, const VexaTimerSnapshot& snapshot) {
    // Equal stamps are refused as well: that is a snapshot sent from here coming back, and taking
    // it would publish it again without end.
    if(snapshot.timestamp_ms <= timer->last_known_snapshot.timestamp_ms) {
        ROVA_LOG_D(TAG, "Ignoring stale/own snapshot with timestamp %" PRId64, snapshot.timestamp_ms);
        return;
    }
    // Needed even if the new timer runs: an infinite one does not start the poll timer, and the
    // poll of an earlier countdown would go on.
    stop_counting(timer);
    adopt_times(timer, snapshot);
    timer->last_known_snapshot = snapshot;
    memcpy(timer->card_id, snapshot.common.card_id, sizeof(timer->card_id));
    timer->card_id[sizeof(timer->card_id) - 1] = '\0';
    timer->app_config = snapshot.app_config;

    if(timer->state != VexaTimerStateIdle) {
        // Must come before the previous stamp is set, because it sets that stamp to now. A
        // snapshot 90 s old with 600 s left then comes down to 510 s at the first poll. A paused
        // one loses nothing, as resuming sets the stamp again.
        if(!snapshot.common.is_paused) start_counting(timer, rtc_now_ms());
        // The first poll counts every second since the snapshot was taken.
        timer->prev_tick_timestamp_ms = snapshot.timestamp_ms;
        vexa_timer_start_app(timer, &timer->app_config);
        publish_initial_state(timer);
    } else {
        publish_state_changed(timer);
        vexa_timer_exit_app(timer);
    }
    // Goes out with the stamp it came with, not a new one, so a sender that compares stamps as
    // above recognises its own.
    schedule_snapshot_publish(timer);
}

// ---- profiles in

VexaTimerSetProfileResult set_profile_internal(VexaTimer* timer, VexaTimerProfileId profile_id,
                                               const VexaTimerProfile& offered, int64_t now) {
    VexaTimerProfile& stored = timer->settings[profile_id].profile;
    if(!vexa_timer_profile_is_valid(&offered)) {
        ROVA_LOG_E(TAG, "Ignoring invalid profile with timestamp %" PRId64, offered.timestamp_ms);
        return VexaTimerSetProfileResultRejectedInvalid;
    }
    if(offered.timestamp_ms < stored.timestamp_ms) {
        ROVA_LOG_D(TAG, "Ignoring stale profile with timestamp %" PRId64, offered.timestamp_ms);
        return VexaTimerSetProfileResultRejectedOutdated;
    }
    if(offered.timestamp_ms == stored.timestamp_ms) {
        ROVA_LOG_D(TAG, "Ignoring own profile with timestamp %" PRId64, offered.timestamp_ms);
        return VexaTimerSetProfileResultRejectedOwn;
    }
    // The demo flag lies beside the profile in the settings and is not touched by an offer.
    stored = offered;
    // The texts may come from outside, so both are ended by force before they are read as strings.
    stored.app_config.theme_name[sizeof(stored.app_config.theme_name) - 1] = '\0';
    stored.metadata.title[sizeof(stored.metadata.title) - 1] = '\0';
    // Only the theme is given up for an unacceptable name; the rest of the profile is kept.
    if(!vexa_timer_theme_name_is_plain(stored.app_config.theme_name)) stored.app_config.theme_name[0] = '\0';
    // Kept as it was, a stamp from the future would make changes stamped with the real time look
    // outdated until the clock had passed it.
    if(stored.timestamp_ms > now) {
        ROVA_LOG_W(TAG, "Profile from the future with timestamp %" PRId64, stored.timestamp_ms);
        stored.timestamp_ms = now;
    }
    return VexaTimerSetProfileResultAccepted;
}

void save_settings(VexaTimer* timer, VexaTimerProfileId profile_id) {
    if(!vexa_timer_settings_save(&timer->settings[profile_id], profile_id)) {
        ROVA_LOG_E(TAG, "Failed to save the %s profile", ProfileNames[profile_id]);
    }
}

// ---- command handlers, on the timer thread

void load_running_config(VexaTimer* timer, VexaTimerProfileId profile_id) {
    const VexaTimerSettings& settings = timer->settings[profile_id];
    timer->app_config = settings.profile.app_config;
    timer->timer_config = settings.profile.timer_config;
    memcpy(timer->card_id, settings.profile.metadata.card_id, sizeof(timer->card_id));
    timer->is_demo_mode_enabled = settings.is_demo_mode_enabled;
}

// Starts the running configuration's timer when idle (after loading the
// profile's, when given), else resumes the timer that exists.
void start_or_resume(VexaTimer* timer, std::optional<VexaTimerProfileId> profile_id) {
    const int64_t now = rtc_now_ms();
    if(timer->state == VexaTimerStateIdle) {
        // Without a profile the caller has already prepared the configuration, and loading here
        // would overwrite it.
        if(profile_id) load_running_config(timer, *profile_id);
        // Subscribers learn the mode before the state change and tick that next_state sends.
        publish_mode_changed(timer);
        next_state(timer, true, now);
        ROVA_LOG_I(TAG, "Started");
    } else {
        // Reached for a timer that already runs as well; it goes on with its counters unchanged
        // and begins the current second afresh.
        start_counting(timer, now);
        publish_initial_state(timer);
        ROVA_LOG_I(TAG, "Resumed");
    }
    capture_and_publish(timer, now);
}

void handle_start(VexaTimer* timer, VexaTimerApiMessage& message) {
    start_or_resume(timer, message.data.start.profile_id);
}

void handle_stop(VexaTimer* timer, VexaTimerApiMessage&) {
    // Stopping twice gives no second snapshot, so no new stamp goes out for a state that did not
    // change.
    if(timer->state == VexaTimerStateIdle) return;
    timer->state = VexaTimerStateIdle;
    stop_counting(timer);
    publish_state_changed(timer);
    ROVA_LOG_I(TAG, "Stopped");
    capture_and_publish(timer, rtc_now_ms());
}

void handle_toggle(VexaTimer* timer, VexaTimerApiMessage&) {
    // An idle timer has nothing to count: resuming it would count down an
    // interval that was never set up.
    if(timer->state == VexaTimerStateIdle) return;
    const int64_t now = rtc_now_ms();
    if(timer->is_timer_running) {
        stop_counting(timer);
        ROVA_LOG_I(TAG, "Paused");
    } else {
        start_counting(timer, now);
        ROVA_LOG_I(TAG, "Resumed");
    }
    // After the switch above, because the event takes its value from the running flag.
    publish_paused(timer);
    capture_and_publish(timer, now);
}

void handle_skip(VexaTimer* timer, VexaTimerApiMessage&) {
    // Covers idle and paused alike: a waiting interval cannot be skipped.
    if(!timer->is_timer_running) return;
    const int64_t now = rtc_now_ms();
    // Forced, so the following interval runs at once whatever autostart says. A simple timer or
    // the last work interval goes to Idle.
    next_state(timer, true, now);
    capture_and_publish(timer, now);
    ROVA_LOG_I(TAG, "Skipped");
}

// A timer that runs out in update() becomes idle without a snapshot being captured. This captures
// and publishes that end, and does nothing while a timer still exists.
void handle_finalize(VexaTimer* timer, VexaTimerApiMessage&) {
    if(timer->state != VexaTimerStateIdle) return;
    capture_and_publish(timer, rtc_now_ms());
    ROVA_LOG_I(TAG, "Finalized");
}

// The remaining seconds after adding `minutes`, rounded to a multiple of
// the step; nullopt when nothing changes.
std::optional<uint32_t> added_time(uint32_t remaining_s, int32_t minutes, uint32_t max_s) {
    if(minutes == 0) return std::nullopt;
    // In 64 bits, because minutes * 60 can leave the 32-bit range for large arguments.
    const int64_t step = int64_t(minutes) * 60;
    const int64_t magnitude = step < 0 ? -step : step;
    // Without this, the lower bound further down would turn a subtraction into a gain: 120 s less
    // five minutes would become 300 s.
    if(step < 0 && remaining_s < AddTimeMinS) return std::nullopt;
    // Off a multiple, the step only goes as far as the next one. With 740 s and five minutes the
    // rest is 140, so adding gives 900 and taking away gives 600. From an exact 600 s the results
    // are 900 and 300.
    const int64_t rest = int64_t(remaining_s) % magnitude;
    int64_t result = remaining_s;
    if(rest == 0) {
        result += step;
    } else {
        result += step > 0 ? step - rest : -rest;
    }
    // Applies to additions too: 90 s plus one minute rounds to 120 s and is then raised to 300 s.
    if(result < AddTimeMinS) result = AddTimeMinS;
    if(result > int64_t(max_s)) result = max_s;
    return uint32_t(result);
}

void handle_add_time(VexaTimer* timer, VexaTimerApiMessage& message) {
    if(!timer->is_timer_running) return;
    const int32_t minutes = message.data.add_time.time_minutes;
    const int64_t now = rtc_now_ms();
    if(timer->timer_config.mode == VexaTimerModeInfinite) {
        // An endless timer has nothing to take away from, so only an addition gives it an end.
        if(minutes <= 0) return;
        // The mode has to change before start_counting, which would otherwise leave the poll timer
        // off. The new length is 300 s however many minutes were asked for.
        timer->timer_config.mode = VexaTimerModeSimple;
        timer->timer_config.simple.total_time_ms = AddTimeMinS * 1000;
        timer->time_remaining_s = AddTimeMinS;
        timer->time_elapsed_s = 0;
        start_counting(timer, now);
        // The mode itself changed here, so a tick alone would not tell subscribers enough.
        publish_initial_state(timer);
        capture_and_publish(timer, now);
        return;
    }
    const uint32_t max_s = timer->timer_config.mode == VexaTimerModeInterval ? IntervalMaxS : SimpleMaxS;
    const auto remaining = added_time(timer->time_remaining_s, minutes, max_s);
    if(!remaining) return;
    // Only the current interval gets longer or shorter; the configuration keeps its length for the
    // intervals after it.
    timer->time_remaining_s = *remaining;
    // Begins a fresh second, so the new time is shown for its full length.
    start_counting(timer, now);
    publish_tick(timer);
    capture_and_publish(timer, now);
    ROVA_LOG_I(TAG, "Interval override");
}

// Writes straight into the caller's memory, as the other get handlers do. The caller is held in
// send_blocking until this returns.
void handle_get_run_info(VexaTimer* timer, VexaTimerApiMessage& message) {
    VexaTimerRunInfo* info = message.data.get_run_info.run_info;
    info->state = timer->state;
    info->config = timer->timer_config;
    info->current_interval_idx = timer->current_interval_index;
}

void handle_get_snapshot(VexaTimer* timer, VexaTimerApiMessage& message) {
    *message.data.get_snapshot.snapshot = timer->last_known_snapshot;
}

void handle_set_snapshot(VexaTimer* timer, VexaTimerApiMessage& message) {
    apply_snapshot(timer, message.data.set_snapshot.snapshot);
}

void handle_get_profile(VexaTimer* timer, VexaTimerApiMessage& message) {
    *message.data.get_profile.profile = timer->settings[message.data.get_profile.profile_id].profile;
}

void handle_set_profile(VexaTimer* timer, VexaTimerApiMessage& message) {
    const VexaTimerProfileId id = message.data.set_profile.profile_id;
    switch(set_profile_internal(timer, id, message.data.set_profile.profile, rtc_now_ms())) {
    case VexaTimerSetProfileResultAccepted:
        save_settings(timer, id);
        schedule_profile_publish(timer, id);
        break;
    case VexaTimerSetProfileResultRejectedOutdated:
        // Our newer copy goes out again, so the sender learns of it.
        schedule_profile_publish(timer, id);
        break;
    // Invalid profiles and our own coming back get no answer. Publishing the latter again could
    // keep it going back and forth.
    default:
        break;
    }
}

void handle_get_preset(VexaTimer* timer, VexaTimerApiMessage& message) {
    const VexaTimerSettings& settings = timer->settings[message.data.get_preset.profile_id];
    VexaTimerPreset* preset = message.data.get_preset.preset;
    preset->app_config = settings.profile.app_config;
    preset->timer_config = settings.profile.timer_config;
    preset->is_demo_mode_enabled = settings.is_demo_mode_enabled;
}

// Replaces the settings without comparing stamps, as this is a change made here and not a copy
// from a peer. Title and card id stay as they were.
void handle_set_preset(VexaTimer* timer, VexaTimerApiMessage& message) {
    const VexaTimerProfileId id = message.data.set_preset.profile_id;
    const VexaTimerPreset& preset = message.data.set_preset.preset;
    VexaTimerSettings& settings = timer->settings[id];
    settings.profile.app_config = preset.app_config;
    settings.profile.timer_config = preset.timer_config;
    settings.is_demo_mode_enabled = preset.is_demo_mode_enabled;
    // The new stamp is what lets peers that compare stamps see the change as newer.
    settings.profile.timestamp_ms = rtc_now_ms();
    save_settings(timer, id);
    schedule_profile_publish(timer, id);
}

void handle_matter(VexaTimer* timer, VexaTimerApiMessage& message) {
    vexa_timer_smart_home_handle_switch_state(timer, message.data.handle_matter.switch_state);
}

using Handler = void (*)(VexaTimer*, VexaTimerApiMessage&);

// The position is the message type, so the order must follow the enum. An entry left out at the
// end would still compile and leave a null handler there.
constexpr std::array<Handler, VexaTimerApiMessageTypeCount> Handlers = {
    handle_start,        // Start
    handle_stop,         // Stop
    handle_add_time,     // AddTime
    handle_toggle,       // Toggle
    handle_skip,         // Skip
    handle_finalize,     // Finalize
    handle_get_run_info, // GetRunInfo
    handle_get_snapshot, // GetSnapshot
    handle_set_snapshot, // SetSnapshot
    handle_get_profile,  // GetProfile
    handle_set_profile,  // SetProfile
    handle_get_preset,   // GetPreset
    handle_set_preset,   // SetPreset
    handle_matter,       // HandleMatter
};

void on_api_queue(RovaEventLoopObject object, void* context) {
    auto* timer = static_cast<VexaTimer*>(context);
    auto* queue = static_cast<RovaMessageQueue*>(object);
    // Large messages: kept off the 2 KiB stack of the device's thread.
    static VexaTimerApiMessage message;
    // Empties the queue without waiting, since several messages may have gathered before the event
    // loop got here.
    while(rova_message_queue_get(queue, &message, 0) == RovaStatusOk) {
        rova_check(message.type < VexaTimerApiMessageTypeCount);
        Handlers[message.type](timer, message);
        // Only after the handler has run: from here on the sender may free the lock and reuse the
        // memory it passed in.
        if(message.lock) api_lock_unlock(message.lock);
    }
}

// ---- requests from other threads

bool on_timer_thread(const VexaTimer* timer) {
    return rova_thread_get_current_id() == timer->thread_id;
}

void send(VexaTimer* timer, VexaTimerApiMessage& message) {
    // On its own thread the service may only queue what it can take later:
    // waiting for room would wait for itself.
    const bool own_thread = on_timer_thread(timer);
    const RovaStatus status =
        rova_message_queue_put(timer->api_queue, &message, own_thread ? 0u : uint32_t(RovaWaitForever));
    if(status != RovaStatusOk)
        rova_crash(own_thread ? "VexaTimer queue full on its own thread" : "VexaTimer queue put failed");
}

void send_async(VexaTimer* timer, VexaTimerApiMessage& message) {
    // Tells on_api_queue that nobody waits for an answer.
    message.lock = nullptr;
    send(timer, message);
}

void send_blocking(VexaTimer* timer, VexaTimerApiMessage& message) {
    // The timer thread would wait for its own answer.
    if(on_timer_thread(timer)) rova_crash("Blocking VexaTimer call on its own thread");
    // Created locked, so the wait below ends only when the timer thread has handled the message.
    // The sender then frees it.
    message.lock = api_lock_alloc_locked();
    send(timer, message);
    api_lock_wait_unlock_and_free(message.lock);
}

VexaTimerApiMessage make_message(VexaTimer* timer, VexaTimerApiMessageType type) {
    rova_check(timer);
    VexaTimerApiMessage message;
    // Clears the whole union, not just the member in use, so that no stray bytes from the stack
    // are copied into the queue.
    memset(&message, 0, sizeof(message));
    message.type = type;
    return message;
}

void check_profile_id(VexaTimerProfileId profile_id) {
    rova_check(profile_id < VexaTimerProfileIdMax);
}

// Must run on the thread that later runs the event loop, because the current thread's id is stored
// as the timer thread's.
VexaTimer* vexa_timer_alloc() {
    // The service never ends, so neither does its object.
    auto* timer = new(std::nothrow) VexaTimer{};
    rova_check(timer);
    // Set before anything is queued: send() compares against it to decide whether it may wait.
    timer->thread_id = rova_thread_get_current_id();
    timer->event_loop = rova_event_loop_alloc();
    timer->poll_timer = rova_event_loop_timer_alloc(timer->event_loop, on_poll, RovaEventLoopTimerTypePeriodic, timer);
    timer->snapshot_timer =
        rova_event_loop_timer_alloc(timer->event_loop, on_snapshot_timer, RovaEventLoopTimerTypeOnce, timer);
    timer->profile_timer =
        rova_event_loop_timer_alloc(timer->event_loop, on_profile_timer, RovaEventLoopTimerTypeOnce, timer);
    timer->api_queue = rova_message_queue_alloc(ApiQueueLength, sizeof(VexaTimerApiMessage));
    timer->event_pubsub = rova_pubsub_alloc();
    timer->matter_switch_state = MatterSwitchStateUnknown;
    // No timer is set up until the first start or snapshot.
    timer->timer_config.mode = VexaTimerModeMax;
    rova_event_loop_subscribe_message_queue(timer->event_loop, timer->api_queue, RovaEventLoopEventIn, on_api_queue,
                                            timer);
    vexa_timer_hooks_init(timer);
    for(uint8_t id = 0; id < VexaTimerProfileIdMax; id++) {
        // Loaded before the record exists, so no caller that comes through it can see empty
        // profiles.
        vexa_timer_settings_load(&timer->settings[id], VexaTimerProfileId(id));
    }
    vexa_timer_saved_state_load(&timer->saved_state);
    // Adopted like any other: a running timer is caught up by the first poll.
    vexa_timer_set_snapshot(timer, &timer->saved_state.snapshot);
    // Last of all, because from here on other threads can find the timer and send to it.
    rova_record_create(RECORD_VEXA_TIMER, timer);
    return timer;
}

} // namespace

extern "C" {

void vexa_timer_start(VexaTimer* timer, VexaTimerProfileId profile_id) {
    check_profile_id(profile_id);
    VexaTimerApiMessage message = make_message(timer, VexaTimerApiMessageTypeStart);
    message.data.start.profile_id = profile_id;
    send_async(timer, message);
}

void vexa_timer_stop(VexaTimer* timer) {
    VexaTimerApiMessage message = make_message(timer, VexaTimerApiMessageTypeStop);
    send_async(timer, message);
}

// A negative number takes time away. The timer thread decides the result, and nothing happens
// unless the timer is running then.
void vexa_timer_add_time(VexaTimer* timer, int32_t time_minutes) {
    VexaTimerApiMessage message = make_message(timer, VexaTimerApiMessageTypeAddTime);
    message.data.add_time.time_minutes = time_minutes;
    send_async(timer, message);
}

void vexa_timer_toggle(VexaTimer* timer) {
    VexaTimerApiMessage message = make_message(timer, VexaTimerApiMessageTypeToggle);
    send_async(timer, message);
}

void vexa_timer_skip(VexaTimer* timer) {
    VexaTimerApiMessage message = make_message(timer, VexaTimerApiMessageTypeSkip);
    send_async(timer, message);
}

void vexa_timer_finalize(VexaTimer* timer) {
    VexaTimerApiMessage message = make_message(timer, VexaTimerApiMessageTypeFinalize);
    send_async(timer, message);
}

// run_info is filled when this returns. Like the other blocking getters, it must not be called on
// the timer thread.
void vexa_timer_get_run_info(VexaTimer* timer, VexaTimerRunInfo* run_info) {
    rova_check(run_info);
    VexaTimerApiMessage message = make_message(timer, VexaTimerApiMessageTypeGetRunInfo);
    message.data.get_run_info.run_info = run_info;
    send_blocking(timer, message);
}

void vexa_timer_get_snapshot(VexaTimer* timer, VexaTimerSnapshot* snapshot) {
    rova_check(snapshot);
    VexaTimerApiMessage message = make_message(timer, VexaTimerApiMessageTypeGetSnapshot);
    message.data.get_snapshot.snapshot = snapshot;
    send_blocking(timer, message);
}

namespace {

VexaTimerApiMessage snapshot_message(VexaTimer* timer, const VexaTimerSnapshot* snapshot) {
    // Caught here in the caller's context; otherwise adopt_times would stop the system later on
    // the timer thread, far from the cause.
    rova_check(snapshot && snapshot->type < VexaTimerSnapshotTypeMax);
    VexaTimerApiMessage message = make_message(timer, VexaTimerApiMessageTypeSetSnapshot);
    message.data.set_snapshot.snapshot = *snapshot;
    return message;
}

// Checks only the pointer and the id. Whether the content is acceptable is decided by
// set_profile_internal on the timer thread.
VexaTimerApiMessage profile_message(VexaTimer* timer, VexaTimerProfileId profile_id, const VexaTimerProfile* profile) {
    check_profile_id(profile_id);
    rova_check(profile);
    VexaTimerApiMessage message = make_message(timer, VexaTimerApiMessageTypeSetProfile);
    message.data.set_profile.profile_id = profile_id;
    message.data.set_profile.profile = *profile;
    return message;
}

// Queued only if there is room now: for callers that must never wait.
bool offer(VexaTimer* timer, VexaTimerApiMessage message) {
    message.lock = nullptr;
    return rova_message_queue_put(timer->api_queue, &message, 0) == RovaStatusOk;
}

} // namespace

// Waits while the queue is full. It returns before the snapshot is looked at, so a stale one is
// dropped without the caller knowing.
void vexa_timer_set_snapshot(VexaTimer* timer, const VexaTimerSnapshot* snapshot) {
    VexaTimerApiMessage message = snapshot_message(timer, snapshot);
    send_async(timer, message);
}

// True means queued, not accepted: the stamp is compared only later.
bool vexa_timer_offer_snapshot(VexaTimer* timer, const VexaTimerSnapshot* snapshot) {
    return offer(timer, snapshot_message(timer, snapshot));
}

bool vexa_timer_offer_profile(VexaTimer* timer, VexaTimerProfileId profile_id, const VexaTimerProfile* profile) {
    return offer(timer, profile_message(timer, profile_id, profile));
}

void vexa_timer_get_profile(VexaTimer* timer, VexaTimerProfileId profile_id, VexaTimerProfile* profile) {
    check_profile_id(profile_id);
    rova_check(profile);
    VexaTimerApiMessage message = make_message(timer, VexaTimerApiMessageTypeGetProfile);
    message.data.get_profile.profile_id = profile_id;
    message.data.get_profile.profile = profile;
    send_blocking(timer, message);
}

// The profile is copied, so the caller may reuse its own as soon as this returns.
void vexa_timer_set_profile(VexaTimer* timer, VexaTimerProfileId profile_id, const VexaTimerProfile* profile) {
    VexaTimerApiMessage message = profile_message(timer, profile_id, profile);
    send_async(timer, message);
}

void vexa_timer_get_preset(VexaTimer* timer, VexaTimerProfileId profile_id, VexaTimerPreset* preset) {
    check_profile_id(profile_id);
    rova_check(preset);
    VexaTimerApiMessage message = make_message(timer, VexaTimerApiMessageTypeGetPreset);
    message.data.get_preset.profile_id = profile_id;
    message.data.get_preset.preset = preset;
    send_blocking(timer, message);
}

void vexa_timer_set_preset(VexaTimer* timer, VexaTimerProfileId profile_id, const VexaTimerPreset* preset) {
    check_profile_id(profile_id);
    // A preset without a timer would stop the system at its start instead.
    rova_check(preset && preset->timer_config.mode < VexaTimerModeMax);
    VexaTimerApiMessage message = make_message(timer, VexaTimerApiMessageTypeSetPreset);
    message.data.set_preset.profile_id = profile_id;
    message.data.set_preset.preset = *preset;
    send_async(timer, message);
}

void vexa_timer_handle_matter(VexaTimer* timer, MatterSwitchState switch_state) {
    rova_check(switch_state <= MatterSwitchStateOn);
    VexaTimerApiMessage message = make_message(timer, VexaTimerApiMessageTypeHandleMatter);
    message.data.handle_matter.switch_state = switch_state;
    send_async(timer, message);
}

RovaPubSub* vexa_timer_get_pubsub(VexaTimer* timer) {
    rova_check(timer);
    return timer->event_pubsub;
}

// The array has VexaTimerModeMax entries and no closing null, so callers must go by that count.
const char* const* vexa_timer_get_mode_names(void) {
    return ModeNames.data();
}

const char* vexa_timer_get_profile_name(VexaTimerProfileId profile_id) {
    check_profile_id(profile_id);
    return ProfileNames[profile_id];
}

// Reads the atomic flag without the queue, so it can be called on the timer thread too. A command
// still queued is not reflected yet, and an infinite timer counts as running.
bool vexa_timer_is_running(VexaTimer* timer) {
    rova_check(timer);
    return timer->is_timer_running;
}

// The thread's body. Allocating here makes this thread the timer thread, which the checks in
// send() and send_blocking() rely on.
int32_t vexa_timer_srv(void*) {
    VexaTimer* timer = vexa_timer_alloc();
    rova_event_loop_run(timer->event_loop);
    return 0;
}

} // extern "C"

// ---- for the couplings in vexa_timer_hooks.cpp, on the timer thread

extern "C" {

RovaEventLoop* vexa_timer_get_event_loop(VexaTimer* timer) {
    rova_check(timer);
    return timer->event_loop;
}

VexaTimerState vexa_timer_get_state(const VexaTimer* timer) {
    rova_check(timer);
    return timer->state;
}

uint32_t vexa_timer_get_elapsed_s(const VexaTimer* timer) {
    rova_check(timer);
    return timer->time_elapsed_s;
}

bool vexa_timer_is_smart_home_enabled(const VexaTimer* timer) {
    rova_check(timer);
    return timer->app_config.is_smart_home_enabled;
}

MatterSwitchState vexa_timer_get_matter_switch_state(const VexaTimer* timer) {
    rova_check(timer);
    return timer->matter_switch_state;
}

void vexa_timer_set_matter_switch_state(VexaTimer* timer, MatterSwitchState state) {
    rova_check(timer && state <= MatterSwitchStateOn);
    timer->matter_switch_state = state;
}

// Calls the handler directly, so the change is done on return and takes no room in the queue. This
// is for the timer thread only, since nothing else guards the state.
void vexa_timer_do_toggle(VexaTimer* timer) {
    VexaTimerApiMessage message = make_message(timer, VexaTimerApiMessageTypeToggle);
    handle_toggle(timer, message);
}

void vexa_timer_do_skip(VexaTimer* timer) {
    VexaTimerApiMessage message = make_message(timer, VexaTimerApiMessageTypeSkip);
    handle_skip(timer, message);
}

void vexa_timer_do_stop(VexaTimer* timer) {
    VexaTimerApiMessage message = make_message(timer, VexaTimerApiMessageTypeStop);
    handle_stop(timer, message);
}

void vexa_timer_smart_home_start_app(VexaTimer* timer) {
    rova_check(timer);
    // Only an idle timer takes the profile's configuration. A paused or running one keeps its own
    // and is resumed below.
    if(timer->state == VexaTimerStateIdle) load_running_config(timer, VexaTimerProfileIdVexa);
    // Set in the running copy only; the stored profile keeps its own choice.
    timer->app_config.is_smart_home_enabled = true;
    vexa_timer_start_app(timer, &timer->app_config);
    // No profile is passed, because loading it again would undo the flag just set.
    start_or_resume(timer, std::nullopt);
}

// The caller limits the wait, and false means that no room came free in that time. On the timer
// thread a timeout above zero would be spent in vain, as that thread is the one that empties the
// queue.
bool vexa_timer_offer_matter(VexaTimer* timer, MatterSwitchState switch_state, uint32_t timeout_ms) {
    rova_check(switch_state <= MatterSwitchStateOn);
    VexaTimerApiMessage message = make_message(timer, VexaTimerApiMessageTypeHandleMatter);
    message.data.handle_matter.switch_state = switch_state;
    message.lock = nullptr;
    return rova_message_queue_put(timer->api_queue, &message, timeout_ms) == RovaStatusOk;
}

} // extern "C"
