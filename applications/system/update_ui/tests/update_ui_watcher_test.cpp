// The update screens' session watcher with screens of the test's own: a
// session that starts while earlier screens are up closes them first, also
// when it starts while the next screens are still starting.
#include "../update_ui_internal.h"

#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

constexpr int MaxScreens = 4;

// What each UI thread the watcher started saw, in order.
struct Screens {
    std::atomic<int> entered{0};
    // A thread waits here before it looks at what it is to show, so the test
    // can start a session between a spawn and the thread's start.
    RovaSemaphore* may_start[MaxScreens] = {};
    std::mutex lock;
    std::vector<UpdateUiSceneIdx> scenes;
    std::vector<bool> asked_to_end;
    RovaSemaphore* last_exit_request = nullptr;
};

Screens* screens = nullptr;

int32_t test_screens(void* context) {
    auto* startup = static_cast<UpdateUiStartup*>(context);
    const int index = screens->entered++;
    EXPECT_LT(index, MaxScreens);
    if(index >= MaxScreens) return 0;
    EXPECT_EQ(rova_semaphore_acquire(screens->may_start[index], RovaWaitForever), RovaStatusOk);
    UpdateUiSceneIdx scene = UpdateUiSceneIdxsCount;
    RovaSemaphore* exit_request = nullptr;
    update_ui_watcher_take_start(startup, &scene, &exit_request);
    {
        std::lock_guard hold(screens->lock);
        screens->scenes.push_back(scene);
        screens->last_exit_request = exit_request;
    }
    // Up until asked to end; the bound only keeps a broken watcher from
    // hanging the test
    const bool asked = rova_semaphore_acquire(exit_request, 10000) == RovaStatusOk;
    std::lock_guard hold(screens->lock);
    screens->asked_to_end.push_back(asked);
    return 0;
}

void publish(UpdateUiStartup* startup, UpdaterUpdateEvent event, UpdaterUpdateAction action) {
    UpdaterUpdateState state{};
    state.event = event;
    state.action = action;
    update_ui_watcher_on_state(&state, startup);
}

void begin_session(UpdateUiStartup* startup, UpdaterUpdateAction first_action) {
    publish(startup, UpdaterUpdateEventSessionStop, UpdaterUpdateActionNone);
    publish(startup, UpdaterUpdateEventActionBegin, first_action);
}

size_t shown(Screens& seen) {
    std::lock_guard hold(seen.lock);
    return seen.scenes.size();
}

bool ui_running(UpdateUiStartup* startup) {
    rova_check(rova_mutex_acquire(startup->mutex, RovaWaitForever) == RovaStatusOk);
    const bool running = startup->is_ui_running;
    rova_check(rova_mutex_release(startup->mutex) == RovaStatusOk);
    return running;
}

TEST(UpdateUiWatcher, ASessionStartingWhileScreensAreUpClosesThemFirst) {
    Screens seen;
    screens = &seen;
    for(RovaSemaphore*& s : seen.may_start)
        s = rova_semaphore_alloc(1, 0);
    UpdateUiStartup* startup = update_ui_watcher_alloc(test_screens);

    // Session 1 downloads: its screens come up
    rova_semaphore_release(seen.may_start[0]);
    begin_session(startup, UpdaterUpdateActionDownload);
    ASSERT_TRUE(wait_for([&] { return shown(seen) == 1; }));
    // Its later actions start nothing more
    publish(startup, UpdaterUpdateEventActionBegin, UpdaterUpdateActionShaVerification);

    // Session 2 verifies a bundle: the first screens end, the second start
    // and are held before they look at what to show ...
    begin_session(startup, UpdaterUpdateActionShaVerification);
    ASSERT_TRUE(wait_for([&] { return seen.entered.load() == 2; }));
    // ... when session 3 begins, which must end them too
    begin_session(startup, UpdaterUpdateActionDownload);
    rova_semaphore_release(seen.may_start[1]);
    rova_semaphore_release(seen.may_start[2]);
    ASSERT_TRUE(wait_for([&] { return shown(seen) == 3; }));

    // A session whose first action installs an unpacked bundle shows nothing
    begin_session(startup, UpdaterUpdateActionInstallationPrepare);
    {
        std::lock_guard hold(seen.lock);
        EXPECT_EQ(seen.asked_to_end, (std::vector<bool>{true, true}));
        EXPECT_EQ(seen.scenes[0], UpdateUiSceneIdxDownload);
        EXPECT_EQ(seen.scenes[2], UpdateUiSceneIdxDownload);
        rova_semaphore_release(seen.last_exit_request);
    }
    ASSERT_TRUE(wait_for([&] { return !ui_running(startup); }));
    EXPECT_EQ(seen.entered.load(), 3);
    EXPECT_EQ(seen.asked_to_end, (std::vector<bool>{true, true, true}));
    for(RovaSemaphore* s : seen.may_start)
        rova_semaphore_free(s);
    rova_mutex_free(startup->mutex);
    delete startup;
    screens = nullptr;
}

} // namespace
