// The loader's lock, the running app's arbitration priority and the custom
// signals relayed to it.
#include "loader_test_support.h"

#include <string>
#include <vector>

namespace {

// Drives the shared loader from the test thread through its lock, priority and signal calls, while
// test apps record what they receive in app_probe. Because loader and probe outlive each test, a
// test that takes the lock has to release it, and TearDown stops whatever app still runs. A
// LoaderEventLog shows which events were published and when an app's end is complete.
class LoaderLockPriorityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        loader = test_loader();
    }
    void TearDown() override {
        loader_test_make_idle();
    }

    // Returns once the app's body has recorded its start. The count is read before loader_start,
    // since the app may record its start before that call returns, and the wait would then never
    // see a rise.
    void start_waiting(const char* name) {
        int starts = app_probe.start_count();
        ASSERT_EQ(loader_start(loader, name, nullptr, nullptr), LoaderStatusOk);
        ASSERT_TRUE(wait_for([&] { return app_probe.start_count() > starts; }));
    }

    Loader* loader = nullptr;
};

TEST_F(LoaderLockPriorityTest, LockedLoaderRefusesStartsAndHasNoApp) {
    LoaderEventLog log;
    ASSERT_TRUE(loader_lock(loader));
    EXPECT_TRUE(loader_is_locked(loader));
    EXPECT_FALSE(loader_lock(loader));

    RovaString* text = rova_string_alloc();
    EXPECT_EQ(loader_start(loader, "vexa", nullptr, text), LoaderStatusErrorAppStarted);
    EXPECT_STREQ(rova_string_get_cstr(text), "Loader is locked, please try again later");
    // The lock is no app: nothing to stop, name, signal or prioritise.
    EXPECT_EQ(loader_stop(loader), LoaderStatusErrorAppNotRunning);
    EXPECT_FALSE(loader_get_application_name(loader, text));
    EXPECT_FALSE(loader_send_signal(loader, RovaSignalCustom, nullptr));
    EXPECT_FALSE(loader_set_priority(loader, 50));
    EXPECT_EQ(loader_get_priority(loader), 0u);
    rova_string_free(text);

    loader_unlock(loader);
    EXPECT_FALSE(loader_is_locked(loader));
    EXPECT_TRUE(log.events().empty());

    start_waiting("vexa");
    EXPECT_FALSE(loader_lock(loader));
    EXPECT_TRUE(loader_is_locked(loader));
    ASSERT_EQ(loader_stop(loader), LoaderStatusOk);
    ASSERT_TRUE(log.wait_stopped());
    // Waiting for the Stopped event first matters here: loader_stop returns once the signal is
    // taken, when the app may still be running and the lock would be refused.
    EXPECT_TRUE(loader_lock(loader));
    loader_unlock(loader);
}

TEST_F(LoaderLockPriorityTest, OnlyTheAppItselfSetsItsPriority) {
    LoaderEventLog log;
    EXPECT_FALSE(loader_set_priority(loader, 5)); // no app

    start_waiting("priority_app");
    {
        std::lock_guard<std::mutex> lock(app_probe.mutex);
        // priority_app sets 101 before it records its start, so its result is already stored when
        // start_waiting returns.
        ASSERT_TRUE(app_probe.own_priority_set.has_value());
        EXPECT_TRUE(*app_probe.own_priority_set);
    }
    EXPECT_EQ(loader_get_priority(loader), 101u);

    // This thread's app id is not the app's.
    size_t before = log.events().size();
    EXPECT_FALSE(loader_set_priority(loader, 7));
    EXPECT_EQ(log.events().size(), before);
    EXPECT_EQ(loader_get_priority(loader), 101u);

    ASSERT_EQ(loader_stop(loader), LoaderStatusOk);
    ASSERT_TRUE(log.wait_stopped());
    // 10 comes with the start, 101 from the app itself and 0 with its end, ahead of Stopped. The
    // refused 5 and 7 leave no event.
    const std::vector<LoaderEvent> expected = {
        {LoaderEventTypeApplicationBeforeLoad, 0}, {LoaderEventTypePriorityChanged, 10},
        {LoaderEventTypePriorityChanged, 101},     {LoaderEventTypePriorityChanged, 0},
        {LoaderEventTypeApplicationStopped, 0},
    };
    EXPECT_EQ(log.events(), expected);
}

TEST_F(LoaderLockPriorityTest, CustomSignalsReachTheAppWithTheirArgument) {
    int marker = 0;
    EXPECT_FALSE(loader_send_signal(loader, RovaSignalCustom + 23, &marker)); // no app

    start_waiting("signal_app");
    EXPECT_TRUE(loader_send_signal(loader, RovaSignalCustom + 23, &marker));
    {
        // The callback ran on the loader thread before loader_send_signal returned, so the values
        // can be read without waiting.
        std::lock_guard<std::mutex> lock(app_probe.mutex);
        EXPECT_EQ(app_probe.signal, uint32_t(RovaSignalCustom + 23));
        EXPECT_EQ(app_probe.signal_arg, &marker);
    }
    // The app's answer comes back as it is.
    EXPECT_FALSE(loader_send_signal(loader, RovaSignalAboutToExit, nullptr));

    // A loop app without a callback of its own only knows RovaSignalExit.
    LoaderEventLog log;
    ASSERT_EQ(loader_stop(loader), LoaderStatusOk);
    ASSERT_TRUE(log.wait_stopped());
    start_waiting("vexa");
    EXPECT_FALSE(loader_send_signal(loader, RovaSignalCustom + 23, &marker));
    ASSERT_EQ(loader_stop(loader), LoaderStatusOk);
    // The same log already holds signal_app's stop, so vexa's is the second.
    ASSERT_TRUE(log.wait_stopped(2));
}

} // namespace
