// The device's state directory on the host.
#include "state/host_state.h"

#include "card_image/card_image.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace board {
namespace {

std::string& state_dir() {
    static std::string dir = "./ovrelta-state";
    return dir;
}

// The directory and its missing parents; the errno of the first create
// that failed for another reason than being there already, or 0.
int make_dirs(const std::string& dir) {
    int failure = 0;
    auto make = [&](const std::string& path) {
        if(mkdir(path.c_str(), 0755) != 0 && errno != EEXIST && failure == 0) failure = errno;
    };
    for(size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1))
        make(dir.substr(0, slash));
    make(dir);
    return failure;
}

// Left in a directory this process created until its card, with the factory
// contents, is made, so a reset before that keeps the device fresh.
constexpr const char* FreshMarker = "factory_new";

// The directory's lock, kept open for the whole run; close-on-exec, so a
// reset's re-execution drops it and takes it again.
int lock_fd = -1;

std::string default_factory_dir() {
#ifdef OVRELTA_FACTORY_DIR
    return OVRELTA_FACTORY_DIR;
#else
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("factory") : (exe.parent_path() / "factory").string();
#endif
}

std::string& factory_dir() {
    static std::string dir = default_factory_dir();
    return dir;
}

} // namespace

bool host_state_set_dir(const std::string& dir, std::string& error) {
    state_dir() = dir;
    struct stat st;
    const bool created = stat(dir.c_str(), &st) != 0 && errno == ENOENT;
    const int create_error = make_dirs(dir);
    const std::string quoted = "the state directory \"" + dir + "\"";
    if(stat(dir.c_str(), &st) != 0) {
        // The create's own reason ("Read-only file system", "Permission
        // denied"), not the later stat's "No such file or directory".
        error = "cannot create " + quoted + ": " + strerror(create_error ? create_error : errno);
        return false;
    }
    if(!S_ISDIR(st.st_mode)) {
        error = quoted + " is not a directory";
        return false;
    }
    // A probe file rather than access(): it also tells a read-only mount and
    // an unprivileged user in a directory of another's.
    const std::string probe = host_state_path(".writable");
    const int probe_fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if(probe_fd < 0) {
        error = "cannot write in " + quoted + ": " + strerror(errno);
        return false;
    }
    close(probe_fd);
    unlink(probe.c_str());
    host_state_release_dir();
    lock_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if(lock_fd < 0 || flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? quoted + " is in use by another ovrelta process"
                                     : "cannot lock " + quoted + ": " + strerror(errno);
        return false;
    }
    if(created) host_state_write_file(host_state_path(FreshMarker), "", 0);
    return true;
}

void host_state_release_dir() {
    if(lock_fd >= 0) close(lock_fd);
    lock_fd = -1;
}

bool host_state_set_dir(const std::string& dir) {
    std::string ignored;
    return host_state_set_dir(dir, ignored);
}

bool host_state_is_fresh() {
    struct stat st;
    return stat(host_state_path(FreshMarker).c_str(), &st) == 0;
}

void host_state_set_factory_dir(const std::string& dir) {
    factory_dir() = dir;
}

const std::string& host_state_factory_dir() {
    return factory_dir();
}

bool host_state_fit_card(uint64_t new_sectors, bool& made, std::string& error) {
    const std::string path = host_state_path("card.img");
    made = access(path.c_str(), F_OK) != 0;
    if(made && !card_image::make_card(path, new_sectors, error)) return false;
    if(!made && !host_state_is_fresh()) return true;
    if(!card_image::install_factory_contents(path, host_state_factory_dir(), error)) return false;
    unlink(host_state_path(FreshMarker).c_str());
    return true;
}

const std::string& host_state_dir() {
    return state_dir();
}

std::string host_state_path(const char* name) {
    return state_dir() + "/" + name;
}

bool host_state_write_file(const std::string& path, const void* data, size_t size) {
    std::string temporary = path + ".tmp";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if(fd < 0) return false;
    const char* bytes = static_cast<const char*>(data);
    size_t written = 0;
    while(written < size) {
        ssize_t n = write(fd, bytes + written, size - written);
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) break;
        written += size_t(n);
    }
    bool ok = written == size && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if(ok) ok = rename(temporary.c_str(), path.c_str()) == 0;
    if(!ok) unlink(temporary.c_str());
    return ok;
}

} // namespace board
