// The completion popup: candidates for the typed command name, the grid and
// its movement, choosing, and closing on any other key.
#include "../cli_shell_completions.h"
#include "cli/testing/shell_harness.h"

#include <memory>
#include <string>
#include <vector>

namespace {

void command_nothing(PipeSide*, RovaString*, void*) {}

std::string cell(const std::string& name) {
    std::string padded = name;
    padded.resize(30, ' ');
    return padded;
}

std::string reversed(const std::string& name) {
    return "\033[7m" + cell(name) + "\033[0m";
}

class CliShellCompletionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        registry = cli_registry_alloc();
        for(const char* name : {"sa1", "sb2", "sc3", "sd4"})
            cli_registry_add_command(registry, name, CliCommandFlagDefault, command_nothing, nullptr);
        shell = std::make_unique<ShellHarness>(registry);
        shell->wait_ready();
    }
    void TearDown() override {
        shell.reset();
        cli_registry_free(registry);
    }
    // The candidates in the order the popup shows them: the registry's own.
    std::vector<std::string> order() {
        std::vector<std::string> names;
        cli_registry_lock(registry);
        for(const auto& [name, command] : *cli_registry_get_commands(registry))
            names.push_back(name);
        cli_registry_unlock(registry);
        return names;
    }

    FakeLoader loader;
    CliRegistry* registry = nullptr;
    std::unique_ptr<ShellHarness> shell;
};

TEST_F(CliShellCompletionsTest, SingleCandidateIsPutInWithoutPopup) {
    shell->expect_exchange("he\t", "he\033[4Ghelp\033[0K");
    shell->expect_exchange(" x", " x");
}

TEST_F(CliShellCompletionsTest, NothingToCompleteInTheArguments) {
    const std::string none = "\n\r\033[31mno completions\033[0m\033[0J\033[1A";
    shell->expect_exchange("sa1 \t", "sa1 " + none + "\033[8G");
    // Any other key closes the popup first, then reaches the editor.
    shell->expect_exchange("x", "\033[8G\033[0J\033[8Gx");
    // A one-letter command and its arguments: nothing to complete either.
    shell->expect_exchange("\x03", "^C\r\n>: ");
    shell->expect_exchange("h x\t", "h x" + none + "\033[7G");
}

TEST_F(CliShellCompletionsTest, EmptyLineOffersEveryName) {
    shell->type("\t");
    std::string popup = shell->wait_for_text("\033[0J\033[3A\033[4G");
    EXPECT_EQ(popup.rfind("\n\r", 0), 0u);
    for(const char* name : {"sa1", "sb2", "sc3", "sd4", "help", "exit"})
        EXPECT_NE(popup.find(name), std::string::npos) << name;
    EXPECT_NE(popup.find("?" + std::string(29, ' ')), std::string::npos);
    // Esc closes it.
    shell->type("\033");
    shell->wait_for_text("\033[4G\033[0J\033[4G");
}

TEST_F(CliShellCompletionsTest, MovingInTheGridAndChoosing) {
    std::vector<std::string> c = order();
    ASSERT_EQ(c.size(), 4u);
    // Two rows: c0 c1 c2 / c3. The popup opens with c0 chosen.
    shell->expect_exchange("s\t", "s\n\r" + reversed(c[0]) + cell(c[1]) + cell(c[2]) + "\r\n" + cell(c[3]) +
                                      "\033[0J\033[2A\033[5G");
    // Right: c0 drawn plainly, c1 reversed, back to the end of the line.
    shell->expect_exchange("\033[C",
                           "\n\r\033[1G" + cell(c[0]) + "\033[1G\033[31G" + reversed(c[1]) + "\033[1A\033[5G");
    // Down from the last row of a column goes to the next column's top.
    shell->expect_exchange("\033[B",
                           "\n\r\033[31G" + cell(c[1]) + "\033[1G\033[61G" + reversed(c[2]) + "\033[1A\033[5G");
    shell->expect_exchange("\033[B",
                           "\n\r\033[61G" + cell(c[2]) + "\033[1G\033[1G" + reversed(c[0]) + "\033[1A\033[5G");
    // Down into the second row.
    shell->expect_exchange("\033[B",
                           "\n\r\033[1G" + cell(c[0]) + "\033[1G\033[1B\033[1G" + reversed(c[3]) + "\033[2A\033[5G");
    // Left from c3 is c2; Up from the first row goes to the column on the left.
    shell->expect_exchange("\033[D", "\n\r\033[1B\033[1G" + cell(c[3]) + "\033[1A\033[1G\033[61G" + reversed(c[2]) +
                                         "\033[1A\033[5G");
    shell->expect_exchange("\033[A",
                           "\n\r\033[61G" + cell(c[2]) + "\033[1G\033[31G" + reversed(c[1]) + "\033[1A\033[5G");
    // Enter chooses and closes; the line is not run.
    std::string eol = "\033[" + std::to_string(3 + c[1].size() + 1) + "G";
    shell->expect_exchange("\r", "\033[4G" + c[1] + "\033[0K" + eol + "\033[0J" + eol);
    shell->expect_exchange("\r", "\r\n\r\n>: ");
}

TEST_F(CliShellCompletionsTest, CompletingInTheMiddleKeepsTheCursorWhereItBelongs) {
    shell->expect_exchange("h x", "h x");
    shell->expect_exchange("\033[H\033[C", "\033[4G\033[1C");
    // "h" before the cursor becomes "help"; the terminal cursor follows.
    shell->expect_exchange("\t", "\033[4Ghelp x\033[0K\033[8G");
    shell->expect_exchange("!", "\033[4h!\033[4l");
}

TEST_F(CliShellCompletionsTest, CompletionOfABrowsedLineEditsACopy) {
    shell->type("he\t\r");
    shell->wait_for_text("\r\n>: ");
    shell->expect_exchange("\033[A", "\033[1G>: help\033[0K");
    shell->expect_exchange("\033[H", "\033[4G");
    // The browsed entry is completed in a copy; the history keeps its own.
    shell->expect_exchange("\033[F\t", "\033[8G\033[4Ghelp\033[0K");
    shell->expect_exchange("\033[A", "\033[1G>: help\033[0K");
    shell->expect_exchange("\033[A", "");
}

} // namespace
