// The "factory_reset" command: its options, its confirmation and its refusal
// when another update session is open, against the updater on a card of the
// test's own (the BLE and Matter services are absent: their steps skip).
#include "updater_test_support.h"

#include "ble/ble.h"
#include "cli/testing/command_output.h"
#include "rova/testing/log_capture.h"
#include "matter/matter.h"

#include <gtest/gtest.h>

extern "C" void cli_command_factory_reset(PipeSide* pipe, RovaString* args, void* context);

// Never called: without their records the reset skips both services.
bool ble_forget(Ble*) {
    return false;
}
MatterStatus matter_factory_reset(Matter*, MatterReboot) {
    return MatterStatusOk;
}

namespace {

constexpr const char* Help = "Usage: factory_reset [options]\r\n"
                             "Options:\r\n"
                             "  -s, --shipping-mode    Enter shipping mode after performing reset\r\n"
                             "  -h, --help             Show this help message\r\n";

// Runs the command with `keys` waiting on its input.
std::string run_with_input(const char* args, const std::string& keys) {
    PipeSideBundle pipe = pipe_alloc(64, 1);
    pipe_send(pipe.alices_side, keys.data(), keys.size());
    pipe_close(pipe.alices_side);
    std::string output;
    Worker worker([&] {
        rova_thread_set_stdout_callback(
            [](const char* data, size_t size, void* sink) { static_cast<std::string*>(sink)->append(data, size); },
            &output);
        RovaString* text = rova_string_alloc_set_str(args);
        cli_command_factory_reset(pipe.bobs_side, text, nullptr);
        rova_string_free(text);
        fflush(stdout);
        rova_thread_set_stdout_callback(nullptr, nullptr);
    });
    EXPECT_TRUE(worker.wait_finished());
    pipe_free(pipe.bobs_side);
    pipe_free(pipe.alices_side);
    return output;
}

TEST(FactoryResetCommand, OptionsConfirmationAndRefusal) {
    LogCapture log;
    updater_test::UpdaterFixture device;
    ASSERT_TRUE(device.write("/ext/notes.txt", "keep me"));
    const struct {
        const char* args;
        std::string expected;
    } parses[] = {
        {"-x", std::string("Unknown argument: -x\r\n") + Help},
        {"-s -h", Help},
        {"--help", Help},
    };
    for(const auto& c : parses)
        EXPECT_EQ(cli_command_output(cli_command_factory_reset, c.args), c.expected) << c.args;

    const std::string warning = "Warning! This will wipe all the data from the device! Are you sure? y/n\r\n";
    EXPECT_EQ(run_with_input("", "xqN"), warning + "\r\nCancelled\r\n");
    EXPECT_EQ(run_with_input("-s", ""), warning);
    EXPECT_TRUE(device.card().exists("ext/notes.txt"));

    // Another session holds the updater: nothing is asked, nothing wiped.
    ASSERT_EQ(updater_session_start(device.updater()), UpdaterStatusOk);
    EXPECT_EQ(run_with_input("", "y"), "Factory reset is not allowed: Operation already in progress\r\n");
    updater_session_stop(device.updater());
    EXPECT_TRUE(device.card().exists("ext/notes.txt"));

    // Confirmed, but the recovery bundle is missing: checked before the wipe.
    const std::string output = run_with_input("", "y");
    EXPECT_NE(output.find("Factory reset prepare install failed: Manifest not found"), std::string::npos) << output;
    EXPECT_TRUE(device.card().exists("ext/notes.txt"));
}

} // namespace
