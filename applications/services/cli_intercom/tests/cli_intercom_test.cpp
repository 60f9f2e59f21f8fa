// The tunnel to the co-processor's command line, over the simulated
// co-processor: a session typed into from a shell, the wire's message
// sizes, the ends of a session from either side, a second session refused,
// and a co-processor that floods output while other channels must pass.
// Each case boots the link once, so each runs in a process of its own.
#include "../cli_intercom.h"

#include "control_socket/control_socket.h"
#include "cli/cli_registry.h"
#include "coprocessor/coprocessor.h"
#include "coprocessor/coprocessor_cli.h"
#include "coprocessor/coprocessor_commands.h"
#include "intercom/intercom.h"
#include "cli/testing/shell_harness.h"
#include "rova/testing/log_capture.h"
#include "board/testing/serial_test_support.h"
#include "rova/testing/test_support.h"
#include "version/version.h"

#include <mutex>
#include <thread>
#include <vector>

extern "C" void cli_command_sl_cli(PipeSide* pipe, RovaString* args, void* context);

namespace {

// What the device sent on Cli, message by message, passed on to the
// co-processor's command line.
struct Wire {
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> messages;
    std::vector<std::vector<uint8_t>> copy() {
        std::lock_guard lock(mutex);
        return messages;
    }
};

void tap(Coprocessor& coprocessor, std::span<const uint8_t> record, void* context) {
    auto* wire = static_cast<Wire*>(context);
    {
        std::lock_guard lock(wire->mutex);
        wire->messages.emplace_back(record.begin(), record.end());
    }
    coprocessor_cli_receive(coprocessor, record, nullptr);
}

class CliIntercomTest : public testing::Test {
  protected:
    void SetUp() override {
        serial_board_once();
        rova_log_set_level(RovaLogLevelDebug);
        peer().set_handler(IntercomChannelIdCli, tap, &wire);
        std::string error;
        control_ = board::ControlSocket::open("unix:/tmp/ovrelta-cli-intercom-" + std::to_string(getpid()), error);
        ASSERT_TRUE(control_) << error;
        coprocessor_commands_add(*control_, peer());
        rova_thread_start(rova_thread_alloc_service("IntercomSrv", 2048, intercom_srv, nullptr));
        intercom = static_cast<Intercom*>(rova_record_open(RECORD_INTERCOM));
        start_service_thread("CliIntercomSrv", "cli_intercom", cli_intercom_srv);
        tunnel = static_cast<CliIntercom*>(rova_record_open(RECORD_CLI_INTERCOM));
        // Both sides announce the channel after the link comes up: a session
        // started before would spend the Spawn header's 100 ms waiting for
        // the announcement on a loaded machine. That bound is the tunnel's
        // own, not what these cases are about.
        ASSERT_TRUE(link_log.wait_for_text("OTHER side ready: Cli", 30000)) << link_log.text();
        ASSERT_TRUE(wait_for([&] { return (peer().mcu_ready_channels() & (1u << IntercomChannelIdCli)) != 0; }, 30000));
        registry = cli_registry_alloc();
        cli_registry_add_command_ex(registry, "sl_cli", CliCommandFlagExclusive, cli_command_sl_cli, nullptr, 2048);
    }
    void TearDown() override {
        if(registry) cli_registry_free(registry);
    }
    Coprocessor& peer() {
        return Coprocessor::install();
    }
    std::string control(const std::string& line) {
        return control_->handle_line(line);
    }

    // The co-processor's thread may still tap a last message after a case.
    static inline Wire wire;
    LogCapture link_log;
    FakeLoader loader;
    std::unique_ptr<board::ControlSocket> control_;
    Intercom* intercom = nullptr;
    CliIntercom* tunnel = nullptr;
    CliRegistry* registry = nullptr;
};

TEST_F(CliIntercomTest, SessionRunsTheCoprocessorsCommands) {
    ShellHarness shell(registry);
    shell.wait_ready();
    shell.type("sl_cli\r");
    shell.wait_for_text("SiWG917 command line\r\n917> ");
    shell.type("version\r");
    shell.wait_for_text(std::string("SiWG917 simulated, firmware ") + version_get_githash(version_get()) + "\r\n917> ");
    shell.type("uptime\r");
    shell.wait_for_text(" s\r\n917> ");
    shell.type("help\r");
    std::string help = shell.wait_for_text("917> ");
    EXPECT_NE(help.find("uptime - seconds since the last reset\r\n"), std::string::npos);

    // 100 characters at once leave as 63 and 37.
    shell.type(std::string(100, 'x'));
    ASSERT_TRUE(wait_for([&] { return control("sl-cli status") == "ok session=open typed=120"; }))
        << control("sl-cli status");
    std::vector<size_t> sizes;
    for(const auto& message : wire.copy())
        sizes.push_back(message.size());
    ASSERT_GE(sizes.size(), 3u);
    EXPECT_EQ(wire.copy().front(), std::vector<uint8_t>{0x00});
    EXPECT_EQ(sizes[sizes.size() - 2], 64u);
    EXPECT_EQ(sizes.back(), 38u);
    EXPECT_EQ(wire.copy().back()[0], 0x80 | 37);

    // The co-processor hangs up: "sl_cli" ends, the user's session goes on.
    shell.type("\rexit\r");
    shell.wait_for_text("bye\r\n");
    shell.wait_for_text(shell.prompt_text());
    EXPECT_EQ(control("sl-cli status").rfind("ok session=closed", 0), 0u);
    // The tunnel is free for the next session.
    shell.type("sl_cli\r");
    shell.wait_for_text("917> ");
    shell.type("exit\r");
    shell.wait_for_text("bye\r\n");
    shell.wait_for_text(shell.prompt_text());
}

TEST_F(CliIntercomTest, SecondSessionIsRefusedAndABrokenPipeHangsUp) {
    PipeSideBundle first = pipe_alloc(1024, 1), second = pipe_alloc(1024, 1);
    ASSERT_EQ(cli_intercom_spawn(tunnel, first.bobs_side, false), CliIntercomSpawnStatusOk);
    EXPECT_EQ(cli_intercom_spawn(tunnel, second.bobs_side, false), CliIntercomSpawnStatusChannelTaken);
    ASSERT_TRUE(wait_for([&] { return control("sl-cli status").rfind("ok session=open", 0) == 0; }));

    Worker joiner([&] { cli_intercom_join(tunnel); });
    ASSERT_TRUE(joiner.wait_blocked());
    pipe_close(first.alices_side);
    ASSERT_TRUE(joiner.wait_finished());
    ASSERT_TRUE(wait_for([&] { return control("sl-cli status").rfind("ok session=closed", 0) == 0; }));
    EXPECT_EQ(wire.copy().back(), std::vector<uint8_t>{0x40});
    // Free again for the next one.
    EXPECT_EQ(cli_intercom_spawn(tunnel, second.bobs_side, false), CliIntercomSpawnStatusOk);
}

struct Records {
    std::mutex mutex;
    size_t count = 0;
};

void count_record(const uint8_t*, size_t, void* context) {
    auto* records = static_cast<Records*>(context);
    std::lock_guard lock(records->mutex);
    records->count++;
}

// A flood of output must neither block the receive thread nor starve the
// other channels, whether nobody listens or the terminal does not read.
void flood_while_wifi_passes(Coprocessor& peer, Intercom* intercom) {
    Records wifi;
    intercom_channel_open(intercom, IntercomChannelIdWifiData, count_record, &wifi);
    ASSERT_TRUE(wait_for([&] { return peer.mcu_ready_channels() & (1u << IntercomChannelIdWifiData); }));
    constexpr size_t Frames = 40;
    std::thread flood([&] { EXPECT_TRUE(coprocessor_cli_flood(peer, 63 * 400)); });
    const std::vector<uint8_t> ethernet(60, 0xEE);
    for(size_t i = 0; i < Frames; i++)
        ASSERT_TRUE(peer.send(IntercomChannelIdWifiData, ethernet, 2000));
    flood.join();
    EXPECT_TRUE(wait_for([&] {
        std::lock_guard lock(wifi.mutex);
        return wifi.count == Frames;
    }));
    uint8_t status = 0;
    rova_state_get(intercom_get_state(intercom), &status);
    EXPECT_EQ(status, IntercomStatusOk);
}

TEST_F(CliIntercomTest, FloodWithNoPipeAttachedLeavesTheLinkFree) {
    flood_while_wifi_passes(peer(), intercom);
}

TEST_F(CliIntercomTest, FloodIntoAnUnreadPipeIsDropped) {
    LogCapture log;
    PipeSideBundle pipe = pipe_alloc(256, 1);
    ASSERT_EQ(cli_intercom_spawn(tunnel, pipe.bobs_side, false), CliIntercomSpawnStatusOk);
    flood_while_wifi_passes(peer(), intercom);
    EXPECT_NE(log.text().find("the terminal is not reading"), std::string::npos);
    // What the pipe holds is the banner and the start of the flood.
    char start[64] = {};
    ASSERT_TRUE(wait_for([&] { return pipe_bytes_available(pipe.alices_side) >= sizeof(start) - 1; }));
    pipe_receive(pipe.alices_side, start, sizeof(start) - 1);
    EXPECT_NE(std::string(start).find("917> abcdefgh"), std::string::npos) << start;
}

} // namespace
