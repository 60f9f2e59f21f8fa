// A shell session over a pipe: banner and prompt, running commands under the
// rules of their flags, built-ins, notifications and the end of a session.
#include "cli/testing/shell_harness.h"

#include <atomic>
#include <string>

namespace {

// Prints its arguments in brackets and the name of the thread it runs on.
void command_show(PipeSide*, RovaString* args, void*) {
    // The shell names a command's thread after the command, so this output shows where it ran:
    // `show` or `unsafe` on a thread of its own, `CliShell` on the shell's.
    printf("[%s] on %s", rova_string_get_cstr(args), rova_thread_get_name(rova_thread_get_current_id()));
}

void command_pipe_only(PipeSide* pipe, RovaString*, void*) {
    // Not attached: printf would go to the log, the pipe must be used.
    const char text[] = "through the pipe";
    pipe_send(pipe, text, sizeof(text) - 1);
}

void command_read_line(PipeSide*, RovaString*, void*) {
    std::string got;
    int c;
    // Ends on CR or on a negative result, so the end of input cannot keep the command in this
    // loop.
    while((c = getchar()) >= 0 && c != '\r')
        got.push_back(char(c));
    printf("read <%s>", got.c_str());
}

// Globals, because the commands are registered with a null context; atomic, because the test
// thread and the command threads both touch them.
std::atomic<bool> hold_release{false};
std::atomic<int> hold_runs{0};

void command_hold(PipeSide*, RovaString*, void*) {
    hold_runs++;
    printf("holding\r\n");
    // Without the flush the text could stay in the output buffer while the command waits, and the
    // test would not see that it started.
    fflush(stdout);
    wait_for([] { return hold_release.load(); });
}

void command_shadowed(PipeSide*, RovaString*, void*) {
    printf("given registry's help");
}

class CliShellSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        registry = cli_registry_alloc();
        cli_registry_add_command(registry, "show", CliCommandFlagDefault, command_show, nullptr);
        cli_registry_add_command(registry, "pipeonly", CliCommandFlagDontAttachStdio, command_pipe_only, nullptr);
        cli_registry_add_command(registry, "readline", CliCommandFlagDefault, command_read_line, nullptr);
        cli_registry_add_command(registry, "hold", CliCommandFlagExclusive, command_hold, nullptr);
        cli_registry_add_command(registry, "unsafe", CliCommandFlagParallelUnsafe, command_show, nullptr);
        cli_registry_add_command(registry, "inshell", CliCommandFlagUseShellThread, command_show, nullptr);
    }
    void TearDown() override {
        cli_registry_free(registry);
    }

    // A member, so it is in place before a test body makes a harness and outlives it; without it
    // fake_lock grants every request.
    FakeLoader loader;
    CliRegistry* registry = nullptr;
};

TEST_F(CliShellSessionTest, BannerPromptAndCommandOutput) {
    ShellHarness shell(registry);
    shell.wait_ready();
    shell.expect_exchange("show\r", "show\r\n[] on show\r\n>: ");
    // Only the first space separates the name from the arguments.
    shell.expect_exchange("show  two words\r", "show  two words\r\n[ two words] on show\r\n>: ");
    shell.expect_exchange("inshell x\r", "inshell x\r\n[x] on CliShell\r\n>: ");
    shell.expect_exchange("nope arg\r", "nope arg\r\n\033[31mcould not find command `nope`, try `help`\033[0m\r\n>: ");
}

TEST_F(CliShellSessionTest, ALineEndsWithCrCrLfOrABareLf) {
    ShellHarness shell(registry);
    shell.wait_ready();
    shell.expect_exchange("show a\n", "show a\r\n[a] on show\r\n>: ");
    // The LF of a CR LF ends no second, empty line: no prompt of its own
    // comes before the next command's echo.
    shell.expect_exchange("show b\r\n", "show b\r\n[b] on show\r\n>: ");
    // expect_exchange compares everything received so far, so a late stray prompt from the LF
    // above would show up in front of this echo.
    shell.expect_exchange("show c\n", "show c\r\n[c] on show\r\n>: ");
    // Two bare LFs are two lines: the empty one prompts again.
    shell.expect_exchange("\n", "\r\n>: ");
    shell.expect_exchange("inshell d\n", "inshell d\r\n[d] on CliShell\r\n>: ");
}

TEST_F(CliShellSessionTest, CommandThreadOwnsTheTerminalWhileItRuns) {
    ShellHarness shell(registry);
    shell.wait_ready();
    shell.type("readline\r");
    // Waiting for the echo makes sure the editor has accepted the line before more bytes are
    // typed. The command does not echo what it reads, so only its own output is expected next.
    shell.wait_for_text("readline\r\n");
    // These bytes go to the command, not to the line editor.
    shell.expect_exchange("abc\r", "read <abc>\r\n>: ");
    shell.expect_exchange("pipeonly\r", "pipeonly\r\nthrough the pipe\r\n>: ");
}

TEST_F(CliShellSessionTest, PromptTextIsShownBeforeTheMarker) {
    ShellHarness shell(registry, "matter");
    // wait_ready does the checking: it waits for the banner followed by `matter>: `. The exchange
    // then shows that nothing else trails the prompt.
    shell.wait_ready();
    shell.expect_exchange("x", "x");
}

TEST_F(CliShellSessionTest, GivenRegistryShadowsBuiltInsAndHelpListsBoth) {
    CliRegistry* own = cli_registry_alloc();
    cli_registry_add_command(own, "alpha", CliCommandFlagDefault, command_show, nullptr);
    {
        // The inner scope ends the shell before its registry is freed below.
        ShellHarness shell(own);
        shell.wait_ready();
        shell.type("help\r");
        std::string help = shell.wait_for_text("\r\n>: ");
        // Names are padded to a 30-character column. Searching with the padding also keeps `help`
        // from matching the echoed command line at the front.
        size_t alpha = help.find("alpha                         ");
        size_t builtin_help = help.find("help                          ");
        size_t question = help.find("?                             ");
        size_t exit = help.find("exit                          ");
        EXPECT_EQ(help.rfind("help\r\nAvailable commands:\r\n\033[32m", 0), 0u) << ShellHarness::escaped(help);
        ASSERT_NE(alpha, std::string::npos);
        ASSERT_NE(builtin_help, std::string::npos);
        EXPECT_LT(alpha, builtin_help);
        EXPECT_LT(alpha, question);
        EXPECT_LT(alpha, exit);
        // Three names a row: the fourth name starts a new line.
        EXPECT_NE(help.find("\r\n", alpha + 3 * 30 - 1), std::string::npos);

        // Added while the shell runs: the name is looked up when a line is run, and the given
        // registry goes before the built-ins.
        cli_registry_add_command(own, "help", CliCommandFlagDefault, command_shadowed, nullptr);
        shell.expect_exchange("help\r", "help\r\ngiven registry's help\r\n>: ");
    }
    cli_registry_free(own);
}

TEST_F(CliShellSessionTest, ExitAndCtrlDEndTheShell) {
    {
        ShellHarness shell(registry);
        shell.wait_ready();
        shell.type("exit\r");
        // The shell is joined first, so received() then holds all it wrote after the prompt that
        // wait_ready consumed.
        EXPECT_TRUE(shell.wait_ended());
        EXPECT_EQ(shell.received(), "exit\r\n"); // no new prompt
    }
    {
        ShellHarness shell(registry);
        shell.wait_ready();
        shell.type("\x04");
        EXPECT_TRUE(shell.wait_ended());
        EXPECT_EQ(shell.received(), "^D");
    }
}

TEST_F(CliShellSessionTest, BrokenPipeEndsTheShellAfterItsBytes) {
    {
        // Not started yet, so that the terminal side is closed before the shell's first look at
        // the pipe.
        ShellHarness shell(registry, nullptr, false);
        pipe_close(shell.terminal());
        shell.start();
        EXPECT_TRUE(shell.wait_ended());
        EXPECT_EQ(shell.received(), ""); // not even the banner
    }
    {
        ShellHarness shell(registry);
        shell.wait_ready();
        shell.type("show last\r");
        pipe_close(shell.terminal());
        EXPECT_TRUE(shell.wait_ended());
        EXPECT_EQ(shell.received().find("show last\r\n[last] on show"), 0u);
    }
}

TEST_F(CliShellSessionTest, NotificationPrintsAboveTheHalfTypedLine) {
    ShellHarness shell(registry);
    shell.wait_ready();
    shell.expect_exchange("ab", "ab");
    // Cursor left: it now stands on the `b`, one column before the end of the line.
    shell.expect_exchange("\033[D", "\033[1D");
    Worker notifier([&] { cli_shell_notification_print(shell.shell(), "first\r\nsecond"); });
    ASSERT_TRUE(notifier.wait_finished());
    // The line break splits the text into two prefixed lines, then prompt and input are drawn
    // again. The cursor goes back to column 5, counting from 1: three characters of `>: `, then
    // `a`, then the `b` it stood on.
    EXPECT_EQ(ShellHarness::escaped(shell.received()),
              ShellHarness::escaped("\033[1G"
                                    "\033[96m[notification]\033[0m first\033[0m\033[0K\r\n"
                                    "\033[96m[notification]\033[0m second\033[0m\033[0K\r\n"
                                    "\033[1G>: ab\033[0K\033[5G"));
}

TEST_F(CliShellSessionTest, ExclusiveCommandRunsOnceAcrossShells) {
    hold_release = false;
    hold_runs = 0;
    ShellHarness first(registry);
    ShellHarness second(registry);
    first.wait_ready();
    second.wait_ready();

    first.type("hold\r");
    // The first shell must be inside the command before the second tries, or the second could get
    // the run instead.
    first.wait_for_text("holding\r\n");
    second.expect_exchange("hold\r", "hold\r\n\033[31mcommand `hold` can only be run once, try closing other "
                                     "instances of the CLI shell\033[0m\r\n>: ");
    hold_release = true;
    // The prompt comes back after the command has ended, so the second shell's next try is no
    // longer refused.
    first.wait_for_text("\r\n>: ");
    second.type("hold\r");
    second.wait_for_text("holding\r\n\r\n>: ");
    // The first shell's run and the second's later one; the refused try never reached the
    // callback.
    EXPECT_EQ(hold_runs.load(), 2);
}

TEST_F(CliShellSessionTest, ParallelUnsafeCommandNeedsTheLoaderLock) {
    ShellHarness shell(registry);
    shell.wait_ready();
    loader.loader.app_open = true;
    shell.expect_exchange("unsafe\r", "unsafe\r\n\033[31mthis command cannot be run while an application is "
                                      "open\033[0m\r\n>: ");
    loader.loader.app_open = false;
    shell.expect_exchange("unsafe a\r", "unsafe a\r\n[a] on unsafe\r\n>: ");
    // fake_lock counts refusals too: one refused try and one granted.
    EXPECT_EQ(loader.loader.lock_calls.load(), 2);
    EXPECT_FALSE(loader.loader.locked.load()); // never left locked
}

} // namespace
