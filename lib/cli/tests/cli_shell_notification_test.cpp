// Notifications from other threads never hold the notifier for long: not
// while a command runs, not while the terminal stops reading, not after the
// shell has ended; what was queued is printed in order once the shell can.
#include "cli/testing/shell_harness.h"

#include "rova/testing/log_capture.h"

#include <atomic>
#include <string>

namespace {

std::atomic<bool> busy_release{false};

void command_busy(PipeSide*, RovaString*, void*) {
    printf("busy\r\n");
    fflush(stdout);
    wait_for([] { return busy_release.load(); });
}

class CliShellNotificationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        busy_release = false;
        registry = cli_registry_alloc();
        cli_registry_add_command(registry, "busy", CliCommandFlagDefault, command_busy, nullptr);
    }
    void TearDown() override {
        cli_registry_free(registry);
    }

    // True when the notification call came back.
    static bool notify_returns(CliShell* shell, const std::string& text) {
        Worker notifier([shell, text] { cli_shell_notification_print(shell, text.c_str()); });
        return notifier.wait_finished();
    }

    FakeLoader loader;
    CliRegistry* registry = nullptr;
};

TEST_F(CliShellNotificationTest, QueuedWhileACommandRunsAndPrintedAfterIt) {
    LogCapture log;
    ShellHarness shell(registry);
    shell.wait_ready();
    shell.type("busy\r");
    shell.wait_for_text("busy\r\nbusy\r\n");
    for(int i = 1; i <= 4; i++)
        EXPECT_TRUE(notify_returns(shell.shell(), "n" + std::to_string(i)));
    // The queue holds four; a fifth is dropped instead of stopping the system.
    EXPECT_TRUE(notify_returns(shell.shell(), "n5"));
    EXPECT_NE(log.text().find("[W][CliShell] \033[0mNotification dropped, the shell is busy\r\n"), std::string::npos);
    EXPECT_EQ(shell.received(), "");

    busy_release = true;
    shell.wait_for_text("\r\n>: ");
    std::string after = shell.wait_for_text("[notification]\033[0m n4\033[0m\033[0K\r\n\033[1G>: ");
    size_t n1 = after.find(" n1\033[0m");
    size_t n3 = after.find(" n3\033[0m");
    EXPECT_NE(n1, std::string::npos) << ShellHarness::escaped(after);
    EXPECT_LT(n1, n3);
    EXPECT_EQ(after.find(" n5"), std::string::npos);

    // Idle again: the call returns once the text is out.
    EXPECT_TRUE(notify_returns(shell.shell(), "idle"));
    EXPECT_NE(shell.received().find("\033[96m[notification]\033[0m idle\033[0m\033[0K\r\n"), std::string::npos);
}

TEST_F(CliShellNotificationTest, TerminalThatStopsReadingDoesNotHoldTheNotifier) {
    ShellHarness shell(registry);
    shell.wait_ready();
    // More than the pipe holds: the shell waits on its output.
    std::string big(3000, 'b');
    EXPECT_TRUE(notify_returns(shell.shell(), big));
    EXPECT_TRUE(notify_returns(shell.shell(), "second"));
    // Once the terminal reads again, both arrive in order.
    std::string got = shell.wait_for_text(" second\033[0m");
    EXPECT_NE(got.find(big), std::string::npos);
}

TEST_F(CliShellNotificationTest, AfterTheShellEndedTheCallReturns) {
    ShellHarness shell(registry);
    shell.wait_ready();
    shell.type("exit\r");
    ASSERT_TRUE(shell.wait_ended());
    // Freed with the shell, never printed.
    EXPECT_TRUE(notify_returns(shell.shell(), "too late"));
    EXPECT_EQ(shell.received().find("too late"), std::string::npos);
}

} // namespace
