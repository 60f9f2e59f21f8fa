// Where the simulated core's threads run: the policy over a run of
// windows, and the move of every thread of the process.
#include "cmsis/cmsis_host_placement.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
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

struct PolicyCase {
    const char* name;
    std::vector<uint32_t> shares; // per mille of a core, a window each
    std::vector<CmsisHostPlacement> expected;
};

TEST(HostPlacement, PolicyOverRunsOfWindows) {
    const PolicyCase cases[] = {
        {"a quiet second packs, not before", {5, 5, 5, 5, 5}, {S, S, S, P, P}},
        {"one busy window spreads at once", {0, 0, 0, 0, 300, 0}, {S, S, S, P, S, S}},
        {"between the two keeps packed", {0, 0, 0, 0, 150, 240, 0}, {S, S, S, P, P, P, P}},
        {"between the two breaks a quiet run", {0, 0, 0, 150, 0, 0, 0, 0}, {S, S, S, S, S, S, S, P}},
        {"the bounds themselves are neither", {100, 100, 100, 100, 250}, {S, S, S, S, S}},
        {"quiet again packs again", {0, 0, 0, 0, 900, 0, 0, 0, 0}, {S, S, S, P, S, S, S, S, P}},
    };
    for(const PolicyCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.shares.size(), c.expected.size());
        CmsisHostPlacementState state{};
        for(size_t i = 0; i < c.shares.size(); i++)
            EXPECT_EQ(cmsis_host_placement_next(&state, Window, cpu_for(c.shares[i])), c.expected[i]) << "window " << i;
    }
}

TEST(HostPlacement, AWindowOfNoTimeChangesNothing) {
    CmsisHostPlacementState state{CmsisHostPlacementPacked, 4};
    EXPECT_EQ(cmsis_host_placement_next(&state, 0, 1000), CmsisHostPlacementPacked);
    EXPECT_EQ(state.quiet_windows, 4u);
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

    const int moved = cmsis_host_placement_apply(CmsisHostPlacementPacked);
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
        EXPECT_TRUE(CPU_EQUAL(&its, &mine));

        EXPECT_GE(cmsis_host_placement_apply(CmsisHostPlacementSpread), 2);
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
