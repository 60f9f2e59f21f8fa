// The device's state directory on the host.
#include "host_state.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace board {
namespace {

// Built on first use, so the path is ready even for a caller that runs during static
// initialization.
std::string& state_dir() {
    static std::string dir = "./ovrelta-state";
    return dir;
}

// For "/a/b/c" it makes "/a", "/a/b" and then "/a/b/c"; starting at 1 skips the root's slash.
// Results are ignored because an existing directory also makes mkdir fail.
void make_dirs(const std::string& dir) {
    for(size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1))
        mkdir(dir.substr(0, slash).c_str(), 0755);
    mkdir(dir.c_str(), 0755);
}

} // namespace

void host_state_set_dir(const std::string& dir) {
    state_dir() = dir;
    make_dirs(dir);
}

const std::string& host_state_dir() {
    return state_dir();
}

std::string host_state_path(const char* name) {
    return state_dir() + "/" + name;
}

// Writes a neighbouring temporary file and renames it over the target, so a failed write leaves
// the old contents in place.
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
    // The data is synced before the rename gives it the final name.
    bool ok = written == size && fsync(fd) == 0;
    // close comes first in the expression so that it runs even after a failure.
    ok = close(fd) == 0 && ok;
    if(ok) ok = rename(temporary.c_str(), path.c_str()) == 0;
    if(!ok) unlink(temporary.c_str());
    return ok;
}

} // namespace board
