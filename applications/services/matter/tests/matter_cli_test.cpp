// The "matter" sub-shell typed into from a terminal, over the service and
// the simulated node: its banner, each sub-command's answers and usage
// lines, and the notifications of events and switch changes.
#include "matter_test_support.h"

#include "cli/cli_registry.h"
#include "cli/testing/shell_harness.h"

extern "C" void matter_cli_command(PipeSide* pipe, RovaString* args, void* context);

namespace {

using matter_test::MatterWorld;

// Each test gets its own registry holding just the "matter" command. The shells are locals of the
// test bodies, so they are gone before TearDown frees the registry they use.
class MatterCliTest : public testing::Test {
  protected:
    void SetUp() override {
        registry = cli_registry_alloc();
        cli_registry_add_command_ex(registry, "matter", CliCommandFlagDefault, matter_cli_command, nullptr, 2048);
    }
    void TearDown() override {
        cli_registry_free(registry);
    }

    // Types "matter" into the main shell and waits for the sub-shell.
    void enter(ShellHarness& shell) {
        shell.wait_ready();
        shell.type("matter\r");
        std::string banner = shell.wait_for_text("matter>: ");
        EXPECT_NE(banner.find("   ↓  Matter  "), std::string::npos) << ShellHarness::escaped(banner);
        // Expects a switch that has not reported yet, so call this before anything changes its
        // state.
        EXPECT_NE(banner.find("  Switch: \033[33mUNKNOWN\033[0m\r\n"), std::string::npos)
            << ShellHarness::escaped(banner);
    }
    std::string run(ShellHarness& shell, const std::string& line) {
        shell.type(line + "\r");
        std::string out = shell.wait_for_text("\r\nmatter>: ");
        // Cuts off the echoed line with its line break in front and the 11 characters of
        // "\r\nmatter>: " behind. For "switch ON" that is 11 characters at each end, so 22
        // received characters leave an empty answer.
        return out.substr(line.size() + 2, out.size() - line.size() - 2 - 11);
    }

    FakeLoader loader;
    CliRegistry* registry = nullptr;
};

TEST_F(MatterCliTest, SubCommandsAnswerAndNotify) {
    // Declared before the shell, so it is destroyed after it and the service outlives the
    // sub-shell using it.
    MatterWorld world;
    ASSERT_TRUE(world.wait_backend());
    ShellHarness shell(registry);
    enter(shell);

    struct Row {
        const char* line;
        const char* output;
    };
    // The order matters: "cd Production" must list the configuration while nothing is selected,
    // before "cd development" writes the selection file. With no selection, the search from
    // production upward gives the effective type shown.
    const Row usage[] = {
        {"switch", "Usage: switch <state>\r\n  state: on|off\r\n"},
        {"switch maybe", "Usage: switch <state>\r\n  state: on|off\r\n"},
        {"startup sometimes", "Usage: startup <mode>\r\n  mode: off|on|toggle|last\r\n"},
        {"fabrics", "device is not commissioned to any fabric\r\n"},
        {"cd Production",
         "configured CD : (not set)\r\neffective  CD : production\r\n\r\nuse `cd <certificate_name>` to configure "
         "new CD\r\n\r\navailable CDs:\r\n\tproduction:\tfor end users\r\n\tdevelopment:\tfor in-house development "
         "and testing\r\n\tcertification:\tfor performing certification testing\r\n"},
        {"cd development", "Done. Please do a manual hardware reset of both chips.\r\n"},
    };
    for(const Row& row : usage)
        EXPECT_EQ(ShellHarness::escaped(run(shell, row.line)), ShellHarness::escaped(row.output));
    // The command's word "development" is stored under the service's own name "dev", with no
    // newline after it.
    EXPECT_EQ(storage_test::read_file(world.storage().storage(), "/ext/apps_data/matter/cd_selection.txt"), "dev");

    run(shell, "startup TOGGLE");
    // The mode is only queued by the service call, so the prompt can return before the node has
    // it; hence the polling.
    EXPECT_TRUE(wait_for([&] { return world.control("matter status").find("startup=TOGGLE") != std::string::npos; }));

    // The switch changes show as notifications above the prompt.
    EXPECT_EQ(run(shell, "switch ON"), "");
    // The notification arrives separately from the command's answer, so it is awaited before the
    // next command is typed.
    shell.wait_for_text("Switch: \033[32mON\033[0m");

    std::string codes = run(shell, "comm");
    // What the notification's redraw left before the echo is not looked at.
    EXPECT_TRUE(codes.ends_with("comm\r\nManual pairing code : 34970112332\r\nQR code payload     : "
                                "MT:Y.K9042C00KA0648G00\r\nReady to pair for   : 900 seconds\r\n") ||
                codes.ends_with("Manual pairing code : 34970112332\r\nQR code payload     : "
                                "MT:Y.K9042C00KA0648G00\r\nReady to pair for   : 900 seconds\r\n"))
        << ShellHarness::escaped(codes);
    ASSERT_EQ(world.control("matter commission"), "ok");
    // Waiting for the fabric count last makes sure the service has the new number before "fabrics"
    // asks for it.
    shell.wait_for_text("Commissioning status: started");
    shell.wait_for_text("Commissioning status: complete");
    shell.wait_for_text("Fabrics count: 1");
    // Searches within the output instead of comparing all of it, since a notification's redraw may
    // have left text around the answer.
    EXPECT_NE(run(shell, "fabrics").find("device is commissioned to 1 fabrics\r\n"), std::string::npos);

    // Comes after the successful "comm" above, because from here on the node refuses to open the
    // window.
    ASSERT_EQ(world.control("matter provisioned no"), "ok");
    EXPECT_EQ(ShellHarness::escaped(run(shell, "comm")),
              ShellHarness::escaped("\033[31mfailed to enable commissioning\r\n\033[0m"));

    shell.type("exit\r");
    shell.wait_for_text(shell.prompt_text());
}

TEST_F(MatterCliTest, ResetRebootsAboutTwoAndAHalfSecondsLater) {
    MatterWorld world;
    ASSERT_TRUE(world.wait_backend());
    ShellHarness shell(registry);
    enter(shell);
    // Taken before the command is typed, so the measured time also includes typing and answering
    // and cannot come out shorter than the real delay.
    uint32_t before = rova_get_tick();
    EXPECT_EQ(run(shell, "reset"), "Done. Device will reboot shortly.\r\n");
    ASSERT_TRUE(wait_for([&] { return world.power().reboots() == 1; }, 5000));
    // The bound sits a little under two and a half seconds to leave some slack; the wait above
    // sets the upper limit of 5000.
    EXPECT_GE(rova_get_tick() - before, 2400u);
}

} // namespace
