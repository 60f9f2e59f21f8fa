// LVGL's OS layer over the core runtime: its thread, its general lock and
// the sync objects between the render thread and the GUI.
#include "lvgl/lv_os.h"
#include "lvgl/lvgl.h"
#include "rova/rova.h"

#include "peripherals/host_power.h"
#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Runs LVGL's OS calls against real runtime threads. Blocking is tested by waiting until a worker
// is seen blocked, checking that it has not got through, then releasing it and waiting for it to
// finish. The remaining cases check the priority mapping of new threads and the misuse that stops
// the system.
TEST(LvglOsSync, SignalBeforeWaitIsKeptOnce) {
    lv_thread_sync_t sync;
    ASSERT_EQ(lv_thread_sync_init(&sync), LV_RESULT_OK);

    // Two signals with nobody waiting count once: the first wait returns at
    // once, the second waits for a new signal.
    EXPECT_EQ(lv_thread_sync_signal(&sync), LV_RESULT_OK);
    EXPECT_EQ(lv_thread_sync_signal(&sync), LV_RESULT_OK);
    EXPECT_EQ(lv_thread_sync_wait(&sync), LV_RESULT_OK);

    std::atomic<bool> woken{false};
    Worker waiter([&] {
        EXPECT_EQ(lv_thread_sync_wait(&sync), LV_RESULT_OK);
        woken = true;
    });
    // Must come before the check of woken, which would otherwise also hold for a worker that had
    // not started yet.
    ASSERT_TRUE(waiter.wait_blocked());
    EXPECT_FALSE(woken);
    EXPECT_EQ(lv_thread_sync_signal(&sync), LV_RESULT_OK);
    EXPECT_TRUE(waiter.wait_finished());
    EXPECT_TRUE(woken);
    EXPECT_EQ(lv_thread_sync_delete(&sync), LV_RESULT_OK);
}

// Filled in by the new thread and read by the test. user_data is not atomic and relies on ran
// being stored after it.
struct ThreadProbe {
    std::atomic<bool> ran{false};
    std::atomic<int> priority{-1};
    void* user_data = nullptr;
};

TEST(LvglOsThread, RunsTheCallbackAtTheMappedPriority) {
    const struct {
        lv_thread_prio_t lvgl;
        RovaThreadPriority runtime;
    } cases[] = {
        {LV_THREAD_PRIO_LOWEST, RovaThreadPriorityLowest},   {LV_THREAD_PRIO_LOW, RovaThreadPriorityLow},
        {LV_THREAD_PRIO_MID, RovaThreadPriorityNormal},      {LV_THREAD_PRIO_HIGH, RovaThreadPriorityHigh},
        {LV_THREAD_PRIO_HIGHEST, RovaThreadPriorityHighest},
    };
    for(const auto& c : cases) {
        ThreadProbe probe;
        lv_thread_t thread{};
        ASSERT_EQ(lv_thread_init(
                      &thread, "swdraw", c.lvgl,
                      [](void* data) {
                          auto* p = static_cast<ThreadProbe*>(data);
                          p->user_data = data;
                          p->priority = rova_thread_get_current_priority();
                          // Set last: once the test sees it, the other two fields are complete.
                          p->ran = true;
                      },
                      4096, &probe),
                  LV_RESULT_OK);
        ASSERT_TRUE(wait_for([&] { return probe.ran.load(); }));
        EXPECT_EQ(probe.priority, c.runtime) << int(c.lvgl);
        EXPECT_EQ(probe.user_data, &probe);
        // The test joins and frees the runtime thread directly, as lv_thread_delete stops the
        // system.
        auto* runtime = static_cast<RovaThread*>(thread.thread);
        // The thread works on thread and probe, both locals of this loop pass, so it must have
        // ended before they go out of scope.
        rova_thread_join(runtime);
        EXPECT_EQ(rova_thread_get_return_code(runtime), 0);
        rova_thread_free(runtime);
    }
}

// LVGL's general lock (the GUI lock) is this layer's mutex: a second thread
// waits while one holds it.
TEST(LvglOsLock, GeneralLockExcludesOtherThreads) {
    // Creates the general lock, so it has to precede lv_lock.
    lv_init();
    lv_lock();
    std::atomic<bool> locked{false};
    Worker other([&] {
        lv_lock();
        locked = true;
        lv_unlock();
    });
    ASSERT_TRUE(other.wait_blocked());
    EXPECT_FALSE(locked);
    lv_unlock();
    EXPECT_TRUE(other.wait_finished());
    EXPECT_TRUE(locked);
    lv_deinit();
}

// EXPECT_EXIT runs its statement in a child process, so the test carries on after each stop.
// Deleting a null thread gives the check's message rather than the crash text, because the pointer
// is tested first.
TEST(LvglOsDeathTest, MisuseStopsTheSystem) {
    lv_thread_t thread{};
    EXPECT_EXIT(lv_thread_delete(&thread), testing::ExitedWithCode(HostExitReset), "RovaOsal: Cannot delete threads");
    EXPECT_EXIT(lv_thread_delete(nullptr), testing::ExitedWithCode(HostExitReset), "rova_check failed");
    EXPECT_EXIT(lv_thread_init(&thread, "x", LV_THREAD_PRIO_MID, nullptr, 1024, nullptr),
                testing::ExitedWithCode(HostExitReset), "rova_check failed");
    EXPECT_EXIT(lv_mutex_lock(nullptr), testing::ExitedWithCode(HostExitReset), "rova_check failed");
    EXPECT_EXIT(lv_thread_sync_wait(nullptr), testing::ExitedWithCode(HostExitReset), "rova_check failed");
}

} // namespace
