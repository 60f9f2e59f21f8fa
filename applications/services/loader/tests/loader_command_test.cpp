// The "loader" command: opening an app goes to the open request of whoever
// decides what runs, killing one to the loader; anything else prints the
// usage.
#include "loader_test_support.h"

#include "cli/testing/command_output.h"

#include <optional>
#include <string>

extern "C" void loader_cli_command(PipeSide* pipe, RovaString* args, void* context);

namespace {

// Who decides what runs, as the command sees it: it records the request.
struct OpenRecorder {
    std::mutex mutex;
    bool accept = true;
    int requests = 0;
    std::string name;
    std::optional<std::string> args;
};

bool record_open(void* context, const char* name, const char* args) {
    auto* desktop = static_cast<OpenRecorder*>(context);
    std::lock_guard<std::mutex> lock(desktop->mutex);
    desktop->requests++;
    desktop->name = name;
    desktop->args = args ? std::optional<std::string>(args) : std::nullopt;
    return desktop->accept;
}

constexpr const char* Usage = "Usage:\r\n"
                              "loader <cmd> <args>\r\n"
                              "Cmd list:\r\n"
                              "\topen <Application Name:string>\t - Open application by name\r\n"
                              "\tkill\t - Kill the current application\r\n";

class LoaderCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        loader_set_open_request(test_loader(), record_open, &desktop);
    }
    void TearDown() override {
        loader_set_open_request(test_loader(), nullptr, nullptr);
        loader_test_make_idle();
    }

    // Runs the command on a thread of its own and returns what it printed.
    std::string run(const char* args) {
        return cli_command_output(loader_cli_command, args);
    }

    OpenRecorder desktop;
};

TEST_F(LoaderCommandTest, OpenAsksTheDesktopWithNameAndTrimmedArguments) {
    struct Case {
        const char* args;
        const char* name;
        std::optional<std::string> app_args;
    };
    const Case cases[] = {
        {"open vexa", "vexa", std::nullopt},
        {"open vexa custom", "vexa", "custom"},
        {"open \"Input Test\"  two words \t\r\n", "Input Test", "two words"},
        {"open Clock \t\r\n", "Clock", std::nullopt},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(run(c.args), "");
        std::lock_guard<std::mutex> lock(desktop.mutex);
        EXPECT_EQ(desktop.name, c.name);
        EXPECT_EQ(desktop.args, c.app_args);
    }
}

TEST_F(LoaderCommandTest, OpenReportsMissingNameAndRefusal) {
    EXPECT_EQ(run("open"), "No application provided\r\n");
    EXPECT_EQ(run("open \"unclosed"), "No application provided\r\n");
    EXPECT_EQ(desktop.requests, 0);
    desktop.accept = false;
    EXPECT_EQ(run("open vexa"), "Failed to launch vexa");
    // Nobody deciding what runs (no desktop yet, or none built) refuses too.
    loader_set_open_request(test_loader(), nullptr, nullptr);
    EXPECT_EQ(run("open vexa"), "Failed to launch vexa");
    EXPECT_EQ(desktop.requests, 1);
}

// A settings app's entry takes only the settings menu's descriptor: an
// argument for one is refused before the desktop hears of it.
TEST_F(LoaderCommandTest, OpenRefusesArgumentsForASettingsApp) {
    EXPECT_EQ(run("open alpha foo"), "alpha takes no arguments\r\n");
    EXPECT_EQ(run("open \"Priority App\" foo bar"), "Priority App takes no arguments\r\n");
    EXPECT_EQ(desktop.requests, 0);

    // Without an argument it opens; a system app of the same name further
    // down the tables does not make the settings app take one.
    EXPECT_EQ(run("open alpha \t"), "");
    EXPECT_EQ(run("open alpha_system foo"), "");
    std::lock_guard<std::mutex> lock(desktop.mutex);
    EXPECT_EQ(desktop.requests, 2);
    EXPECT_EQ(desktop.args, "foo");
}

TEST_F(LoaderCommandTest, KillStopsTheRunningAppOrSaysWhyNot) {
    EXPECT_EQ(run("kill"), "No app running\r\n");

    LoaderEventLog log;
    int starts = app_probe.start_count();
    ASSERT_EQ(loader_start(test_loader(), "vexa", nullptr, nullptr), LoaderStatusOk);
    ASSERT_TRUE(wait_for([&] { return app_probe.start_count() > starts; }));
    EXPECT_EQ(run("kill"), "App stopped successfully\r\n");
    ASSERT_TRUE(log.wait_stopped());

    starts = app_probe.start_count();
    ASSERT_EQ(loader_start(test_loader(), "stubborn", nullptr, nullptr), LoaderStatusOk);
    ASSERT_TRUE(wait_for([&] { return app_probe.start_count() > starts; }));
    EXPECT_EQ(run("kill"), "Failed to stop: update app to support signals\r\n");
    stubborn_release = true;
    ASSERT_TRUE(log.wait_stopped(2));
}

TEST_F(LoaderCommandTest, AnythingElsePrintsTheUsage) {
    for(const char* args : {"", "help", "opened vexa", " kill"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(run(args), Usage);
    }
    EXPECT_EQ(desktop.requests, 0);
}

} // namespace
