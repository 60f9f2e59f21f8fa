// Starting apps by name or app id, what they receive, stopping them, and the
// events subscribers see on the way.
#include "loader_test_support.h"

#include "rova/testing/log_capture.h"
#include "rova_hal/rova_hal_power.h"

#include <memory>
#include <string>
#include <vector>

namespace {

class LoaderStartStopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        loader = test_loader();
        error = rova_string_alloc();
    }
    void TearDown() override {
        rova_string_free(error);
        loader_test_make_idle();
    }
    std::string running_name() {
        RovaString* name = rova_string_alloc();
        std::string result = loader_get_application_name(loader, name) ? rova_string_get_cstr(name) : "<none>";
        rova_string_free(name);
        return result;
    }
    // Starts `name`, waits until its body runs, stops it and waits until the
    // loader is idle again.
    void start_and_stop(const char* name, const char* args = nullptr) {
        LoaderEventLog log;
        int starts = app_probe.start_count();
        ASSERT_EQ(loader_start(loader, name, args, error), LoaderStatusOk) << rova_string_get_cstr(error);
        ASSERT_TRUE(wait_for([&] { return app_probe.start_count() > starts; }));
        ASSERT_EQ(loader_stop(loader), LoaderStatusOk);
        ASSERT_TRUE(log.wait_stopped());
    }

    Loader* loader = nullptr;
    RovaString* error = nullptr;
};

TEST_F(LoaderStartStopTest, StartsByAppIdAndByNameAndPublishesEachStep) {
    LogCapture captured;
    LoaderEventLog log;
    int starts = app_probe.start_count();
    ASSERT_EQ(loader_start(loader, "vexa", nullptr, error), LoaderStatusOk);
    EXPECT_STREQ(rova_string_get_cstr(error), "App started");
    ASSERT_TRUE(wait_for([&] { return app_probe.start_count() > starts; }));
    EXPECT_EQ(running_name(), "Vexa");
    {
        std::lock_guard<std::mutex> lock(app_probe.mutex);
        EXPECT_EQ(app_probe.appid, "vexa");
    }
    EXPECT_EQ(loader_get_priority(loader), 10u);

    ASSERT_EQ(loader_stop(loader), LoaderStatusOk);
    ASSERT_TRUE(log.wait_stopped());
    EXPECT_EQ(running_name(), "<none>");
    EXPECT_EQ(loader_get_priority(loader), 0u);
    EXPECT_FALSE(loader_is_locked(loader));
    const std::vector<LoaderEvent> expected = {
        {LoaderEventTypeApplicationBeforeLoad, 0},
        {LoaderEventTypePriorityChanged, 10},
        {LoaderEventTypePriorityChanged, 0},
        {LoaderEventTypeApplicationStopped, 0},
    };
    EXPECT_EQ(log.events(), expected);

    const std::string text = captured.text();
    EXPECT_NE(text.find("[I][Loader] \033[0mStarting Vexa\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[I][Loader] \033[0mApp returned: 7\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[I][Loader] \033[0mApplication stopped. Free heap: "), std::string::npos) << text;

    // The loader is idle again: the next app starts, here by its name.
    start_and_stop("Clock");
    std::lock_guard<std::mutex> lock(app_probe.mutex);
    EXPECT_EQ(app_probe.thread_name, "Clock");
}

TEST_F(LoaderStartStopTest, LookupSearchesSettingsSystemDebugThenMainApps) {
    struct Case {
        const char* requested;
        const char* appid; // of the row that runs
    };
    const Case cases[] = {
        {"alpha", "alpha"},               // a settings app id before a system name
        {"alpha_system", "alpha_system"}, // the system row by its id
        {"Gamma", "gamma"},               // a system name before the same debug name
        {"gamma_debug", "gamma_debug"},
        {"gamma", "gamma"}, // a system id before the same main id
        {"Delta", "gamma"}, // the main row by its name
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        start_and_stop(c.requested);
        std::lock_guard<std::mutex> lock(app_probe.mutex);
        EXPECT_EQ(app_probe.appid, c.appid);
    }
}

TEST_F(LoaderStartStopTest, UnknownNameFailsWithItsTextAndPublishesNothing) {
    LoaderEventLog log;
    LogCapture captured;
    // Matching is exact: no case folding, no prefixes.
    for(const char* name : {"nope", "VEXA", "Vex", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(loader_start(loader, name, nullptr, error), LoaderStatusErrorUnknownApp);
        EXPECT_EQ(std::string(rova_string_get_cstr(error)), "App not found \"" + std::string(name) + "\"");
    }
    EXPECT_EQ(loader_start(loader, "nope", nullptr, nullptr), LoaderStatusErrorUnknownApp);
    EXPECT_TRUE(log.events().empty());
    EXPECT_EQ(running_name(), "<none>");

    const std::string text = captured.text();
    EXPECT_NE(text.find("[E][Loader] \033[0mStatus [3]: App not found \"nope\"\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[E][Loader] \033[0mStatus [3]\r\n"), std::string::npos) << text;
}

TEST_F(LoaderStartStopTest, SecondStartWhileAnAppRunsNamesTheRunningApp) {
    int starts = app_probe.start_count();
    ASSERT_EQ(loader_start(loader, "vexa", nullptr, nullptr), LoaderStatusOk);
    ASSERT_TRUE(wait_for([&] { return app_probe.start_count() > starts; }));
    LoaderEventLog log;
    EXPECT_EQ(loader_start(loader, "Clock", nullptr, error), LoaderStatusErrorAppStarted);
    EXPECT_STREQ(rova_string_get_cstr(error), "Loader is locked, please close the \"Vexa\" first");
    EXPECT_EQ(loader_start(loader, "nope", nullptr, error), LoaderStatusErrorAppStarted);
    EXPECT_TRUE(log.events().empty());
    EXPECT_EQ(running_name(), "Vexa");
}

TEST_F(LoaderStartStopTest, AppGetsItsOwnCopyOfTheArgumentsOrNull) {
    start_and_stop("vexa", "");
    {
        std::lock_guard<std::mutex> lock(app_probe.mutex);
        EXPECT_TRUE(app_probe.context_null);
    }
    start_and_stop("vexa", nullptr);
    {
        std::lock_guard<std::mutex> lock(app_probe.mutex);
        EXPECT_TRUE(app_probe.context_null);
    }

    // The caller's text may change or go as soon as the start returns.
    char args[] = "custom";
    LoaderEventLog log;
    int starts = app_probe.start_count();
    ASSERT_EQ(loader_start(loader, "vexa", args, nullptr), LoaderStatusOk);
    args[0] = 'X';
    ASSERT_TRUE(wait_for([&] { return app_probe.start_count() > starts; }));
    {
        std::lock_guard<std::mutex> lock(app_probe.mutex);
        EXPECT_FALSE(app_probe.context_null);
        EXPECT_EQ(app_probe.context, "custom");
    }
    ASSERT_EQ(loader_stop(loader), LoaderStatusOk);
    ASSERT_TRUE(log.wait_stopped());
}

// Whoever asks, a settings app is never handed a text where its entry
// expects the settings menu's descriptor.
TEST_F(LoaderStartStopTest, SettingsAppStartsWithoutTheArgument) {
    start_and_stop("alpha", "foo");
    std::lock_guard<std::mutex> lock(app_probe.mutex);
    EXPECT_TRUE(app_probe.context_null);
    EXPECT_EQ(app_probe.appid, "alpha");
}

TEST_F(LoaderStartStopTest, StopWithoutAppOrSignalHandler) {
    EXPECT_EQ(loader_stop(loader), LoaderStatusErrorAppNotRunning);

    LoaderEventLog log;
    int starts = app_probe.start_count();
    ASSERT_EQ(loader_start(loader, "stubborn", nullptr, nullptr), LoaderStatusOk);
    ASSERT_TRUE(wait_for([&] { return app_probe.start_count() > starts; }));
    EXPECT_EQ(loader_stop(loader), LoaderStatusErrorNoSignalHandler);
    // Refused: it still runs until it ends by itself.
    EXPECT_EQ(running_name(), "Stubborn");
    EXPECT_EQ(log.count(LoaderEventTypeApplicationStopped), 0u);
    stubborn_release = true;
    ASSERT_TRUE(log.wait_stopped());
    EXPECT_EQ(running_name(), "<none>");
}

TEST_F(LoaderStartStopTest, AppHoldsOffDeepSleepUnlessInsomniaSafe) {
    ASSERT_TRUE(rova_hal_power_sleep_available());
    struct Case {
        const char* name;
        bool sleep_while_running;
    };
    for(const Case& c : {Case{"vexa", false}, Case{"insomnia_safe", true}}) {
        SCOPED_TRACE(c.name);
        LoaderEventLog log;
        int starts = app_probe.start_count();
        ASSERT_EQ(loader_start(loader, c.name, nullptr, nullptr), LoaderStatusOk);
        ASSERT_TRUE(wait_for([&] { return app_probe.start_count() > starts; }));
        EXPECT_EQ(rova_hal_power_sleep_available(), c.sleep_while_running);
        ASSERT_EQ(loader_stop(loader), LoaderStatusOk);
        ASSERT_TRUE(log.wait_stopped());
        EXPECT_TRUE(rova_hal_power_sleep_available());
    }
}

TEST_F(LoaderStartStopTest, ConcurrentStartsLetExactlyOneAppRun) {
    LoaderEventLog log;
    int starts = app_probe.start_count();
    std::atomic<bool> go{false};
    std::atomic<int> answered{0};
    std::atomic<int> ok{0};
    {
        // The workers start together and end only once the app runs, so that
        // no thread is created while another one's host stack is released:
        // the host kernel can deadlock on that.
        std::vector<std::unique_ptr<Worker>> workers;
        for(const char* name : {"vexa", "Clock", "alpha", "Gamma"}) {
            workers.push_back(std::make_unique<Worker>([&, name] {
                wait_for([&] { return go.load(); });
                if(loader_start(test_loader(), name, "x", nullptr) == LoaderStatusOk) ok++;
                answered++;
                wait_for([&] { return app_probe.start_count() > starts; });
            }));
        }
        go = true;
        ASSERT_TRUE(wait_for([&] { return answered.load() == 4; }));
        for(auto& worker : workers)
            ASSERT_TRUE(worker->wait_finished());
    }
    EXPECT_EQ(ok.load(), 1);
    EXPECT_EQ(log.count(LoaderEventTypeApplicationBeforeLoad), 1u);
    ASSERT_EQ(loader_stop(loader), LoaderStatusOk);
    ASSERT_TRUE(log.wait_stopped());
}

} // namespace
