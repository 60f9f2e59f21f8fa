// The co-processor flasher and the "update 917" command against the
// simulated co-processor's ROM bootloader on the board's USART2: the menu,
// the baud change, the Kermit upload and the verdict, and the image that the
// chip runs from its next boot. One case per process (the board boots once).
#include "updater_test_support.h"

#include "state/host_state.h"
#include "cli/testing/command_output.h"
#include "coprocessor/coprocessor.h"
#include "intercom/intercom.h"
#include "coprocessor/rom_bootloader.h"
#include "sl_updater/sl_updater.h"
#include "rova/testing/log_capture.h"
#include "board/testing/serial_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>

// Runs the flasher object and the update command against a simulated bootloader and judges them by
// three things: the versions the bootloader reports as flashed, the command's text, and the log.
// The fixture brings up the board, the co-processor, the intercom thread and the updater in that
// order. A test then writes a synthetic image through the updater fixture, and the flasher or the
// command opens it by its path. Flashed versions, the open session and the debug flag outlive a
// single call, so the steps inside a test depend on their order.
extern "C" void update_cli_command(PipeSide* pipe, RovaString* args, void* context);

namespace {

// An RPS image as the bootloader takes it.
std::string rps_image(const std::string& m4_version, size_t payload_size, bool sound = true) {
    // The header starts as zeros, so every byte not written below reads as 0. The size field at
    // offset 4 counts the payload alone, without the header.
    std::string image(RpsHeaderSize, '\0');
    memcpy(image.data(), sound ? "ORPS" : "JUNK", 4);
    const uint32_t size = uint32_t(payload_size);
    memcpy(image.data() + 4, &size, 4);
    const uint8_t version[] = {0, 1, 11, 2}; // build, security, minor, major
    memcpy(image.data() + 12, version, 4);
    // At most 27 bytes go to offsets 16 to 42, so byte 43 stays zero and ends the string before
    // the fields at 44.
    memcpy(image.data() + 16, m4_version.data(), std::min<size_t>(m4_version.size(), 27));
    const uint8_t ext[] = {5, 0, 0x0B, 0x1A}; // patch, customer, rom, chip
    memcpy(image.data() + 44, ext, 4);
    // The fixed seed gives the same payload on every run, so a failure can be repeated.
    std::mt19937 generator(3);
    for(size_t i = 0; i < payload_size; i++)
        image.push_back(char(generator()));
    return image;
}

class Flasher : public testing::Test {
  protected:
    // The state directory must be set before the board boots. The process id in its name keeps
    // test processes that run at the same time apart. If the link does not come up, the fatal
    // assertion skips the test body, but TearDown still runs.
    void SetUp() override {
        state_dir_ = std::filesystem::temp_directory_path() / ("ovrelta-flasher-" + std::to_string(getpid()));
        std::filesystem::create_directories(state_dir_);
        board::host_state_set_dir(state_dir_.string());
        serial_board_once();
        Coprocessor& peer = Coprocessor::install();
        rova_thread_start(rova_thread_alloc_service("IntercomSrv", 2048, intercom_srv, nullptr));
        ASSERT_TRUE(peer.wait_linked(10000));
        device_ = std::make_unique<updater_test::UpdaterFixture>();
    }
    void TearDown() override {
        // The overload with an error code does not throw, so a failed removal cannot fail the
        // test.
        std::error_code ignored;
        std::filesystem::remove_all(state_dir_, ignored);
    }
    std::filesystem::path state_dir_;
    std::unique_ptr<updater_test::UpdaterFixture> device_;
};

struct Progress {
    std::vector<std::pair<SlUpdaterProgressPhase, uint8_t>> seen;
    // A plain function pointer carries no state, so the object travels as the context and must
    // outlive the flasher's runs.
    static void keep(SlUpdaterProgressPhase phase, uint8_t percent, void* context) {
        static_cast<Progress*>(context)->seen.emplace_back(phase, percent);
    }
};

TEST_F(Flasher, FlashesBothSlotsIntoTheImagesTheChipBootsNext) {
    LogCapture log;
    ASSERT_TRUE(device_->write("/ext/m4.rps", rps_image("a1b2c3d4", 30000)));
    ASSERT_TRUE(device_->write("/ext/nwp.rps", rps_image("", 12000)));
    SlUpdater* flasher = sl_updater_alloc();
    Progress progress;
    sl_updater_set_progress_callback(flasher, Progress::keep, &progress);
    EXPECT_EQ(sl_updater_run(flasher, "/ext/m4.rps", false, 15, 0), SlUpdaterStatusOk);
    EXPECT_EQ(sl_updater_run(flasher, "/ext/nwp.rps", true, 30, 2), SlUpdaterStatusOk);
    // The versions are read after this failed run, so it also shows that a missing file leaves
    // both flashed images as they were.
    EXPECT_EQ(sl_updater_run(flasher, "/ext/none.rps", false, 15, 0), SlUpdaterStatusFileNotFound);
    sl_updater_free(flasher);

    EXPECT_EQ(rom_bootloader_flashed_m4_version(), "a1b2c3d4");
    // Built from the header bytes: chip 0x1A and rom 0x0B give "1ab", then major 2, minor 11,
    // security 1, patch 5, and the two zeros of customer and build.
    EXPECT_EQ(rom_bootloader_flashed_nwp_version(), "1ab.2.11.1.5.0.0");
    ASSERT_FALSE(progress.seen.empty());
    EXPECT_EQ(progress.seen.front().first, SlUpdaterProgressPhaseUploading);
    bool awaited = false;
    for(const auto& [phase, percent] : progress.seen) {
        EXPECT_LE(percent, 100);
        awaited = awaited || phase == SlUpdaterProgressPhaseAwaitingInstall;
    }
    EXPECT_TRUE(awaited);
    EXPECT_NE(log.text().find("BL baud rate set to 921600"), std::string::npos);
    EXPECT_NE(log.text().find("BL baud rate set to 230400"), std::string::npos);
}

TEST_F(Flasher, ProbeReadsTheVersionUpToItsLineEnd) {
    LogCapture log;
    // The probe word answers only under the debug flag; without it the same word prints the usage,
    // as the last test shows.
    rova_hal_nvm_set_flag(RovaHalNvmFlagDebug);
    const std::string output = cli_command_output(update_cli_command, "917_probe");
    rova_hal_nvm_reset_flag(RovaHalNvmFlagDebug);
    EXPECT_EQ(output, "Probing...\r\nSuccess\r\nBootLoader Version 1.0.3");
}

// Two retry messages and a final failure make three attempts in all. The wrong magic in the header
// is what gets the image refused.
TEST_F(Flasher, CommandRetriesARefusedImageAndTakesTheSession) {
    LogCapture log;
    ASSERT_TRUE(device_->write("/ext/bad.rps", rps_image("x", 100, false)));
    std::string output = cli_command_output(update_cli_command, "917 /ext/bad.rps");
    EXPECT_NE(output.find("Update installation failed, retrying: 1/3...\r\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Update installation failed, retrying: 2/3...\r\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Update installation failed.\r\n"), std::string::npos) << output;
    EXPECT_TRUE(rom_bootloader_flashed_m4_version().empty());

    output = cli_command_output(update_cli_command, "917 /ext/missing.rps");
    // The exact match shows that a missing file ends the command at once, without the retries that
    // a refused image gets.
    EXPECT_EQ(output, "Starting update...\r\nFirmware file not found: /ext/missing.rps.\r\n");

    // Another session open: no flashing at all.
    ASSERT_EQ(updater_session_start(device_->updater()), UpdaterStatusOk);
    // That the session could be opened shows that the two commands before gave theirs back. The
    // same bad image would print retry lines if the command got as far as flashing.
    output = cli_command_output(update_cli_command, "917 /ext/bad.rps");
    EXPECT_EQ(output, "Update not allowed: Operation already in progress\r\n");
    updater_session_stop(device_->updater());
}

TEST_F(Flasher, UsageForAMissingPathOrAnUnknownWord) {
    const struct { const char* args; } cases[] = {{""}, {"install"}, {"917_probe"}, {"flash /ext/x"}};
    for(const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(cli_command_output(update_cli_command, c.args),
                  "Usage:\r\nupdate <917|917_ta|install|install_tar|install_web> path\r\n");
    }
}

} // namespace
