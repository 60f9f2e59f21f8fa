// The timer service of a test: a card of its own, the service thread under
// its app id, the RTC on the kernel's manual clock (plus an offset the test
// moves, for days off and clocks set back) and a log of the events.
//
// Records exist once per process, so the service starts once and the cases
// of a binary share it (ctest runs each case in a process of its own).
#pragma once

#include "storage/testing/storage_test_support.h"
#include "rova/testing/test_support.h"
#include "vexa_timer/vexa_timer.h"
#include "vexa_timer/vexa_timer_json.h"

#include "peripherals/host_rtc.h"
#include "freertos/port_host.h"
#include "rova_hal/rova_hal_rtc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace vexa_timer_test {

constexpr int64_t BaseMs = 1767225600000; // the RTC at tick 0: 2026-01-01

inline std::atomic<int64_t> rtc_offset_ms{0};

inline int64_t rtc_clock_ns() {
    return (BaseMs + rtc_offset_ms.load() + int64_t(rova_get_tick())) * 1000000;
}

// The RTC as the service reads it: its sub-second counter runs at 256 Hz,
// so only ticks on a multiple of 125 ms read back exactly.
inline int64_t rtc_now_ms() {
    return int64_t(rova_hal_rtc_get_timestamp_ms());
}

// One event as text, so that sequences compare and print plainly.
inline std::string describe(const VexaTimerEvent& event) {
    static const char* const states[] = {"Idle", "Work", "Rest"};
    static const char* const modes[] = {"Infinite", "Simple", "Interval", "None"};
    switch(event.type) {
    case VexaTimerEventTypeTick:
        return "Tick " + std::to_string(event.tick.time_elapsed_s) + "/" + std::to_string(event.tick.time_remaining_s);
    case VexaTimerEventTypeModeChanged:
        return std::string("Mode ") + modes[event.mode_changed.mode];
    case VexaTimerEventTypeStateChanged:
        return std::string("State ") + states[event.state_changed.state];
    case VexaTimerEventTypeIntervalEnded:
        return event.interval_ended.is_forced ? "Ended forced" : "Ended";
    case VexaTimerEventTypePaused:
        return event.paused.is_paused ? "Paused" : "Resumed";
    case VexaTimerEventTypeProfileChanged:
        return std::string("Profile ") + vexa_timer_get_profile_name(event.profile_changed.profile_id) + " " +
               std::to_string(event.profile_changed.profile.timestamp_ms);
    case VexaTimerEventTypeSnapshotCreated:
        return std::string("Snapshot ") + vexa_timer_snapshot_type_text(event.snapshot_created.snapshot.type);
    }
    return "?";
}

struct SeenEvent {
    VexaTimerEvent event;
    uint32_t tick;
};

class EventLog {
  public:
    void subscribe(RovaPubSub* pubsub) {
        rova_pubsub_subscribe(pubsub, receive, this);
    }
    std::vector<std::string> texts() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> result;
        for(const SeenEvent& seen : events_)
            result.push_back(describe(seen.event));
        return result;
    }
    std::vector<SeenEvent> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The texts seen since the last call.
    std::vector<std::string> take() {
        std::vector<std::string> result = texts();
        clear();
        return result;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

  private:
    static void receive(const void* message, void* context) {
        auto* self = static_cast<EventLog*>(context);
        std::lock_guard lock(self->mutex_);
        self->events_.push_back({*static_cast<const VexaTimerEvent*>(message), rova_get_tick()});
    }
    std::mutex mutex_;
    std::vector<SeenEvent> events_;
};

class Service {
  public:
    static Service& get() {
        static Service service;
        return service;
    }

    VexaTimer* timer() const {
        return timer_;
    }
    EventLog& log() {
        return log_;
    }
    storage_test::StorageService& storage() {
        return storage_;
    }

    // Every request queued before has been handled and every loop timer
    // that had run out has fired: a loop turn takes the queued requests and
    // fires one timer, and at most three timers run out at once. Each
    // request waits for the turn before it to end, so that it starts one of
    // its own.
    void sync() {
        VexaTimerRunInfo info;
        for(int i = 0; i < 4; i++) {
            vexa_timer_get_run_info(timer_, &info);
            settle();
        }
    }
    void settle() {
        auto task = static_cast<TaskHandle_t>(rova_thread_get_id(thread_));
        // Give the thread the chance to leave the wait it was woken from.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        // Host time: a kernel delay would never end on the manual clock.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while(eTaskGetState(task) != eBlocked) {
            if(std::chrono::steady_clock::now() > limit) {
                ADD_FAILURE() << "the timer thread did not settle";
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    void advance_ms(uint32_t ms) {
        vPortHostAdvanceClock(ms);
        sync();
    }
    void advance_s(uint32_t seconds) {
        for(uint32_t i = 0; i < seconds; i++)
            advance_ms(1000);
    }
    VexaTimerRunInfo run_info() {
        VexaTimerRunInfo info;
        vexa_timer_get_run_info(timer_, &info);
        return info;
    }
    VexaTimerSnapshot snapshot() {
        VexaTimerSnapshot snapshot;
        vexa_timer_get_snapshot(timer_, &snapshot);
        return snapshot;
    }

    // Idle, with the events of getting there dropped.
    // On a whole second, where the RTC reads the tick exactly.
    void reset() {
        vexa_timer_stop(timer_);
        advance_ms(300); // past the snapshot debounce
        if(rova_get_tick() % 1000) advance_ms(1000 - rova_get_tick() % 1000);
        log_.clear();
    }
    // Starts the "custom" profile set to `config` from idle; the log then
    // holds nothing.
    void start(const VexaTimerConfig& config, bool demo = false) {
        reset();
        VexaTimerPreset preset = {};
        strcpy(preset.app_config.theme_name, "keep_out");
        preset.timer_config = config;
        preset.is_demo_mode_enabled = demo;
        vexa_timer_set_preset(timer_, VexaTimerProfileIdCustom, &preset);
        vexa_timer_start(timer_, VexaTimerProfileIdCustom);
        sync();
        log_.clear();
    }

  private:
    Service() {
        host_rtc_use_clock(rtc_clock_ns);
        thread_ = start_service_thread("VexaTimer", "vexa_timer", vexa_timer_srv);
        timer_ = static_cast<VexaTimer*>(rova_record_open(RECORD_VEXA_TIMER));
        log_.subscribe(vexa_timer_get_pubsub(timer_));
        sync();
    }
    storage_test::StorageService storage_;
    RovaThread* thread_ = nullptr;
    VexaTimer* timer_ = nullptr;
    EventLog log_;
};

inline Service& service() {
    return Service::get();
}

inline VexaTimer* timer() {
    return service().timer();
}

inline VexaTimerConfig simple_config(uint32_t seconds) {
    VexaTimerConfig config = {};
    config.mode = VexaTimerModeSimple;
    config.simple.total_time_ms = seconds * 1000;
    return config;
}

inline VexaTimerConfig interval_config(uint32_t work_s, uint32_t rest_s, uint32_t cycles, bool autostart) {
    VexaTimerConfig config = {};
    config.mode = VexaTimerModeInterval;
    config.interval = {work_s * 1000, rest_s * 1000, cycles, autostart};
    return config;
}

inline VexaTimerConfig infinite_config() {
    VexaTimerConfig config = {};
    config.mode = VexaTimerModeInfinite;
    return config;
}

using Texts = std::vector<std::string>;

} // namespace vexa_timer_test
