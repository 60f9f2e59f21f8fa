// The update stage of the host board: the program that the boot into update
// mode starts in place of the firmware. It reads the session file and the
// manifest the pointer file names, installs the bundle's MCU image as the
// firmware the board starts from now on, unpacks the resources onto the
// card, leaves the co-processor images for the firmware's flasher, and then
// boots normally.
//
//     ovrelta-update-stage --state DIR [-- FIRMWARE ARGS...]
//
// FIRMWARE ARGS is the board's own command line, started again at the end
// (the installed image takes the place of FIRMWARE). Every failure is
// reported on standard error and ends in that normal boot: the device keeps
// the firmware it had.
#include <cjson/cJSON.h>

#include <spawn.h>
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

constexpr const char* PointerFile = "storage/ext/.sys_update.txt";
constexpr const char* SessionFile = "storage/ext/.update_session.json";
constexpr const char* FlashRequestFile = "coprocessor_flash.json";
constexpr const char* InstalledFirmware = "firmware/ovrelta";

struct Options {
    std::string state_dir;
    std::vector<std::string> restart; // firmware and its arguments
};

void say(const std::string& text) {
    fprintf(stderr, "ovrelta-update-stage: %s\n", text.c_str());
}

std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if(!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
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

// "/ext/a/b" on the card of the state directory; nothing for another volume
// or a path that climbs out of it.
std::optional<fs::path> host_path(const Options& options, const std::string& volume_path) {
    for(const char* volume : {"/ext/", "/bkp/"}) {
        if(volume_path.rfind(volume, 0) != 0) continue;
        const fs::path relative = fs::path(volume_path.substr(5)).lexically_normal();
        if(relative.empty() || *relative.begin() == "..") return std::nullopt;
        return fs::path(options.state_dir) / "storage" / std::string(volume + 1, 3) / relative;
    }
    return std::nullopt;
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

std::optional<Bundle> read_bundle(const Options& options) {
    const std::optional<std::string> pointer = read_text(fs::path(options.state_dir) / PointerFile);
    if(!pointer || pointer->empty()) return std::nullopt;
    const std::optional<fs::path> manifest_file = host_path(options, *pointer);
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

Session read_session(const Options& options) {
    Session session;
    const std::optional<std::string> text = read_text(fs::path(options.state_dir) / SessionFile);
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
    const std::optional<fs::path> source = host_path(options, image);
    if(!source) return false;
    const fs::path target = fs::path(options.state_dir) / InstalledFirmware;
    const fs::path part = target.string() + ".new";
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if(!fs::copy_file(*source, part, fs::copy_options::overwrite_existing, error)) return false;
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

// The resources archive (tar, plain or gzip) over the user partition; GNU
// tar keeps every member inside the target directory.
bool install_resources(const Options& options, const std::string& archive) {
    const std::optional<fs::path> source = host_path(options, archive);
    if(!source) return false;
    const fs::path ext = fs::path(options.state_dir) / "storage" / "ext";
    return run({"tar", "-x", "--no-same-owner", "-f", source->string(), "-C", ext.string()});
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
    const std::optional<Bundle> bundle = read_bundle(options);
    if(!bundle) {
        say("no readable update manifest, booting the firmware as it is");
        return;
    }
    const Session session = read_session(options);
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
void finish(const Options& options) {
    std::error_code error;
    fs::remove(fs::path(options.state_dir) / PointerFile, error);
    fs::remove(fs::path(options.state_dir) / SessionFile, error);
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
    install(*options);
    finish(*options);
    boot(*options);
}
