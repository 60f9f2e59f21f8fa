// The main registry made by the start-up hook, the debug-only commands that
// come and go with the Debug flag, and the common commands' output as a user
// of the main shell sees it.
#include "cli/cli_main.h"
#include "rova/core/memmgr_heap.h"
#include "cli/testing/shell_harness.h"

#include "peripherals/host_gpio.h"
#include "rova/testing/log_capture.h"
#include "rova_hal/rova_hal_nvm.h"
#include "rova_hal/rova_hal_resources.h"
#include "version/version.h"

#include <algorithm>
#include <set>
#include <string>

namespace {

// The text with every run of digits written as one "N".
std::string digits_as_n(const std::string& text) {
    // A digit adds an N only if the output does not already end in one, so "12d 05h" becomes "Nd
    // Nh".
    std::string out;
    for(char c : text) {
        bool digit = c >= '0' && c <= '9';
        if(!digit) {
            out += c;
        } else if(out.empty() || out.back() != 'N') {
            out += 'N';
        }
    }
    return out;
}

// Copies the names while the registry is locked, so the result can be compared after the lock is
// released.
std::set<std::string> registered(CliRegistry* registry) {
    std::set<std::string> names;
    cli_registry_lock(registry);
    for(const auto& [name, command] : *cli_registry_get_commands(registry))
        names.insert(name);
    cli_registry_unlock(registry);
    return names;
}

// The hook runs once per process, as at boot.
class CliMainTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // "free" and "top" read the heap's figures; with the sanitizers'
        // allocator nothing may have set the heap up yet.
        vPortFree(pvPortMalloc(1));
        // Cleared before the hook runs, so that the registry starts with the table rows alone.
        rova_hal_nvm_reset_flag(RovaHalNvmFlagDebug);
        cli_on_system_start();
    }
    void SetUp() override {
        registry = static_cast<CliRegistry*>(rova_record_open(RECORD_CLI));
    }
    // The registry outlives each test; clearing the flag and updating takes gpio and otp out
    // again, so the next test starts from the table rows.
    void TearDown() override {
        rova_hal_nvm_reset_flag(RovaHalNvmFlagDebug);
        cli_command_update_debug_mode();
        rova_record_close(RECORD_CLI);
    }
    // Changing the flag alone registers nothing; the update call is what brings the registry in
    // line with it.
    void set_debug(bool on) {
        if(on) {
            rova_hal_nvm_set_flag(RovaHalNvmFlagDebug);
        } else {
            rova_hal_nvm_reset_flag(RovaHalNvmFlagDebug);
        }
        cli_command_update_debug_mode();
    }
    // Runs one line in a fresh main shell; the output up to the next prompt.
    std::string run(const std::string& line) {
        return shell_run_line(registry, line);
    }

    FakeLoader loader;
    CliRegistry* registry = nullptr;
};

TEST_F(CliMainTest, HookRegistersTheTableRows) {
    // Compares the whole set, so an extra command fails as well as a missing one; gpio and otp
    // must be absent while the flag is clear.
    EXPECT_EQ(registered(registry), (std::set<std::string>{"top", "free", "free_blocks", "log", "uptime", "echo"}));
    CliRegistryCommand command{};
    ASSERT_TRUE(cli_registry_get_command(registry, "top", &command));
    EXPECT_EQ(command.stack_depth, 2048u);
    EXPECT_EQ(command.flags, CliCommandFlagDefault);
    EXPECT_EQ(command.context, nullptr);
    EXPECT_EQ(command.execute_callback, cli_command_top);
}

TEST_F(CliMainTest, DebugCommandsFollowTheDebugFlag) {
    set_debug(true);
    CliRegistryCommand command{};
    ASSERT_TRUE(cli_registry_get_command(registry, "gpio", &command));
    // gpio is added without a stack size, so this is the registry's default rather than a value
    // from the table.
    EXPECT_EQ(command.stack_depth, 4096u);
    EXPECT_TRUE(cli_registry_get_command(registry, "otp", &command));
    set_debug(false);
    EXPECT_FALSE(cli_registry_get_command(registry, "otp", &command));
    // After removal the shell treats the name as unknown, so the command body is not reached.
    EXPECT_EQ(run("gpio en_audio 1"), "\033[31mcould not find command `gpio`, try `help`\033[0m");
}

TEST_F(CliMainTest, EchoUptimeFree) {
    // The double space must survive: the arguments arrive as typed, not split and joined again.
    EXPECT_EQ(run("echo two  words"), "two  words\r\n");
    std::string uptime = run("uptime");
    EXPECT_EQ(digits_as_n(uptime), "Uptime: Nd Nh Nm Ns");
    // digits_as_n hides how many digits there were, so the length is compared too; it catches a
    // field that lost its leading zero.
    EXPECT_EQ(uptime.size(), std::string("Uptime: 00d 00h 00m 00s").size()) << uptime;
    EXPECT_EQ(digits_as_n(run("free")), "Free heap size: N\r\nTotal heap size: N\r\nMinimum heap size: N\r\n"
                                        "Maximum heap block: N\r\nPool free: N\r\nMaximum pool block: N\r\n");
}

TEST_F(CliMainTest, TopOnceOrUntilCtrlC) {
    // With 0 the list is printed once and the command ends, without the cursor-home sequence that
    // would overwrite the screen.
    std::string once = run("top 0");
    EXPECT_EQ(once.find("\033[1;1H"), std::string::npos);
    // rfind with position 0 can match only at the very start, which makes this a "starts with"
    // check.
    EXPECT_EQ(once.rfind("Threads: ", 0), 0u) << ShellHarness::escaped(once);
    EXPECT_NE(once.find("AppID             Name                 State       Prio  Stack start  Stack  Stack Min"
                        "    Heap  %CPU\033[0K\r\n"),
              std::string::npos)
        << ShellHarness::escaped(once);
    EXPECT_NE(once.find(" top "), std::string::npos); // its own thread is listed
    // The sequence is four characters long and must be the last output: it clears what is left
    // below the list.
    EXPECT_EQ(once.substr(once.size() - 4), "\033[0J");

    ShellHarness shell(registry);
    shell.wait_ready();
    // An argument that is not a number gives the repeating form, where a frame starts by moving
    // the cursor home.
    shell.type("top soon\r");
    EXPECT_NE(shell.wait_for_text("\033[0J").find("\033[1;1HThreads: "), std::string::npos);
    // Ctrl+C as the terminal sends it; the prompt coming back shows that the command ended and the
    // shell did not.
    shell.type("\x03");
    shell.wait_for_text("\r\n>: ");
}

TEST_F(CliMainTest, LogLevelListAndStreaming) {
    std::string list = run("log ?");
    EXPECT_EQ(list.rfind("<log> — start logging using the current level from the system settings\r\n", 0), 0u);
    EXPECT_NE(list.find("<log trace> — system traces including <log debug> (may impact system performance)\r\n"),
              std::string::npos);
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 7);
    // The help form must return without starting a stream, so the level line that precedes
    // streaming is absent.
    EXPECT_EQ(list.find("Current log level"), std::string::npos);

    // Kept to check below that "log debug" changes the level only while it runs.
    RovaLogLevel before = rova_log_get_level();
    ShellHarness shell(registry);
    shell.wait_ready();
    shell.type("log debug\r");
    EXPECT_NE(shell.wait_for_text("Press CTRL+C to stop...\r\n").find("Current log level: debug\r\n"),
              std::string::npos);
    ROVA_LOG_D("CliTest", "seen at debug");
    shell.wait_for_text("[D][CliTest] \033[0mseen at debug\r\n");
    shell.type("\x03");
    shell.wait_for_text("\r\n>: ");
    EXPECT_EQ(rova_log_get_level(), before);

    // A broken pipe ends it as well, and the shell with it.
    shell.type("log\r");
    shell.wait_for_text("Press CTRL+C to stop...\r\n");
    // Closes the terminal's end, so the command can see neither Ctrl+C nor any other key; it has
    // to notice the break itself.
    pipe_close(shell.terminal());
    EXPECT_TRUE(shell.wait_ended());
}

TEST_F(CliMainTest, GpioSetsANamedPin) {
    set_debug(true);
    EXPECT_EQ(run("gpio en_audio 1"), "Pin en_audio => 1");
    // Reads the host port's output bits, so the test proves that the pin changed and not just that
    // the message was printed.
    EXPECT_TRUE(gpio_audio_en.port->output & gpio_audio_en.pin);
    EXPECT_EQ(run("gpio en_audio 0"), "Pin en_audio => 0");
    EXPECT_FALSE(gpio_audio_en.port->output & gpio_audio_en.pin);
    const std::string usage = "Usage:\r\ngpio <pin_name> <0|1>\t - Set gpio value\r\nPins: en_back_disp, "
                              "en_front_disp, en_audio";
    // A value out of range, a name in the wrong case and missing arguments all end in the same
    // usage text.
    EXPECT_EQ(run("gpio en_audio 2"), usage);
    EXPECT_EQ(run("gpio EN_AUDIO 1"), usage);
    EXPECT_EQ(run("gpio"), usage);
}

TEST_F(CliMainTest, OtpRefusesBadRecordsAndAsksFirst) {
    set_debug(true);
    const std::string program_usage = "Usage:\r\notp program <OTP1/OTP2/OTP3/OTP4> <data>\r\n";
    // Each row stops before the y/n question. "1337020" has an odd digit count, "1337zz01" has bad
    // digits, and 258 digits make 129 bytes for a 128-byte block. "1337" parses to two bytes but
    // is shorter than the header, and "13370101" names block 1 while the command says OTP2.
    struct Case {
        std::string line;
        std::string output;
    } cases[] = {
        {"otp", "Usage:\r\notp <cmd>\r\nCmd list:\r\n\tdump - dump OTP content\r\n\tprogram - program OTP\r\n"},
        {"otp dump OTP9", "Usage:\r\notp dump <OTP1/OTP2/OTP3/OTP4>\r\n"},
        {"otp program OTP2", program_usage},
        {"otp program OTP5 13370201", program_usage},
        {"otp program OTP2 1337020", program_usage},
        {"otp program OTP2 1337zz01", program_usage},
        {"otp program OTP2 " + std::string(258, '0'), program_usage},
        {"otp program OTP2 1337", "Error: Data too short for OTP header (min 4 bytes)\r\n"},
        {"otp program otp2 00000201", "Error: Invalid magic value 0x0000, expected 0x3713\r\n"},
        {"otp program OTP2 13370101", "Error: OTP index mismatch - data contains index 1, but writing to OTP2\r\n"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Both sides are escaped so that a failure shows control characters as readable text.
        EXPECT_EQ(ShellHarness::escaped(run(c.line)), ShellHarness::escaped(c.output));
    }

    // The mixed case checks that the subcommand and the block name both ignore it.
    std::string dump = run("otp DUMP otp3");
    // 128 bytes at two digits each make 256 characters, and the line end adds two.
    ASSERT_EQ(dump.size(), 258u) << dump;
    EXPECT_EQ(dump.find_first_not_of("0123456789abcdef"), 256u) << dump;
    EXPECT_EQ(dump.substr(256), "\r\n");

    ShellHarness shell(registry);
    shell.wait_ready();
    // The bytes are 13 37 for the magic, 02 for the index, 03 for the version and aa bb as
    // payload.
    shell.type("otp program OTP2 13370203aabb\r");
    shell.wait_for_text("OTP header validated: magic=0x3713, index=2, version=3\r\n"
                        "Warning! This operation is irreversible! Are you sure? y/n\r\n");
    // The x must be skipped and the capital N taken as a refusal, so the test never programs the
    // block.
    shell.type("xN");
    EXPECT_EQ(ShellHarness::escaped(shell.wait_for_text("\r\n>: ")), ShellHarness::escaped("\r\nCancelled.\r\n>: "));
}

TEST(CliMainMotd, BannerAndVersion) {
    std::string text;
    // Collects this thread's output in text, which is handed over as the callback's context.
    rova_thread_set_stdout_callback(
        [](const char* data, size_t size, void* context) { static_cast<std::string*>(context)->append(data, size); },
        &text);
    cli_main_motd(nullptr);
    // The callback holds a pointer to the local text, so it is removed before the test ends.
    rova_thread_set_stdout_callback(nullptr, nullptr);
    EXPECT_NE(text.find("\033[38;2;255;130;0m"), std::string::npos);
    EXPECT_NE(text.find("\033[92m> CLI"), std::string::npos);
    // The colour reset must come after the last banner line and ahead of the version line.
    EXPECT_NE(text.find("Run `help` or `?` to list available commands\r\n\r\n\033[0m"), std::string::npos);
    std::string version = std::string("Firmware version: ") + version_get_gitbranch(version_get()) + " " +
                          version_get_version(version_get()) + " (" + version_get_githash(version_get());
    EXPECT_NE(text.find(version), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

} // namespace
