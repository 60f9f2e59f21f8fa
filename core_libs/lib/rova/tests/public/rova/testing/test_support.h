// Small helpers shared by the core's tests.
#pragma once

#include "rova/rova.h"

#include "FreeRTOS.h"
#include "freertos/port_host.h"
#include "task.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

// On a manual clock (a test main that asks for one): moves it one tick a
// millisecond, in real time, until the process ends. Each case of such a
// test runs in a process of its own.
inline void start_manual_clock_pacer() {
    std::thread([] {
        for(;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            vPortHostAdvanceClock(1);
        }
    }).detach();
}

// Waits, with a generous limit, for something another thread does.
template <typename Condition> inline bool wait_for(Condition condition, uint32_t limit_ms = 10000) {
    uint32_t start = rova_get_tick();
    while(!condition()) {
        if(rova_get_tick() - start > limit_ms) return false;
        rova_delay_tick(1);
    }
    return true;
}

// A service's thread body started as the boot starts it: a thread of its
// own under the service's app id, left running for the rest of the process.
inline RovaThread* start_service_thread(const char* name, const char* appid, RovaThreadCallback body,
                                        uint32_t stack_size = 8192) {
    RovaThread* thread = rova_thread_alloc_ex(name, stack_size, body, nullptr);
    rova_thread_set_appid(thread, appid);
    rova_thread_start(thread);
    return thread;
}

// A body on a firmware thread of its own.
class Worker {
  public:
    explicit Worker(std::function<void()> body) : body_(std::move(body)) {
        thread_ = rova_thread_alloc_ex("Worker", 8192, run, this);
        rova_thread_start(thread_);
    }
    ~Worker() {
        // A worker that never ended is left alone rather than hanging the run.
        if(!finished()) return;
        rova_thread_join(thread_);
        rova_thread_free(thread_);
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    bool finished() const {
        return done_;
    }
    bool wait_finished(uint32_t limit_ms = 10000) {
        return wait_for([this] { return finished(); }, limit_ms);
    }
    // Blocked in a kernel wait, as an opener waiting for its create is.
    bool wait_blocked() {
        return wait_for(
            [this] { return eTaskGetState(static_cast<TaskHandle_t>(rova_thread_get_id(thread_))) == eBlocked; });
    }

  private:
    static int32_t run(void* context) {
        auto* self = static_cast<Worker*>(context);
        self->body_();
        self->done_ = true;
        return 0;
    }
    std::function<void()> body_;
    RovaThread* thread_;
    std::atomic<bool> done_{false};
};

// Runs the loop on the calling (owner) thread for `ms`, whatever else
// happens in it.
inline void run_loop_for(RovaEventLoop* loop, uint32_t ms) {
    RovaEventLoopTimer* stopper = rova_event_loop_timer_alloc(
        loop, [](void* context) { rova_event_loop_stop(static_cast<RovaEventLoop*>(context)); },
        RovaEventLoopTimerTypeOnce, loop);
    rova_event_loop_timer_start(stopper, ms);
    rova_event_loop_run(loop);
    rova_event_loop_timer_free(stopper);
}

// Runs `body` and ends the process when it has not returned within the
// limit: a call that waits for its own thread would hang the run instead.
inline void returns_within(uint32_t limit_ms, const char* what, const std::function<void()>& body) {
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if(!returned.wait_for(lock, std::chrono::milliseconds(limit_ms), [&] { return done; })) {
            fprintf(stderr, "%s did not return within %u ms\n", what, unsigned(limit_ms));
            _exit(1);
        }
    });
    body();
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    returned.notify_one();
    watchdog.join();
}
