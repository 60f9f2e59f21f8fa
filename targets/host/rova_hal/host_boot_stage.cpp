// Host-facing half of the hand-over to the updater stage.
#include "host_boot_stage.h"

#include "board/host_state.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

extern char** environ;

namespace {

bool write_all(int fd, const uint8_t* data, size_t size) {
    while(size > 0) {
        const ssize_t written = write(fd, data, size);
        if(written <= 0) return false;
        data += written;
        size -= size_t(written);
    }
    return true;
}

} // namespace

void host_boot_stage_enter(const uint8_t* image, size_t size) {
    // Not close-on-exec: a stage that is a script is read by its interpreter
    // through /dev/fd, which must still be open then.
    const int fd = memfd_create("ovrelta-update-stage", MFD_ALLOW_SEALING);
    if(fd < 0) return;
    if(!write_all(fd, image, size) ||
       fcntl(fd, F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) != 0) {
        close(fd);
        return;
    }
    const char* argv[] = {"ovrelta-update-stage", "--state", board::host_state_dir().c_str(), nullptr};
    fexecve(fd, const_cast<char* const*>(argv), environ);
    close(fd);
}
