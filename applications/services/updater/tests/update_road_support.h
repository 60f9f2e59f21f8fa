// The pieces of the tests that run the update road through real resets: a
// firmware process of the test's own, the device's card and NVM in the test
// process with the updater on them, and the build's programs.
#pragma once

#include "updater_test_support.h"

#include "card_image/card_image.h"
#include "chips/host_chips.h"
#include "state/host_state.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

extern char** environ;

namespace update_road {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The state directory's card while no device uses it, as a computer with
// the card in its reader: a file by its device path ("/ext/a/b").
inline void card_put(const fs::path& state, const std::string& path, const std::string& bytes) {
    card_image::MountedCard card((state / "card.img").string(), true);
    ASSERT_TRUE(card.ok()) << card.error();
    const std::string file = card_image::drive_path(path);
    std::string error;
    ASSERT_TRUE(card_image::make_dirs(file.substr(0, file.rfind('/')), error)) << error;
    ASSERT_TRUE(card_image::write_file(file, bytes, error)) << error;
}
// The whole file, or nullopt when the card has none.
inline std::optional<std::string> card_read(const fs::path& state, const std::string& path) {
    card_image::MountedCard card((state / "card.img").string(), false);
    EXPECT_TRUE(card.ok()) << card.error();
    std::string bytes;
    std::string error;
    if(!card_image::read_file(card_image::drive_path(path), bytes, uint64_t(1) << 30, error)) return std::nullopt;
    return bytes;
}

// A program of the build, run to its end; its standard output.
inline std::string run_tool(const std::vector<std::string>& words) {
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
        stop();
    }
    // Ends the process, so that nothing writes into its state directory
    // while the test removes it.
    void stop() {
        if(pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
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
        // The card the device's first boot made.
        std::string error;
        EXPECT_TRUE(host_chips_sd_card().insert((state / "card.img").string(), SdCardKind::Emmc, 0, error)) << error;
        start_service_thread("StorageSrv", "storage", storage_srv);
        storage_ = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
        start_service_thread("UpdaterSvc", "updater", updater_srv, 16384);
    }
    // Storage syncs before the power goes.
    void power_off() {
        power_.publish(PowerEventShutdown);
        board::host_state_release_dir();
    }
    updater_test::FakePowerService& power() {
        return power_;
    }

  private:
    updater_test::FakePowerService power_;
    updater_test::FakeSlInfo sl_info_;
    Storage* storage_ = nullptr;
};

// A device that has run once: its NVM, OTP and card exist.
inline void boot_once(const fs::path& state, const fs::path& scratch) {
    Device first(state, scratch / "first.log", scratch / "first.ctl");
    EXPECT_TRUE(first.wait_log("Startup complete"));
}

} // namespace update_road
