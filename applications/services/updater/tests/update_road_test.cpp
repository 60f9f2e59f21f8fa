// The whole update road as a user runs it: a device that has run and holds
// user data; a bundle made by the bundle tool from the second firmware of
// the build (the next release name); "update install_tar" on the device's
// card, which prepares and asks for the reboot; then the device powered up
// again: the boot runs the update stage, which installs the MCU image, the
// new firmware flashes the co-processor through its ROM bootloader and
// resets, and the device comes back with the new firmware on both chips and
// the user data in place.
#include "updater_test_support.h"

#include "board/host_state.h"
#include "command_output.h"
#include "control_client.h"
#include "ff_host.h"
#include "log_capture.h"
#include "version.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;
extern "C" void update_cli_command(PipeSide* pipe, RovaString* args, void* context);

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A program of the build, run to its end; its standard output.
std::string run_tool(const std::vector<std::string>& words) {
    const fs::path out = fs::temp_directory_path() / ("road-tool-" + std::to_string(getpid()));
    std::string command;
    for(const std::string& word : words)
        command += "'" + word + "' ";
    command += "> '" + out.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::string text = read_file(out);
    fs::remove(out);
    return text;
}

// A firmware process of the test's own, killed at the end.
class Device {
  public:
    Device(const fs::path& state, const fs::path& log, const fs::path& control) : log_(log) {
        const std::vector<std::string> words = {OVRELTA_EXE,
                                                "--state",
                                                state.string(),
                                                "--headless",
                                                "--log",
                                                log.string(),
                                                "--control=unix:" + control.string(),
                                                "--wifi-http-port",
                                                "0",
                                                "--wifi-telnet-port",
                                                "0"};
        std::vector<char*> argv;
        for(const std::string& word : words)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    }
    ~Device() {
        if(pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Waits, with a bound, until the log holds `text` after `from`.
    bool wait_log(const std::string& text, size_t from = 0, uint32_t limit_ms = 60000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        while(std::chrono::steady_clock::now() < until) {
            if(read_file(log_).find(text, from) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    size_t find(const std::string& text, size_t from = 0) {
        return read_file(log_).find(text, from);
    }

  private:
    fs::path log_;
    pid_t pid_ = -1;
};

// The device's card and NVM in this process, with the updater on it.
class OfflineDevice {
  public:
    explicit OfflineDevice(const fs::path& state) {
        board::host_state_set_dir(state.string());
        rova_hal_nvm_init_early();
        updater_test::add_secure_facts(sl_info_);
        sl_info_.ready();
        EXPECT_TRUE(ff_host_card_insert((state / "storage").string(), storage_test::BackupSectors,
                                        storage_test::ExternalSectors));
        start_service_thread("StorageSrv", "storage", storage_srv);
        storage_ = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
        start_service_thread("UpdaterSvc", "updater", updater_srv, 16384);
    }
    // Storage syncs before the power goes.
    void power_off() {
        const PowerEvent event{PowerEventShutdown};
        rova_pubsub_publish(static_cast<Power*>(rova_record_open(RECORD_POWER))->event_pubsub, &event);
        rova_record_close(RECORD_POWER);
    }
    updater_test::FakePowerService& power() {
        return power_;
    }

  private:
    updater_test::FakePowerService power_;
    updater_test::FakeSlInfo sl_info_;
    Storage* storage_ = nullptr;
};

TEST(UpdateRoad, ABundleInstalledFromTheShellReplacesBothChipsFirmware) {
    LogCapture log;
    const fs::path root = fs::temp_directory_path() / ("ovrelta-road-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    const fs::path state = root / "device";

    // A device that ran once, with a note of its user.
    {
        Device first(state, root / "first.log", root / "first.ctl");
        ASSERT_TRUE(first.wait_log("Startup complete"));
    }
    fs::create_directories(state / "storage/ext/notes");
    std::ofstream(state / "storage/ext/notes/todo.txt") << "water the plants\n";

    // The bundle of the next release, on the card.
    const std::string sha =
        run_tool({UPDATE_BUNDLE_EXE, "--firmware", OVRELTA_NEXT_EXE, "--stage", UPDATE_STAGE_EXE, "--output",
                  (state / "storage/ext/bundle.ths").string(), "--format", "hs", "--strip", "--m4-version",
                  version_get_githash(version_get()), "--nwp-version", "2.11.5"});
    EXPECT_EQ(sha.size(), 65u) << sha;

    // "update install_tar", as typed at the device's shell.
    OfflineDevice offline(state);
    EXPECT_EQ(cli_command_output(update_cli_command, "install_tar /ext/bundle.ths"),
              "Installing update bundle from: /ext/bundle.ths\r\nUpdate preparation successful, rebooting...\r\n");
    EXPECT_EQ(offline.power().reboots.load(), 1);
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
    EXPECT_EQ(read_file(state / "storage/ext/notes/todo.txt"), "water the plants\n");
    EXPECT_FALSE(fs::exists(state / "storage/ext/.sys_update.txt"));
    fs::remove_all(root);
}

} // namespace
