// The "status_lights" command from a shell, over the service on a stand-in
// link: R G B become a StaticColor record, anything else prints the usage,
// and a failed call says so.
#include "status_lights_fake_link.h"

#include "cli/testing/shell_harness.h"

#include <string>
#include <vector>

extern "C" void status_lights_cli_command(PipeSide* pipe, RovaString* args, void* context);

namespace {

constexpr const char* Usage = "Usage:\r\nstatus_lights <0-255> <0-255> <0-255>\r\n";

class StatusLightsCommandTest : public ::testing::Test {
  protected:
    // Runs once for the suite, as all cases share one service and one link. The service frees its
    // admission semaphore just after opening the channel; a command that comes sooner waits for
    // it.
    static void SetUpTestSuite() {
        status_lights_start();
        FakeLink::get().set_state(IntercomStatusOk);
        ASSERT_TRUE(host_wait([] { return FakeLink::get().channel_opened(); }));
    }
    void SetUp() override {
        registry = cli_registry_alloc();
        cli_registry_add_command_ex(registry, "status_lights", CliCommandFlagDefault, status_lights_cli_command,
                                    nullptr, 2048);
    }
    void TearDown() override {
        cli_registry_free(registry);
    }
    std::string run(const std::string& line) {
        return shell_run_line(registry, line);
    }

    FakeLoader loader;
    CliRegistry* registry = nullptr;
};

TEST_F(StatusLightsCommandTest, ColourBecomesAStaticColorRecord) {
    struct Case {
        const char* line;
        Record record; // id, preset, b, g, r, a
    };
    // Three different values in "1 2 3" would show any swap of channels: they go out as 3, 2, 1,
    // followed by the alpha of 255 that the command sets itself.
    const Case cases[] = {
        {"status_lights 255 0 0", {0x00, 0x01, 0x00, 0x00, 0xFF, 0xFF}},
        {"status_lights 1 2 3", {0x00, 0x01, 3, 2, 1, 0xFF}},
        {"status_lights 0 255 0", {0x00, 0x01, 0x00, 0xFF, 0x00, 0xFF}},
    };
    for(const Case& c : cases) {
        // Records pile up across cases because the link outlives them, so only the growth is
        // compared.
        const size_t before = FakeLink::get().records().size();
        EXPECT_EQ(ShellHarness::escaped(run(c.line)), "") << c.line;
        auto records = FakeLink::get().records();
        // The command returns after the service has sent, so no wait is needed here. The assert
        // keeps back() off an empty list.
        ASSERT_EQ(records.size(), before + 1) << c.line;
        EXPECT_EQ(records.back(), c.record) << c.line;
    }
}

TEST_F(StatusLightsCommandTest, BadArgumentsPrintTheUsage) {
    const char* lines[] = {
        "status_lights",         "status_lights 255 0", "status_lights 256 0 0", "status_lights -1 0 0",
        "status_lights 0 0 300", "status_lights a b c", "status_lights 1 2 3 4", "status_lights 1.5 2 3",
    };
    const size_t before = FakeLink::get().records().size();
    for(const char* line : lines)
        EXPECT_EQ(ShellHarness::escaped(run(line)), ShellHarness::escaped(Usage)) << line;
    // All three words are parsed before the service is called, so even "0 0 300", wrong only at
    // its end, sends nothing.
    EXPECT_EQ(FakeLink::get().records().size(), before);
}

// Last in the file: the link does not come back.
TEST_F(StatusLightsCommandTest, FailedCallIsReported) {
    // The failure event is set before the command makes its request. Should both reach the service
    // in one batch, it handles the failure first, so the call finds no channel either way.
    FakeLink::get().set_state(IntercomStatusErrorTimeout);
    EXPECT_EQ(ShellHarness::escaped(run("status_lights 0 0 255")),
              ShellHarness::escaped("Failed to set status lights color\r\n"));
}

} // namespace
