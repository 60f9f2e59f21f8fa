// The whole update road as a user runs it: a device that has run and holds
// user data; a bundle made by the bundle tool from the second firmware of
// the build (the next release name); "update install_tar" on the device's
// card, which prepares and asks for the reboot; then the device powered up
// again: the boot runs the update stage, which installs the MCU image, the
// new firmware flashes the co-processor through its ROM bootloader and
// resets, and the device comes back with the new firmware on both chips and
// the user data in place.
#include "update_road_support.h"

#include "cli/testing/command_output.h"
#include "intercom/testing/control_client.h"
#include "rova/testing/log_capture.h"
#include "version/version.h"

#include <gtest/gtest.h>

extern "C" void update_cli_command(PipeSide* pipe, RovaString* args, void* context);

namespace {

namespace fs = std::filesystem;
using update_road::Device;
using update_road::OfflineDevice;
using update_road::read_file;
using update_road::run_tool;

TEST(UpdateRoad, ABundleInstalledFromTheShellReplacesBothChipsFirmware) {
    LogCapture log;
    const fs::path root = fs::temp_directory_path() / ("ovrelta-road-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    const fs::path state = root / "device";

    // A device that ran once, with a note of its user.
    update_road::boot_once(state, root);
    update_road::card_put(state, "/ext/notes/todo.txt", "water the plants\n");

    // The bundle of the next release, on the card.
    const std::string sha = run_tool({UPDATE_BUNDLE_EXE, "--firmware", OVRELTA_NEXT_EXE, "--stage", UPDATE_STAGE_EXE,
                                      "--output", (root / "bundle.ths").string(), "--format", "hs", "--strip",
                                      "--m4-version", version_get_githash(version_get()), "--nwp-version", "2.11.5"});
    EXPECT_EQ(sha.size(), 65u) << sha;
    update_road::card_put(state, "/ext/bundle.ths", read_file(root / "bundle.ths"));

    // "update install_tar", as typed at the device's shell.
    OfflineDevice offline(state);
    EXPECT_EQ(cli_command_output(update_cli_command, "install_tar /ext/bundle.ths"),
              "Installing update bundle from: /ext/bundle.ths\r\nUpdate preparation successful, rebooting...\r\n");
    EXPECT_EQ(offline.power().reboots(), 1);
    EXPECT_EQ(rova_hal_nvm_get_boot_mode(), RovaHalNvmBootModeUpdate);
    offline.power_off();

    // Powered up again: stage, new firmware, co-processor flash, reset.
    Device device(state, root / "device.log", root / "device.ctl");
    ASSERT_TRUE(device.wait_log("Resetting to start both chips anew"));
    const size_t reset = device.find("Resetting to start both chips anew");
    ASSERT_TRUE(device.wait_log("Startup complete", reset));
    EXPECT_NE(device.find("Firmware version:\tr2", reset), std::string::npos);
    EXPECT_TRUE(fs::exists(state / "firmware/ovrelta"));
    EXPECT_EQ(control_request((root / "device.ctl").string(), "firmware"),
              std::string("ok m4=") + version_get_githash(version_get()) + " nwp=1ab.2.11.1.5.0.0");
    device.stop();
    EXPECT_EQ(update_road::card_read(state, "/ext/notes/todo.txt"), "water the plants\n");
    EXPECT_EQ(update_road::card_read(state, "/ext/.sys_update.txt"), std::nullopt);
    fs::remove_all(root);
}

} // namespace
