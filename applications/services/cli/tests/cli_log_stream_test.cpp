// The "log" command streams the log into the shell's pipe from whichever
// thread logs: a terminal that stops reading must not stall those threads.
#include "cli/cli_main.h"
#include "cli/testing/shell_harness.h"

#include <string>
#include <vector>

namespace {

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for(size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

TEST(CliLogStream, FullPipeDropsLinesInsteadOfBlockingTheLoggers) {
    FakeLoader loader;
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command_ex(registry, "log", CliCommandFlagDefault, cli_command_log, nullptr, 2048);
    {
        ShellHarness shell(registry);
        shell.wait_ready();
        shell.type("log\r");
        shell.wait_for_text("Press CTRL+C to stop...\r\n");

        // The terminal reads nothing meanwhile: far more than the pipe holds.
        const std::string filler(60, '-');
        Worker logger([&] {
            for(int i = 0; i < 200; i++)
                ROVA_LOG_I("Flood", "line %03d %s", i, filler.c_str());
        });
        ASSERT_TRUE(logger.wait_finished());

        std::string stalled = shell.received();
        EXPECT_LE(stalled.size(), 1024u);
        EXPECT_NE(stalled.find("line 000 " + filler + "\r\n"), std::string::npos);
        EXPECT_EQ(stalled.find("line 199"), std::string::npos);

        // Room again: a note first, then the next line whole.
        ROVA_LOG_I("Flood", "after the gap");
        std::string resumed = shell.wait_for_text("after the gap\r\n");
        EXPECT_EQ(count(resumed, "[log lines dropped]"), 1u) << ShellHarness::escaped(resumed);
        EXPECT_NE(resumed.find("\033[0m[log lines dropped]\r\n"), std::string::npos);
        // Every streamed line is a whole log line or the note; a line cut
        // short is followed by the note at once.
        std::string all = stalled + resumed;
        const std::string note = "\033[0m[log lines dropped]";
        std::vector<std::string> lines;
        for(size_t start = 0, end; (end = all.find("\r\n", start)) != std::string::npos; start = end + 2) {
            lines.push_back(all.substr(start, end - start));
        }
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find("[I][Flood] \033[0mafter the gap"), std::string::npos);
        lines.pop_back();
        for(size_t i = 0; i < lines.size(); i++) {
            const std::string& line = lines[i];
            bool whole = line.find("[I][Flood] \033[0mline ") != std::string::npos && line.size() > filler.size() &&
                         line.substr(line.size() - filler.size()) == filler;
            bool cut =
                !whole && line.find("[Flood]") != std::string::npos && i + 1 < lines.size() && lines[i + 1] == note;
            EXPECT_TRUE(whole || cut || line == note) << ShellHarness::escaped(line);
        }

        shell.type("\x03");
        shell.wait_for_text("\r\n>: ");
    }
    cli_registry_free(registry);
}

} // namespace
