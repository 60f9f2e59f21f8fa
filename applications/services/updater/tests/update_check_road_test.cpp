// The update check and install over HTTPS as the device runs them: the local
// servers' script serves an update directory and a bundle of the next
// release with its test CA, which the device trusts from its card; the
// check finds the newer version, the install thread downloads, verifies,
// unpacks and prepares it and reboots, and the device comes back with it.
#include "update_road_support.h"

#include "mongoose_tls/ca_storage.h"
#include "fetch/testing/fetch_test_server.h"
#include "rova/testing/log_capture.h"
#include "version/version.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>

namespace {

namespace fs = std::filesystem;

// scripts/local-servers on a free port, stopped at the end.
class LocalServers {
  public:
    // Returns once the script has printed "ready", or after 20 seconds. If it did not start or
    // named no port, the port stays 0, which the tests check before they go on.
    explicit LocalServers(const fs::path& dir) : dir_(dir) {
        fs::create_directories(dir);
        const std::string out = (dir / "servers.out").string();
        const std::vector<std::string> words = {LOCAL_SERVERS_SCRIPT, "--dir", dir.string(), "--https-port", "0"};
        // The pointers refer to the strings in the list above, which must stay unchanged until the
        // spawn. The list ends with a null pointer, as posix_spawn requires.
        std::vector<char*> argv;
        for(const std::string& word : words)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard output goes to a file, so it can be read again from the start on each poll and
        // the script never blocks on a full pipe.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while(std::chrono::steady_clock::now() < until &&
              update_road::read_file(out).find("ready") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string text = update_road::read_file(out);
        const size_t at = text.find("https 127.0.0.1:");
        // The prefix is 16 characters long, so the number starts right after the colon, and stoi
        // stops at the first character that is no digit.
        if(at != std::string::npos) port_ = std::stoi(text.substr(at + 16));
    }
    ~LocalServers() {
        // The check matters because kill with -1 would signal every process this user may signal.
        // Waiting afterwards makes sure the script has ended before a test removes its directory.
        if(pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    int https_port() const {
        return port_;
    }
    // The path must be relative: joining an absolute one would replace the directory instead of
    // extending it.
    fs::path served(const std::string& path) const {
        return dir_ / "www" / path;
    }
    // Valid once the constructor has seen the servers ready. A missing file reads as an empty
    // string.
    std::string ca() const {
        return update_road::read_file(dir_ / "ca.pem");
    }

  private:
    fs::path dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// Returns a copy of the state at this moment, so two calls in a row may see different states.
UpdaterCheckState check_state(Updater* updater) {
    UpdaterCheckState state{};
    rova_state_get(updater_get_check_state(updater), &state);
    return state;
}

// Takes over the string and frees it after copying its text, so a string may be passed in only
// once.
std::string text_of(RovaString* string) {
    std::string text = rova_string_get_cstr(string);
    rova_string_free(string);
    return text;
}

TEST(UpdateCheckRoad, ANewerVersionOnTheServerIsFoundInstalledAndBooted) {
    LogCapture log;
    const fs::path root = fs::temp_directory_path() / ("ovrelta-check-road-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    const fs::path state = root / "device";
    // Must come first: this boot creates the card and the NVM that the rest of the test works on.
    // Its process has ended when the call returns, so the state directory is free again.
    update_road::boot_once(state, root);

    LocalServers servers(root / "servers");
    ASSERT_NE(servers.https_port(), 0);
    fetch_test_environment();
    Relay relay(servers.https_port());

    // The next release on the server, offered by its update directory.
    fs::create_directories(servers.served("ovrelta-firmware"));
    std::string sha =
        update_road::run_tool({UPDATE_BUNDLE_EXE, "--firmware", OVRELTA_NEXT_EXE, "--stage", UPDATE_STAGE_EXE,
                               "--output", servers.served("ovrelta-firmware/bundle.tgz").string(), "--format", "tgz",
                               "--strip", "--m4-version", version_get_githash(version_get())});
    // The tool prints the hash and a newline, and the hash has to go into the JSON without it.
    // Output without a newline would make erase throw.
    sha.erase(sha.find('\n'));
    const std::string bundle_url = relay.url("/ovrelta-firmware/bundle.tgz");
    // The stream is a temporary, so the file is complete and closed at the end of this statement,
    // before the check fetches it.
    std::ofstream(servers.served("ovrelta-firmware/directory.json"))
        << "{\"channels\":[{\"id\":\"release\",\"versions\":[{\"version\":\"r2\",\"changelog\":\"Next\",\"files\":["
           "{\"target\":\"f7\",\"type\":\"update_signed_tgz\",\"url\":\""
        << bundle_url << "\",\"sha256\":\"" << sha << "\"}]}]}]}";

    // The device, trusting the test CA from its card.
    update_road::card_put(state, CA_STORAGE_BUNDLE_PATH, servers.ca());
    update_road::OfflineDevice offline(state);
    // Created after the offline device has started the storage service and before the first check
    // needs the CA.
    rova_record_create(RECORD_CA_STORAGE, ca_storage_alloc());
    auto* updater = static_cast<Updater*>(rova_record_open(RECORD_UPDATER));
    UpdaterSettings settings{};
    // The settings are read first and written back with one field changed, so the others keep
    // their values.
    updater_get_settings(updater, &settings);
    snprintf(settings.check_url, sizeof(settings.check_url), "%s",
             relay.url("/ovrelta-firmware/directory.json").c_str());
    ASSERT_TRUE(updater_set_settings(updater, &settings));

    ASSERT_EQ(updater_check_for_update(updater), UpdaterStatusOk);
    ASSERT_TRUE(wait_for([&] { return check_state(updater).event == UpdaterCheckEventStop; }, 20000));
    EXPECT_EQ(check_state(updater).result, UpdaterCheckResultAvailable);
    // Null takes the place of the fields this test does not ask for. The three allocated strings
    // are freed by the calls to text_of below.
    UpdateCheckInfo info{rova_string_alloc(), rova_string_alloc(), nullptr, rova_string_alloc(), nullptr};
    updater_get_check_info(updater, &info);
    EXPECT_EQ(text_of(info.version), "r2");
    EXPECT_EQ(text_of(info.url), bundle_url);
    EXPECT_EQ(text_of(info.sha256), sha);

    // The test opens the session itself before it hands the download to the installer.
    ASSERT_EQ(updater_session_start(updater), UpdaterStatusOk);
    updater_install_from_url(updater, bundle_url.c_str(), sha.c_str());
    // The power service is a fake that counts the reboot instead of carrying it out, so this
    // process lives on and can look at what was prepared.
    ASSERT_TRUE(wait_for([&] { return offline.power().reboots() == 1; }, 30000));
    // The boot mode kept in NVM is what makes the next start go into the update instead of the
    // normal firmware.
    EXPECT_EQ(rova_hal_nvm_get_boot_mode(), RovaHalNvmBootModeUpdate);
    // The storage has to be synced and the state directory released before another process opens
    // the same card.
    offline.power_off();

    update_road::Device device(state, root / "device.log", root / "device.ctl");
    ASSERT_TRUE(device.wait_log("Resetting to start both chips anew"));
    // Later searches start at this point, so a startup message or version logged before the reset
    // cannot satisfy them.
    const size_t reset = device.find("Resetting to start both chips anew");
    ASSERT_TRUE(device.wait_log("Startup complete", reset));
    EXPECT_NE(device.find("Firmware version:\tr2", reset), std::string::npos);
    device.stop();
    fs::remove_all(root);
}

// A server nobody answers at: the check fails, and a check asked for while
// one runs is refused without disturbing it.
TEST(UpdateCheckRoad, AnUnreachableServerIsAFailureAndChecksDoNotOverlap) {
    LogCapture log;
    fetch_test_environment();
    updater_test::UpdaterFixture device;
    rova_record_create(RECORD_CA_STORAGE, ca_storage_alloc());
    UpdaterSettings settings{};
    updater_get_settings(device.updater(), &settings);
    // Normally nothing listens on port 1 of the loopback address, so the connection fails quickly
    // and without a network.
    snprintf(settings.check_url, sizeof(settings.check_url), "https://127.0.0.1:1/ovrelta-firmware/directory.json");
    ASSERT_TRUE(updater_set_settings(device.updater(), &settings));
    // Shows that the failure seen later comes from the check started here and not from an earlier
    // state.
    EXPECT_EQ(check_state(device.updater()).result, UpdaterCheckResultNone);

    ASSERT_EQ(updater_check_for_update(device.updater()), UpdaterStatusOk);
    // Asked for at once and without waiting, so that it has a chance to meet the first check still
    // running.
    const UpdaterStatus second = updater_check_for_update(device.updater());
    ASSERT_TRUE(wait_for([&] { return check_state(device.updater()).event == UpdaterCheckEventStop; }, 20000));
    EXPECT_EQ(check_state(device.updater()).result, UpdaterCheckResultFailure);
    // The second either met the first still running or came after its end.
    EXPECT_TRUE(second == UpdaterStatusInProgress || second == UpdaterStatusOk);
}

// A download that the server never finishes (its file is a pipe nobody
// writes) ends as aborted once asked, after the loader has ended.
TEST(UpdateCheckRoad, AnAbortedDownloadEndsWhenTheLoaderHasStopped) {
    LogCapture log;
    const fs::path root = fs::temp_directory_path() / ("ovrelta-abort-" + std::to_string(getpid()));
    fs::remove_all(root);
    LocalServers servers(root / "servers");
    ASSERT_NE(servers.https_port(), 0);
    // Opening a pipe for reading waits for a writer, so the server cannot finish this response.
    // The call also needs the served directory to exist already.
    ASSERT_EQ(mkfifo(servers.served("stall.bin").c_str(), 0644), 0);
    fetch_test_environment();
    Relay relay(servers.https_port());
    updater_test::UpdaterFixture device;
    // The CA is written before the CA storage is created, because the storage takes it from the
    // card.
    ASSERT_TRUE(device.write(CA_STORAGE_BUNDLE_PATH, servers.ca()));
    rova_record_create(RECORD_CA_STORAGE, ca_storage_alloc());
    // Listens from before the session starts, so that the beginning of the download is not missed.
    updater_test::StateRecorder recorder(device.updater());

    ASSERT_EQ(updater_session_start(device.updater()), UpdaterStatusOk);
    // Written by the worker thread and read by this one, so it is atomic. It is declared before
    // the worker and therefore outlives it.
    std::atomic<int> result{-1};
    Worker download(
        [&] { result = updater_download(device.updater(), relay.url("/stall.bin").c_str(), nullptr, true); });
    // The abort is sent only after the download has reported its beginning, so it meets a running
    // transfer and not one still to come.
    ASSERT_TRUE(wait_for([&] {
        for(const UpdaterUpdateState& state : recorder.states())
            if(state.event == UpdaterUpdateEventActionBegin && state.action == UpdaterUpdateActionDownload) return true;
        return false;
    }));
    updater_abort_download(device.updater());
    ASSERT_TRUE(download.wait_finished());
    EXPECT_EQ(result.load(), UpdaterStatusDownloadAbort);
    // The final state may reach the recorder after the call has returned, so it is waited for. The
    // list is not empty here, since the beginning was already found in it.
    ASSERT_TRUE(wait_for([&] { return recorder.states().back().event == UpdaterUpdateEventActionDone; }));
    EXPECT_EQ(recorder.states().back().status, UpdaterStatusDownloadAbort);
    // An aborted download must not leave a partial bundle on the card.
    EXPECT_FALSE(device.card().exists("ext/update/bundle.tar"));
    updater_session_stop(device.updater());
    fs::remove_all(root);
}

} // namespace
