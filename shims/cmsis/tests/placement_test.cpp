// Where the simulated core's threads run: the policy over a run of
// windows, a core's busy time, and the move of every thread of the
// process.
#include "cmsis/cmsis_host_placement.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t Window = CMSIS_HOST_PLACEMENT_WINDOW_NS;
constexpr CmsisHostPlacement S = CmsisHostPlacementSpread;
constexpr CmsisHostPlacement P = CmsisHostPlacementPacked;

// A window's CPU time for a share of one core in per mille.
uint64_t cpu_for(uint32_t per_mille) {
    return Window * per_mille / 1000u;
}

// A window: the process's share of one core and, when packed, how busy
// its core was (every program's work, the process's own included), both in
// per mille.
struct Window_ {
    uint32_t cpu;
    uint32_t core;
};

struct PolicyCase {
    const char* name;
    std::vector<Window_> windows;
    std::vector<CmsisHostPlacement> expected;
};

CmsisHostPlacement next(CmsisHostPlacementState& state, Window_ w) {
    return cmsis_host_placement_next(&state, Window, cpu_for(w.cpu), cpu_for(w.core));
}

std::vector<Window_> repeat(Window_ w, size_t count) {
    return std::vector<Window_>(count, w);
}

std::vector<Window_> operator+(std::vector<Window_> a, const std::vector<Window_>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr Window_ Quiet{5, 5};
constexpr Window_ Busy{500, 500};
constexpr Window_ Crowded{100, 400}; // others take 300 per mille of the core

TEST(HostPlacement, PolicyOverRunsOfWindows) {
    const PolicyCase cases[] = {
        {"a quiet second packs, not before", repeat(Quiet, 5), {S, S, S, P, P}},
        {"packed, the process's own work keeps it packed",
         repeat(Quiet, 4) + repeat({1000, 1000}, 3),
         {S, S, S, P, P, P, P}},
        {"a busy process packs after two seconds spread", repeat(Busy, 9), {S, S, S, S, S, S, S, P, P}},
        {"a window that is not quiet breaks a quiet run",
         {Quiet, Quiet, Quiet, {150, 150}, Quiet, Quiet, Quiet},
         {S, S, S, S, S, S, S}},
        {"the quiet bound itself is not quiet", repeat({100, 100}, 5), {S, S, S, S, S}},
        {"two crowded windows in a row spread", repeat(Quiet, 4) + repeat(Crowded, 3), {S, S, S, P, P, S, S}},
        {"one crowded window at a time does not",
         repeat(Quiet, 4) + std::vector<Window_>{Crowded, Quiet, Crowded},
         {S, S, S, P, P, P, P}},
        {"the crowded bound itself is not crowded", repeat(Quiet, 4) + repeat({100, 350}, 3), {S, S, S, P, P, P, P}},
        {"a core busier than it can be is the process's",
         repeat(Quiet, 4) + repeat({900, 100}, 3),
         {S, S, S, P, P, P, P}},
        {"others on a quiet process's core do not count",
         repeat(Quiet, 4) + repeat({5, 600}, 3),
         {S, S, S, P, P, P, P}},
    };
    for(const PolicyCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.windows.size(), c.expected.size());
        CmsisHostPlacementState state{};
        for(size_t i = 0; i < c.windows.size(); i++)
            EXPECT_EQ(next(state, c.windows[i]), c.expected[i]) << "window " << i;
    }
}

// Spread windows until the next try packs, at most `limit`.
size_t windows_until_packed(CmsisHostPlacementState& state, Window_ w, size_t limit = 1000) {
    for(size_t n = 1; n <= limit; n++)
        if(next(state, w) == P) return n;
    return 0;
}

TEST(HostPlacement, EachTryCrowdedOutWaitsTwiceAsLongUntilOneHolds) {
    CmsisHostPlacementState state{};
    ASSERT_EQ(windows_until_packed(state, Quiet), CMSIS_HOST_PLACEMENT_QUIET_WINDOWS);
    const std::vector<size_t> waits = {16, 32, 64, 64};
    for(size_t wait : waits) {
        SCOPED_TRACE(wait);
        ASSERT_EQ(next(state, Crowded), P);
        ASSERT_EQ(next(state, Crowded), S);
        // Quiet or busy, the process waits for its next try.
        EXPECT_EQ(windows_until_packed(state, Quiet), wait);
    }
    // A try that holds long enough forgets the tries before it: crowded
    // out again, it is back after a quiet second.
    for(uint32_t n = 0; n < CMSIS_HOST_PLACEMENT_HELD_WINDOWS; n++)
        ASSERT_EQ(next(state, Busy), P);
    ASSERT_EQ(next(state, Crowded), P);
    ASSERT_EQ(next(state, Crowded), S);
    EXPECT_EQ(windows_until_packed(state, Busy), 16u);
    for(uint32_t n = 0; n < CMSIS_HOST_PLACEMENT_HELD_WINDOWS; n++)
        ASSERT_EQ(next(state, Quiet), P);
    ASSERT_EQ(next(state, Crowded), P);
    ASSERT_EQ(next(state, Crowded), S);
    EXPECT_EQ(windows_until_packed(state, Busy), 16u);
}

TEST(HostPlacement, AWindowOfNoTimeChangesNothing) {
    CmsisHostPlacementState state{};
    state.placement = CmsisHostPlacementPacked;
    state.crowded_windows = 1;
    EXPECT_EQ(cmsis_host_placement_next(&state, 0, 1000, 5000), CmsisHostPlacementPacked);
    EXPECT_EQ(state.crowded_windows, 1u);
}

// The core this thread runs on has worked since the host started, and
// works on while the thread does.
TEST(HostPlacement, ACoresBusyTimeComesFromTheHostsCounters) {
    const int core = sched_getcpu();
    ASSERT_GE(core, 0);
    EXPECT_EQ(cmsis_host_placement_core_busy_ns(-1), -1);
    EXPECT_EQ(cmsis_host_placement_core_busy_ns(CPU_SETSIZE), -1);
    cpu_set_t started;
    CPU_ZERO(&started);
    ASSERT_EQ(sched_getaffinity(0, sizeof(started), &started), 0);
    cpu_set_t here;
    CPU_ZERO(&here);
    CPU_SET(core, &here);
    ASSERT_EQ(sched_setaffinity(0, sizeof(here), &here), 0);
    const int64_t before = cmsis_host_placement_core_busy_ns(core);
    ASSERT_GT(before, 0);
    // Busy for 100 ms: the kernel's tick counts most of it.
    timespec start{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    for(;;) {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        if((now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec) >= 100000000LL) break;
    }
    const int64_t after = cmsis_host_placement_core_busy_ns(core);
    sched_setaffinity(0, sizeof(started), &started);
    EXPECT_GE(after - before, 50000000);
}

cpu_set_t affinity_of(pid_t tid) {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    EXPECT_EQ(sched_getaffinity(tid, sizeof(cores), &cores), 0);
    return cores;
}

// Packed, every thread of the process (one started before, asleep) runs on
// the mover's core alone; spread, each has the process's starting cores
// back. A process started on one core has nothing to move.
TEST(HostPlacement, MovesEveryThreadAndGivesTheStartingCoresBack) {
    const cpu_set_t started = affinity_of(0);
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::atomic<pid_t> other_tid{0};
    std::thread other([&] {
        other_tid = pid_t(syscall(SYS_gettid));
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return done; });
    });
    while(other_tid == 0)
        std::this_thread::yield();

    int core = -1;
    const int moved = cmsis_host_placement_apply(CmsisHostPlacementPacked, &core);
    const cpu_set_t mine = affinity_of(0);
    const cpu_set_t its = affinity_of(other_tid);
    if(CPU_COUNT(&started) == 1) {
        EXPECT_EQ(moved, 0);
        EXPECT_TRUE(CPU_EQUAL(&mine, &started));
        EXPECT_TRUE(CPU_EQUAL(&its, &started));
    } else {
        EXPECT_GE(moved, 2);
        EXPECT_EQ(CPU_COUNT(&mine), 1);
        EXPECT_TRUE(CPU_ISSET(sched_getcpu(), &mine));
        EXPECT_EQ(core, sched_getcpu());
        EXPECT_TRUE(CPU_EQUAL(&its, &mine));

        EXPECT_GE(cmsis_host_placement_apply(CmsisHostPlacementSpread, nullptr), 2);
        const cpu_set_t mine_after = affinity_of(0);
        const cpu_set_t its_after = affinity_of(other_tid);
        EXPECT_TRUE(CPU_EQUAL(&mine_after, &started));
        EXPECT_TRUE(CPU_EQUAL(&its_after, &started));
    }
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    changed.notify_all();
    other.join();
}

// A new program keeps the executing thread's cores: a packed thread that
// resets the device hands the next start every core it was given.
TEST(HostPlacement, BeforeAnExecTheThreadHasTheStartingCoresBack) {
    const cpu_set_t started = affinity_of(0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    cmsis_host_placement_before_exec();
    const cpu_set_t after = affinity_of(0);
    EXPECT_TRUE(CPU_EQUAL(&after, &started));
    sched_setaffinity(0, sizeof(started), &started);
}

} // namespace
