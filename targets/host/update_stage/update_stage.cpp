// The update stage of the host board: the program that the boot into update
// mode starts in place of the firmware. It reads the session file and the
// manifest the pointer file names, installs the bundle's MCU image as the
// firmware the board starts from now on, unpacks the resources onto the
// card, leaves the co-processor images for the firmware's flasher, and then
// boots normally. The card is the state directory's "card.img", both of its
// partitions mounted through the firmware's own file system.
//
//     ovrelta-update-stage --state DIR [-- FIRMWARE ARGS...]
//
// FIRMWARE ARGS is the board's own command line, started again at the end
// (the installed image takes the place of FIRMWARE). Every failure is
// reported on standard error and ends in that normal boot: the device keeps
// the firmware it had.
#include "card_image/card_image.h"
#include "fatfs/image_disk.h"
#include "ff.h"

#include <cjson/cJSON.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* PointerFile = "1:/.sys_update.txt";
constexpr const char* SessionFile = "1:/.update_session.json";
// The manifest and session files are small; the boot code reads at most
// this much of a manifest too.
constexpr uint64_t TextLimit = 64 * 1024;
constexpr const char* FlashRequestFile = "coprocessor_flash.json";
constexpr const char* InstalledFirmware = "firmware/ovrelta";

struct Options {
    std::string state_dir;
    std::vector<std::string> restart; // firmware and its arguments
};

void say(const std::string& text) {
    fprintf(stderr, "ovrelta-update-stage: %s\n", text.c_str());
}

std::optional<std::string> read_text(const std::string& card_path) {
    std::string text, error;
    if(!card_image::read_file(card_path, text, TextLimit, error)) return std::nullopt;
    return text;
}

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    int i = 1;
    for(; i < argc; i++) {
        const std::string word = argv[i];
        if(word == "--state" && i + 1 < argc) {
            options.state_dir = argv[++i];
        } else if(word == "--") {
            i++;
            break;
        } else {
            return std::nullopt;
        }
    }
    for(; i < argc; i++)
        options.restart.emplace_back(argv[i]);
    if(options.state_dir.empty()) return std::nullopt;
    return options;
}

// "/ext/a/b" as the card's volume path "1:/a/b"; nothing for another volume
// or a path that climbs out of it.
std::optional<std::string> card_path(const std::string& volume_path) {
    for(const auto& [volume, drive] : {std::pair{"/ext/", "1:/"}, std::pair{"/bkp/", "0:/"}}) {
        if(volume_path.rfind(volume, 0) != 0) continue;
        const fs::path relative = fs::path(volume_path.substr(5)).lexically_normal();
        if(relative.empty() || *relative.begin() == "..") return std::nullopt;
        return drive + relative.string();
    }
    return std::nullopt;
}

// Both partitions, as the boot code mounts them.
FATFS backup_volume, user_volume;

bool mount_card(const Options& options) {
    std::string error;
    if(!fatfs_image::attach(options.state_dir + "/card.img", {.writable = true, .durable = true}, error)) {
        say("no card: " + error);
        return false;
    }
    for(const auto& [volume, drive] : {std::pair{&backup_volume, "0:"}, std::pair{&user_volume, "1:"}}) {
        const FRESULT result = f_mount(volume, drive, 1);
        if(result != FR_OK) {
            say(std::string("cannot mount ") + drive + " of the card: " + card_image::result_text(result));
            return false;
        }
    }
    return true;
}

void unmount_card() {
    f_mount(nullptr, "1:", 0);
    f_mount(nullptr, "0:", 0);
    fatfs_image::detach();
}

// A file of the card copied to the host, whole or not at all.
bool copy_out(const std::string& from, const fs::path& to) {
    FIL file;
    if(f_open(&file, from.c_str(), FA_READ) != FR_OK) return false;
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    std::vector<char> chunk(64 * 1024);
    UINT got = 0;
    FRESULT result = FR_OK;
    while((result = f_read(&file, chunk.data(), UINT(chunk.size()), &got)) == FR_OK && got > 0)
        out.write(chunk.data(), got);
    f_close(&file);
    out.close();
    return result == FR_OK && !out.fail();
}

struct Bundle {
    std::string manifest_dir; // volume path
    std::string dfu, resources, m4, radio;
};

std::string text_member(const cJSON* root, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    return cJSON_IsString(item) ? item->valuestring : "";
}

// A path of the manifest, which is relative to the manifest's directory.
std::string in_bundle(const std::string& dir, const std::string& path) {
    if(path.empty()) return "";
    return dir + "/" + (path[0] == '/' ? path.substr(1) : path);
}

std::optional<Bundle> read_bundle() {
    const std::optional<std::string> pointer = read_text(PointerFile);
    if(!pointer || pointer->empty()) return std::nullopt;
    const std::optional<std::string> manifest_file = card_path(*pointer);
    if(!manifest_file) return std::nullopt;
    const std::optional<std::string> text = read_text(*manifest_file);
    if(!text) return std::nullopt;
    cJSON* root = cJSON_ParseWithLength(text->data(), text->size());
    if(!root) return std::nullopt;
    Bundle bundle;
    bundle.manifest_dir = pointer->substr(0, pointer->rfind('/'));
    bundle.dfu = in_bundle(bundle.manifest_dir, text_member(root, "updater_dfu"));
    bundle.resources = in_bundle(bundle.manifest_dir, text_member(root, "updater_resources"));
    bundle.m4 = in_bundle(bundle.manifest_dir, text_member(root, "updater_sil_fw"));
    bundle.radio = in_bundle(bundle.manifest_dir, text_member(root, "updater_sil_radio_fw"));
    cJSON_Delete(root);
    return bundle;
}

struct Session {
    bool u5 = false, m4 = false, radio = false, resources = false;
};

Session read_session() {
    Session session;
    const std::optional<std::string> text = read_text(SessionFile);
    if(!text) return session;
    cJSON* root = cJSON_ParseWithLength(text->data(), text->size());
    auto flag = [&](const char* key) { return cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(root, key)) != 0; };
    if(root) {
        session = {flag("do_update_u5_firmware"), flag("do_update_917_firmware"), flag("do_update_917_radio_stack"),
                   flag("do_update_resources")};
        cJSON_Delete(root);
    }
    return session;
}

// Copied beside its place and renamed over it: a cut power leaves the old
// image or the new one, never half of one.
bool install_firmware(const Options& options, const std::string& image) {
    const std::optional<std::string> source = card_path(image);
    if(!source) return false;
    const fs::path target = fs::path(options.state_dir) / InstalledFirmware;
    const fs::path part = target.string() + ".new";
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if(!copy_out(*source, part)) return false;
    fs::permissions(part, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, error);
    if(error) return false;
    fs::rename(part, target, error);
    return !error;
}

bool run(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for(const std::string& word : words)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if(posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The resources archive (tar, plain or gzip) over the user partition. GNU
// tar unpacks it beside the card, keeping every member inside its folder,
// and the files then go onto the card in place of those they replace.
bool install_resources(const Options& options, const std::string& archive) {
    const std::optional<std::string> source = card_path(archive);
    if(!source) return false;
    std::string scratch = options.state_dir + "/update-stage-XXXXXX";
    if(!mkdtemp(scratch.data())) return false;
    const fs::path tarball = fs::path(scratch) / "resources.tar";
    const fs::path tree = fs::path(scratch) / "tree";
    std::error_code error;
    std::string card_error;
    const bool ok = copy_out(*source, tarball) && fs::create_directory(tree, error) &&
                    run({"tar", "-x", "--no-same-owner", "-f", tarball.string(), "-C", tree.string()}) &&
                    card_image::copy_tree(tree.string(), "1:/", true, card_error);
    if(!card_error.empty()) say(card_error);
    fs::remove_all(scratch, error);
    return ok;
}

// The firmware's flasher takes these at its next boot.
bool request_coprocessor_flash(const Options& options, const std::string& m4, const std::string& radio) {
    cJSON* root = cJSON_CreateObject();
    if(!m4.empty()) cJSON_AddStringToObject(root, "m4", m4.c_str());
    if(!radio.empty()) cJSON_AddStringToObject(root, "nwp", radio.c_str());
    char* text = cJSON_Print(root);
    cJSON_Delete(root);
    const fs::path path = fs::path(options.state_dir) / FlashRequestFile;
    std::ofstream(path.string() + ".tmp", std::ios::binary) << text;
    free(text);
    std::error_code error;
    fs::rename(path.string() + ".tmp", path, error);
    return !error;
}

void install(const Options& options) {
    const std::optional<Bundle> bundle = read_bundle();
    if(!bundle) {
        say("no readable update manifest, booting the firmware as it is");
        return;
    }
    const Session session = read_session();
    if(session.u5 && !bundle->dfu.empty())
        say(install_firmware(options, bundle->dfu) ? "MCU firmware installed" : "cannot install the MCU firmware");
    if(session.resources && !bundle->resources.empty())
        say(install_resources(options, bundle->resources) ? "resources installed" : "cannot install the resources");
    const std::string m4 = session.m4 ? bundle->m4 : "";
    const std::string radio = session.radio ? bundle->radio : "";
    if(!m4.empty() || !radio.empty())
        say(request_coprocessor_flash(options, m4, radio) ? "co-processor images handed to the flasher"
                                                          : "cannot hand over the co-processor images");
}

// The update is consumed whatever came of it: the next reset boots normally.
void finish() {
    f_unlink(PointerFile);
    f_unlink(SessionFile);
}

[[noreturn]] void boot(const Options& options) {
    std::vector<std::string> words = options.restart;
    const fs::path installed = fs::path(options.state_dir) / InstalledFirmware;
    if(fs::exists(installed)) {
        if(words.empty()) words = {installed.string(), "--state", options.state_dir};
        words[0] = installed.string();
    }
    if(words.empty()) {
        say("no firmware to boot");
        _exit(1);
    }
    std::vector<char*> argv;
    for(const std::string& word : words)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    say("cannot start " + words[0] + ": " + strerror(errno));
    _exit(1);
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parse(argc, argv);
    if(!options) {
        fprintf(stderr, "usage: ovrelta-update-stage --state DIR [-- FIRMWARE ARGS...]\n");
        return 2;
    }
    if(mount_card(*options)) {
        install(*options);
        finish();
    }
    unmount_card();
    boot(*options);
}
