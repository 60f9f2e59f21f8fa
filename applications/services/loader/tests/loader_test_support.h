// The loader under test: one loader thread per process (as on the device,
// it never ends), a small application table of test apps, and a recorder of
// the loader's events.
#pragma once

#include "loader/loader.h"

#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// What the last started test app saw of itself.
struct AppProbe {
    std::mutex mutex;
    int starts = 0;
    bool context_null = true;
    std::string context;
    std::string appid;
    std::string thread_name;
    // The priority-setting app's own call.
    std::optional<bool> own_priority_set;
    // The last custom signal the signal app accepted.
    uint32_t signal = 0;
    void* signal_arg = nullptr;

    void record_start(void* app_context);
    int start_count() {
        std::lock_guard<std::mutex> lock(mutex);
        return starts;
    }
};

extern AppProbe app_probe;
// Lets the app without a signal callback return.
extern std::atomic<bool> stubborn_release;

// The loader of this process, started at the first call.
Loader* test_loader();

// Every event the loader publishes while it lives.
class LoaderEventLog {
  public:
    LoaderEventLog() {
        subscription_ = rova_pubsub_subscribe(loader_get_pubsub(test_loader()), receive, this);
    }
    ~LoaderEventLog() {
        rova_pubsub_unsubscribe(loader_get_pubsub(test_loader()), subscription_);
    }
    LoaderEventLog(const LoaderEventLog&) = delete;
    LoaderEventLog& operator=(const LoaderEventLog&) = delete;

    std::vector<LoaderEvent> events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    size_t count(LoaderEventType type) {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for(const LoaderEvent& event : events_)
            n += event.type == type;
        return n;
    }
    bool wait_stopped(size_t count_wanted = 1) {
        return wait_for([&] { return count(LoaderEventTypeApplicationStopped) >= count_wanted; });
    }

  private:
    static void receive(const void* message, void* context) {
        auto* self = static_cast<LoaderEventLog*>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->events_.push_back(*static_cast<const LoaderEvent*>(message));
    }
    std::mutex mutex_;
    std::vector<LoaderEvent> events_;
    RovaPubSubSubscription* subscription_;
};

inline bool operator==(const LoaderEvent& a, const LoaderEvent& b) {
    return a.type == b.type && a.priority == b.priority;
}

inline std::ostream& operator<<(std::ostream& out, const LoaderEvent& event) {
    return out << "{type " << int(event.type) << ", priority " << event.priority << "}";
}

// Ends whatever a test left running, so that the next test finds the loader
// idle when several run in one process.
void loader_test_make_idle();
