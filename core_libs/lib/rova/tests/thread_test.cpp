// Threads: life cycle, configuration rules, standard streams, flags and
// allocation tracing.
#include "rova/testing/log_capture.h"

#include "rova/rova.h"

#include "FreeRTOS.h"
#include "freertos/port_host.h"
#include "timers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <utility>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The Stopped callback runs on the scrubbing thread and may still be running
// when a join sees the state: the log is read only once it has all entries.
struct StateLog {
    // Guards both vectors. The callback fills them from the starting thread, the thread itself and
    // Init, while the test body may be reading them.
    std::mutex mutex;
    std::vector<RovaThreadState> states;
    // Grows in step with states: entry i names the thread that was current when states[i] was
    // recorded.
    std::vector<std::string> threads;

    // Call this after settled() has seen the previous run's last entry, otherwise a late Stopped
    // would be counted in the next run.
    void clear() {
        std::lock_guard lock(mutex);
        states.clear();
        threads.clear();
    }
    // Polls up to 2000 times with a 1 ms sleep, so about two seconds at least. On a timeout it
    // returns what has arrived, and the caller's comparison fails instead of hanging. The result
    // is a copy, so it can be read without the lock.
    std::pair<std::vector<RovaThreadState>, std::vector<std::string>> settled(size_t count) {
        for(int i = 0; i < 2000; i++) {
            {
                // The inner scope releases the lock before the sleep. Held across it, the lock
                // would keep the callback from adding the very entry awaited here.
                std::lock_guard lock(mutex);
                if(states.size() >= count) return {states, threads};
            }
            rova_delay_ms(1);
        }
        std::lock_guard lock(mutex);
        return {states, threads};
    }
};

void record_state(RovaThread*, RovaThreadState state, void* context) {
    auto* log = static_cast<StateLog*>(context);
    // Takes the name of the current thread, not of the thread whose state changed, because the
    // test checks where the callback runs.
    const char* name = rova_thread_get_name(rova_thread_get_current_id());
    std::lock_guard lock(log->mutex);
    log->states.push_back(state);
    // The name may be null, and a std::string must not be built from a null pointer.
    log->threads.push_back(name ? name : "");
}

// Runs `body` on a thread of its own and waits for it.
template <typename Body> int32_t run_in_thread(const char* name, Body body) {
    // The thread body below is a plain function pointer and cannot capture, so it reaches the
    // callable through this static. There is one per Body type, which means two overlapping calls
    // with the same type would overwrite each other.
    static Body* current;
    current = &body;
    RovaThread* thread = rova_thread_alloc_ex(
        name, 4096, [](void*) -> int32_t { return (*current)(); }, nullptr);
    rova_thread_start(thread);
    // The join comes before the return code is read, and it also keeps `body`, a local of this
    // call, alive for as long as the thread uses it.
    rova_thread_join(thread);
    int32_t result = rova_thread_get_return_code(thread);
    rova_thread_free(thread);
    return result;
}

} // namespace

TEST(Thread, LifeCycleStatesRunOnTheirThreads) {
    StateLog log;
    RovaThread* thread = rova_thread_alloc_ex(
        "Worker", 2048, [](void*) -> int32_t { return 42; }, nullptr);
    // Callback and context are both in place before the start, so the Starting change is recorded
    // too.
    rova_thread_set_state_callback(thread, record_state);
    rova_thread_set_state_context(thread, &log);
    EXPECT_EQ(rova_thread_get_state(thread), RovaThreadStateStopped);
    rova_thread_start(thread);
    EXPECT_TRUE(rova_thread_join(thread));
    EXPECT_EQ(rova_thread_get_return_code(thread), 42);

    std::vector<RovaThreadState> expected = {RovaThreadStateStarting, RovaThreadStateRunning, RovaThreadStateStopping,
                                             RovaThreadStateStopped};
    auto [states, threads] = log.settled(4);
    EXPECT_EQ(states, expected);
    // Starting is reported by the caller of start, Running and Stopping by the thread itself, and
    // Stopped by Init, which cleans up after it.
    std::vector<std::string> where = {"TestRunner", "Worker", "Worker", "Init"};
    EXPECT_EQ(threads, where);

    // A stopped thread can run again.
    log.clear();
    rova_thread_start(thread);
    rova_thread_join(thread);
    // Waiting for the fourth entry also protects the log: it lives on this stack, and the Stopped
    // callback may still be writing to it after the join.
    EXPECT_EQ(log.settled(4).first.size(), 4u);
    rova_thread_free(thread);
}

TEST(Thread, IdentityAndAppIds) {
    EXPECT_EQ(run_in_thread("Named",
                            [] {
                                // The checks run on the new thread and come back as its return
                                // code, 0 when the object, the id and the name all agree.
                                RovaThreadId self = rova_thread_get_current_id();
                                bool ok = rova_thread_get_current() != nullptr &&
                                          rova_thread_get_id(rova_thread_get_current()) == self &&
                                          std::string(rova_thread_get_name(self)) == "Named";
                                return ok ? 0 : 1;
                            }),
              0);

    EXPECT_STREQ(rova_thread_get_appid(nullptr), "system");
    EXPECT_EQ(rova_thread_get_name(nullptr), nullptr);
    // Until the matching exit the port treats this code as an interrupt handler. The current id
    // then stands for no thread: no name, the app id "system" and a stack space of 0.
    vPortHostEnterInterrupt(16 + 1);
    EXPECT_EQ(rova_thread_get_name(rova_thread_get_current_id()), nullptr);
    EXPECT_STREQ(rova_thread_get_appid(rova_thread_get_current_id()), "system");
    EXPECT_EQ(rova_thread_get_stack_space(rova_thread_get_current_id()), 0u);
    vPortHostExitInterrupt();
    // The same call outside the interrupt must find the real stack again, which shows that the 0
    // above came from the interrupt state.
    EXPECT_GT(rova_thread_get_stack_space(rova_thread_get_current_id()), 0u);
}

TEST(Thread, AppIdComesFromTheCreator) {
    // The test runner's own app id was given before the scheduler started.
    EXPECT_STREQ(rova_thread_get_appid(rova_thread_get_current_id()), "driver");

    // A kernel task without a thread object (the timer task) makes "unknown".
    static std::atomic<RovaThread*> made{nullptr};
    // Queues the allocation to run on the timer task. `made` is static because the function passed
    // here cannot capture.
    xTimerPendFunctionCall([](void*, uint32_t) { made = rova_thread_alloc(); }, nullptr, 0, portMAX_DELAY);
    // The call above returns before the function has necessarily run. Sleeping a tick at a time,
    // instead of spinning, gives the timer task room to run.
    while(!made.load())
        rova_delay_tick(1);
    RovaThread* orphan = made.load();
    // A thread from the plain alloc has no callback or stack size yet. Both must be set before the
    // start, which MisuseStops expects to be refused otherwise.
    rova_thread_set_callback(orphan, [](void*) -> int32_t {
        return std::string(rova_thread_get_appid(rova_thread_get_current_id())) == "unknown" ? 0 : 1;
    });
    rova_thread_set_stack_size(orphan, 2048);
    rova_thread_start(orphan);
    rova_thread_join(orphan);
    EXPECT_EQ(rova_thread_get_return_code(orphan), 0);
    rova_thread_free(orphan);

    // One allocated by a thread with an app id gets a copy of it; a set one
    // replaces it.
    EXPECT_EQ(run_in_thread(
                  "Child",
                  [] { return std::string(rova_thread_get_appid(rova_thread_get_current_id())) == "driver" ? 0 : 1; }),
              0);
    RovaThread* custom = rova_thread_alloc_ex(
        "Custom", 2048,
        [](void*) -> int32_t {
            return std::string(rova_thread_get_appid(rova_thread_get_current_id())) == "custom" ? 0 : 1;
        },
        nullptr);
    // Replaces the "driver" copied at allocation, and does so before the start so that the body
    // sees the new id from its first line.
    rova_thread_set_appid(custom, "custom");
    rova_thread_start(custom);
    rova_thread_join(custom);
    EXPECT_EQ(rova_thread_get_return_code(custom), 0);
    rova_thread_free(custom);
}

TEST(ThreadDeathTest, StackSizesOutsideTheRulesAreRefused) {
    RovaThread* thread = rova_thread_alloc();
    // The largest size accepted: 262140 is 65535 words of 4 bytes. A size may also be set again
    // before the thread starts.
    rova_thread_set_stack_size(thread, 262140);
    rova_thread_set_stack_size(thread, 1024);
    rova_thread_free(thread);
    // Zero, a size that is no multiple of 4 (1026 = 4 * 256 + 2), and 262144, one word above the
    // limit. Each death runs in a child process, so the loop goes on.
    for(size_t bad : {size_t(0), size_t(1026), size_t(262144)}) {
        EXPECT_DEATH(
            {
                RovaThread* t = rova_thread_alloc();
                rova_thread_set_stack_size(t, bad);
            },
            "rova_check failed");
    }
}

TEST(ThreadDeathTest, MisuseStops) {
    // The id is valid and the value is null, so it is slot 1 itself that must be refused.
    EXPECT_DEATH(rova_thread_local_storage_pointer_set(rova_thread_get_current_id(), 1, nullptr), "rova_check failed");
    EXPECT_DEATH(rova_thread_start(rova_thread_alloc()), "rova_check failed");
    // A thread that joined itself would wait for its own end, so this must stop at once instead of
    // hanging.
    EXPECT_DEATH(rova_thread_join(rova_thread_get_current()), "rova_check failed");
    EXPECT_DEATH(rova_thread_set_priority(rova_thread_alloc(), RovaThreadPriority(32)), "rova_check failed");
    // Freeing a thread whose task is not deleted yet.
    EXPECT_DEATH(
        {
            RovaThread* thread = rova_thread_alloc_ex(
                "Stopping", 2048, [](void*) -> int32_t { return 0; }, nullptr);
            rova_thread_set_state_callback(thread, [](RovaThread* t, RovaThreadState state, void*) {
                // The Stopping callback runs on the ending thread itself, so its task still exists
                // when the free is tried.
                if(state == RovaThreadStateStopping) rova_thread_free(t);
            });
            rova_thread_start(thread);
            rova_thread_join(thread);
        },
        "rova_check failed");
}

TEST(ThreadDeathTest, AServiceThatReturnsStopsTheSystem) {
    // The service is not joined. The delay keeps the child process alive until the service has
    // returned and the message is out. The pattern is a regular expression, hence the escaped
    // brackets.
    EXPECT_DEATH(
        {
            RovaThread* service = rova_thread_alloc_service(
                "Svc", 2048, [](void*) -> int32_t { return 0; }, nullptr);
            rova_thread_start(service);
            rova_delay_ms(1000);
        },
        "\\[Svc\\] Service threads MUST NOT return");
}

TEST(Thread, SignalsGoToTheCallback) {
    RovaThread* thread = rova_thread_alloc();
    // With no callback installed nobody handles the signal, and the result is false.
    EXPECT_FALSE(rova_thread_signal(thread, RovaSignalExit, nullptr));
    static uint32_t seen;
    rova_thread_set_signal_callback(
        thread,
        [](uint32_t signal, void* arg, void* context) {
            seen = signal;
            // Makes the result depend on the argument: passing &seen matches the context and gives
            // true, passing null gives false. The test can thus tell that the callback's answer
            // reaches the sender.
            return arg == context;
        },
        &seen);
    EXPECT_TRUE(rova_thread_signal(thread, RovaSignalCustom, &seen));
    EXPECT_EQ(seen, uint32_t(RovaSignalCustom));
    EXPECT_FALSE(rova_thread_signal(thread, RovaSignalAboutToExit, nullptr));
    EXPECT_NE(rova_thread_get_signal_callback(thread), nullptr);
    rova_thread_free(thread);
}

TEST(Thread, FlagsWaitAnyAllAndTimeouts) {
    // A timeout of 0 only polls, and a miss is reported as a resource error. A real wait of 5 that
    // runs out gives the timeout error instead.
    EXPECT_EQ(rova_thread_flags_wait(0x1, RovaFlagWaitAny, 0), uint32_t(RovaFlagErrorResource));
    EXPECT_EQ(rova_thread_flags_wait(0x1, RovaFlagWaitAny, 5), uint32_t(RovaFlagErrorTimeout));
    EXPECT_EQ(rova_thread_flags_wait(0x80000000u, RovaFlagWaitAny, 0), uint32_t(RovaFlagErrorParameter));
    EXPECT_EQ(rova_thread_flags_set(nullptr, 1), uint32_t(RovaFlagErrorParameter));

    RovaThreadId self = rova_thread_get_current_id();
    // Setting returns the flags after the change: first 0x1, then 0x1 | 0x4 = 0x5.
    EXPECT_EQ(rova_thread_flags_set(self, 0x1), 0x1u);
    EXPECT_EQ(rova_thread_flags_set(self, 0x4), 0x5u);
    // All of 1 and 2 with only 1 there: not satisfied, and nothing is lost.
    EXPECT_EQ(rova_thread_flags_wait(0x3, RovaFlagWaitAll, 0), uint32_t(RovaFlagErrorResource));
    EXPECT_EQ(rova_thread_flags_wait(0x3, RovaFlagWaitAll, 3), uint32_t(RovaFlagErrorTimeout));
    // The result holds all flags that were set, 0x5, not just the 0x1 asked for. With NoClear both
    // stay set for the next wait.
    EXPECT_EQ(rova_thread_flags_wait(0x1, RovaFlagWaitAny | RovaFlagNoClear, 0), 0x5u);
    // This wait consumes both flags but still returns their value from before the clearing, so the
    // poll after it finds nothing.
    EXPECT_EQ(rova_thread_flags_wait(0x5, RovaFlagWaitAll, 0), 0x5u);
    EXPECT_EQ(rova_thread_flags_wait(0x5, RovaFlagWaitAny, 0), uint32_t(RovaFlagErrorResource));

    // Set from an interrupt while the thread waits for both.
    static RovaThreadId waiter;
    waiter = self;
    // The first sleep lets the test begin its wait. After 0x2 arrives, 0x2 & 0xA is still not 0xA,
    // so the waiter has to go on waiting until 0x8 comes from thread context.
    RovaThread* setter = rova_thread_alloc_ex(
        "Setter", 2048,
        [](void*) -> int32_t {
            rova_delay_ms(2);
            vPortHostEnterInterrupt(16 + 7);
            rova_thread_flags_set(waiter, 0x2);
            vPortHostExitInterrupt();
            rova_delay_ms(2);
            rova_thread_flags_set(waiter, 0x8);
            return 0;
        },
        nullptr);
    rova_thread_start(setter);
    // The mask drops any other flags, since the result may hold more than was asked for.
    EXPECT_EQ(rova_thread_flags_wait(0xA, RovaFlagWaitAll, RovaWaitForever) & 0xA, 0xAu);
    rova_thread_join(setter);
    rova_thread_free(setter);
    vPortHostEnterInterrupt(16 + 7);
    // Waiting is refused in an interrupt even with a timeout of 0.
    EXPECT_EQ(rova_thread_flags_wait(0x1, RovaFlagWaitAny, 0), uint32_t(RovaFlagErrorISR));
    vPortHostExitInterrupt();
}

namespace {

struct Route {
    // One element per callback call, so the tests check how the output was divided and not just
    // its text.
    std::vector<std::string> writes;
};

void route_write(const char* data, size_t size, void* context) {
    static_cast<Route*>(context)->writes.emplace_back(data, size);
}

} // namespace

TEST(ThreadStdout, CollectsLinesAndHandsThemOnAtLineEnds) {
    Route route;
    rova_thread_set_stdout_callback(route_write, &route);
    rova_thread_stdout_write("ab", 2);
    EXPECT_TRUE(route.writes.empty());
    rova_thread_stdout_write("c\n", 2);
    // "ab" has no line end and was held back. The line end in the second write releases it, as a
    // call of its own ahead of "c\n".
    EXPECT_EQ(route.writes, (std::vector<std::string>{"ab", "c\n"}));

    route.writes.clear();
    rova_thread_stdout_write("x\ny", 3);
    // The text is split after the line end: "x\n" goes out at once, while "y" stays buffered until
    // the flush.
    EXPECT_EQ(route.writes, (std::vector<std::string>{"x\n"}));
    EXPECT_EQ(rova_thread_stdout_flush(), 0);
    EXPECT_EQ(route.writes, (std::vector<std::string>{"x\n", "y"}));

    // Changing the route flushes what the old one still owed.
    route.writes.clear();
    rova_thread_stdout_write("z", 1);
    // Besides the flush, this removes the pointer to the local `route` from the test runner's
    // thread, which lives on after this test.
    rova_thread_set_stdout_callback(nullptr, nullptr);
    EXPECT_EQ(route.writes, (std::vector<std::string>{"z"}));
}

TEST(ThreadStdout, WithoutARouteLinesGoRawToTheLog) {
    LogCapture capture;
    EXPECT_EQ(run_in_thread("Printer",
                            [] {
                                // There is no line end, so nothing but the flush at the thread's
                                // end can bring this text out.
                                rova_thread_stdout_write("plain", 5);
                                return 0;
                            }),
              0);
    // Flushed when the thread ended, without a log header.
    EXPECT_EQ(capture.text(), "plain");
}

TEST(ThreadStdin, ReadsFromTheCallback) {
    char buffer[8];
    // Without a callback the read returns 0 bytes.
    EXPECT_EQ(rova_thread_stdin_read(buffer, sizeof(buffer), 0), 0u);
    static uint32_t asked_timeout;
    rova_thread_set_stdin_callback(
        [](char* data, size_t size, uint32_t timeout, void*) -> size_t {
            asked_timeout = timeout;
            // Never copies more than the caller's buffer holds. Here size is 8, so n is 3.
            size_t n = size < 3 ? size : 3;
            memcpy(data, "abc", n);
            return n;
        },
        nullptr);
    EXPECT_EQ(rova_thread_stdin_read(buffer, sizeof(buffer), 77), 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(asked_timeout, 77u);
    // The test runner's thread is shared by the tests, so the callback is taken off again.
    rova_thread_set_stdin_callback(nullptr, nullptr);
}

#if OVRELTA_REPLACE_ALLOCATOR
TEST(ThreadHeapTrace, BalanceIsLoggedAtTheEnd) {
    LogCapture capture;
    // Keeps the leaked block reachable, so that the test can release it once the traced thread is
    // gone.
    static void* kept;
    for(bool leak : {false, true}) {
        RovaThread* thread = rova_thread_alloc_ex(
            leak ? "Leaker" : "Tidy", 4096,
            [](void* leak) -> int32_t {
                // The context serves as a yes or no: non-null means that the block is kept.
                void* block = malloc(100);
                if(leak)
                    kept = block;
                else
                    free(block);
                return 0;
            },
            leak ? &kept : nullptr);
        // Switched on before the start, so that the trace covers the body's allocation.
        rova_thread_enable_heap_trace(thread);
        rova_thread_start(thread);
        rova_thread_join(thread);
        rova_thread_free(thread);
    }
    // Freed on the test's thread after the balance was taken, so it cannot even out the Leaker's
    // count.
    free(kept);
    std::string text = capture.text();
    EXPECT_NE(text.find("[I][RovaThread] \033[0mTidy allocation balance: 0"), std::string::npos) << text;
    // A balance other than zero is logged as an error instead of as information. The amount is
    // left open, and the next check merely rules out 0.
    EXPECT_NE(text.find("[E][RovaThread] \033[0mLeaker allocation balance: "), std::string::npos) << text;
    EXPECT_EQ(text.find("Leaker allocation balance: 0\r"), std::string::npos) << text;
}
#endif
