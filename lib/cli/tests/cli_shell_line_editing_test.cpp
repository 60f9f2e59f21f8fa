// The line editor as a terminal user sees it: echo, cursor movement,
// deletion, history and the skip over runs of characters.
#include "../cli_shell_line.h"
#include "cli/testing/shell_harness.h"

#include <memory>
#include <string>

namespace {

void command_say(PipeSide*, RovaString* args, void*) {
    printf("said %s", rova_string_get_cstr(args));
}

class CliShellLineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        registry = cli_registry_alloc();
        cli_registry_add_command(registry, "say", CliCommandFlagUseShellThread, command_say, nullptr);
        shell = std::make_unique<ShellHarness>(registry);
        shell->wait_ready();
    }
    void TearDown() override {
        shell.reset();
        cli_registry_free(registry);
    }
    // Enters a line and waits for the next prompt.
    void enter(const std::string& line) {
        shell->type(line + "\r");
        shell->wait_for_text("\r\n>: ");
    }

    FakeLoader loader;
    CliRegistry* registry = nullptr;
    std::unique_ptr<ShellHarness> shell;
};

TEST_F(CliShellLineTest, TypingInsertingAndDeleting) {
    shell->expect_exchange("say", "say");
    shell->expect_exchange("\033[D\033[D", "\033[1D\033[1D");
    // In the middle the character goes in with insert mode around it.
    shell->expect_exchange("X", "\033[4hX\033[4l");
    // Backspace deletes left of the cursor and redraws the rest.
    shell->expect_exchange("\x7f", "\033[1D"
                                   "ay\033[0K\033[2D");
    shell->expect_exchange("\033[F", "\033[7G");
    shell->expect_exchange("\033[H", "\033[4G");
    // At the start only the bell.
    shell->expect_exchange("\x08", "\x07");
    shell->expect_exchange("\033[D", ""); // already at 0: nothing
    shell->expect_exchange("\033[F x\r", "\033[7G x\r\nsaid x\r\n>: ");
}

// A line stops growing at its cap: each further character only rings the
// bell, and the line entered is the capped one.
TEST_F(CliShellLineTest, ALineStopsAtItsLengthCap) {
    const std::string full = "say " + std::string(CLI_SHELL_LINE_LENGTH_MAX - 4, 'x');
    shell->expect_exchange(full, full);
    shell->expect_exchange("yz", "\x07\x07");
    shell->expect_exchange("\033[H", "\033[4G");
    shell->expect_exchange("q", "\x07"); // inserting is refused as well
    shell->type("\r");
    shell->wait_for_text("\r\nsaid " + std::string(CLI_SHELL_LINE_LENGTH_MAX - 4, 'x') + "\r\n>: ");
}

// A key's sequence can sit in the pipe past the Escape pause when the shell
// is slow to read it (here: stuck writing to a terminal that does not read);
// it is still one key, not a lone Escape followed by text. The order is
// forced through the shell's own loop, not timed: while it is stuck on a
// first notification, the Escape comes, then a short and a long
// notification. The loop then reads the Escape, prints the short one (and
// starts the pause), gets stuck on the long one, and only then does the
// rest of the sequence come.
TEST_F(CliShellLineTest, SequenceWaitingInThePipeIsOneKey) {
    shell->expect_exchange("say x", "say x");
    // More than the pipe holds: the shell waits on its output.
    const std::string first(3000, 'b');
    const std::string longer(64 * 1024, 'c');
    auto notify = [this](const std::string& text) {
        return [this, &text] { cli_shell_notification_print(shell->shell(), text.c_str()); };
    };
    Worker first_notifier(notify(first));
    ASSERT_TRUE(wait_for([this] { return shell->unread() >= 1024; }));
    shell->type("\033");
    const std::string brief = "q";
    Worker brief_notifier(notify(brief));
    ASSERT_TRUE(brief_notifier.wait_blocked());
    Worker long_notifier(notify(longer));
    ASSERT_TRUE(long_notifier.wait_blocked());
    shell->wait_for_text(first);
    ASSERT_TRUE(wait_for([this] { return shell->unread() >= 1024; }));
    ASSERT_TRUE(shell->wait_taken());
    shell->type("[D");
    // Well past the pause while the rest of the sequence waits.
    rova_delay_ms(50);
    shell->wait_for_text(longer);
    EXPECT_TRUE(first_notifier.wait_finished());
    EXPECT_TRUE(brief_notifier.wait_finished());
    EXPECT_TRUE(long_notifier.wait_finished());
    shell->type("\r");
    std::string after = shell->wait_for_text("\r\n>: ");
    EXPECT_NE(after.find("\r\nsaid x\r\n"), std::string::npos) << ShellHarness::escaped(after);
}

TEST_F(CliShellLineTest, ControlKeys) {
    shell->expect_exchange("say ab", "say ab");
    // Ctrl+W removes the word left of the cursor.
    shell->expect_exchange("\x17", "\033[8G\033[0K\033[8G");
    shell->expect_exchange("\x0c", "\033[2J\033[3J\033[1;1H>: say \033[8G");
    shell->expect_exchange("\x03", "^C\r\n>: ");
    // The interrupted line is gone.
    shell->expect_exchange("\r", "\r\n>: ");
    // Keys without an action are ignored, as are Alt combinations.
    shell->expect_exchange("\n\x01\033q", "");
    shell->expect_exchange("z", "z");
}

TEST_F(CliShellLineTest, CtrlArrowsSkipRuns) {
    shell->expect_exchange("ab cd", "ab cd");
    shell->expect_exchange("\033[1;5D", "\033[7G"); // 3
    shell->expect_exchange("\033[1;5D", "\033[6G"); // 2
    shell->expect_exchange("\033[1;5D", "\033[4G"); // 0
    shell->expect_exchange("\033[1;5D", "\033[4G"); // stays
    shell->expect_exchange("\033[1;5C", "\033[6G"); // 2
    shell->expect_exchange("\033[1;5C", "\033[7G"); // 3
    shell->expect_exchange("\033[1;5C", "\033[9G"); // 5
}

TEST(CliShellLineSkipRun, Table) {
    struct Case {
        const char* text;
        size_t from;
        CliSkipDirection direction;
        size_t to;
    } cases[] = {
        {"", 0, CliSkipDirectionLeft, 0},        {"", 3, CliSkipDirectionRight, 3},
        {"ab cd", 5, CliSkipDirectionLeft, 3},   {"ab cd", 3, CliSkipDirectionLeft, 2},
        {"ab cd", 2, CliSkipDirectionLeft, 0},   {"ab cd", 0, CliSkipDirectionLeft, 0},
        {"ab cd", 0, CliSkipDirectionRight, 2},  {"ab cd", 5, CliSkipDirectionRight, 5},
        {"a_1--b", 0, CliSkipDirectionRight, 3}, {"a_1--b", 3, CliSkipDirectionRight, 5},
        {"say  x", 5, CliSkipDirectionLeft, 3},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " from " + std::to_string(c.from));
        EXPECT_EQ(cli_shell_line_skip_run(c.text, c.from, c.direction), c.to);
    }
}

TEST_F(CliShellLineTest, HistoryBrowsing) {
    // Up with no earlier line does nothing.
    shell->expect_exchange("\033[A", "");
    enter("say one");
    enter("say two");
    shell->expect_exchange("\033[A", "\033[1G>: say two\033[0K");
    shell->expect_exchange("\033[A", "\033[1G>: say one\033[0K");
    shell->expect_exchange("\033[A", ""); // oldest reached
    shell->expect_exchange("\033[B", "\033[1G>: say two\033[0K");
    shell->expect_exchange("\033[B", "\033[1G>: \033[0K");
    shell->expect_exchange("\033[B", "");

    // Editing a browsed line leaves the history entry as it was.
    shell->expect_exchange("\033[A\033[A", "\033[1G>: say two\033[0K\033[1G>: say one\033[0K");
    shell->expect_exchange("!", "!");
    shell->expect_exchange("\033[A", "\033[1G>: say two\033[0K");
    shell->expect_exchange("\033[A", "\033[1G>: say one\033[0K");
    shell->expect_exchange("\033[B\033[B", "\033[1G>: say two\033[0K\033[1G>: say one!\033[0K");
}

TEST_F(CliShellLineTest, EnteringAKnownLineMovesItToTheFront) {
    enter("say a");
    enter("say b");
    enter("say a");
    shell->expect_exchange("\033[A", "\033[1G>: say a\033[0K");
    shell->expect_exchange("\033[A", "\033[1G>: say b\033[0K");
    shell->expect_exchange("\033[A", ""); // no second copy of "say a"
    // Running a browsed line also moves it to the front.
    shell->type("\r");
    shell->wait_for_text("said b\r\n>: ");
    shell->expect_exchange("\033[A", "\033[1G>: say b\033[0K");
    shell->expect_exchange("\033[A", "\033[1G>: say a\033[0K");
}

TEST_F(CliShellLineTest, HistoryKeepsNineLines) {
    for(int i = 1; i <= 11; i++)
        enter("say " + std::to_string(i));
    for(int i = 0; i < 10; i++) {
        shell->type("\033[A");
        // Stops after nine: the tenth Up prints nothing.
    }
    std::string expected;
    for(int i = 11; i >= 3; i--)
        expected += "\033[1G>: say " + std::to_string(i) + "\033[0K";
    shell->expect_exchange("", expected);
    shell->expect_exchange("\033[B", "\033[1G>: say 4\033[0K");
}

TEST_F(CliShellLineTest, BlankLinesAreNotKept) {
    enter("say x");
    shell->expect_exchange("   \r", "   \r\n>: ");
    shell->expect_exchange("\033[A", "\033[1G>: say x\033[0K");
    shell->expect_exchange("\033[A", "");
}

} // namespace
