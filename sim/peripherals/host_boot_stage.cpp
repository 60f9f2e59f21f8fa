// Host-facing half of the hand-over to the updater stage.
#include "peripherals/host_boot_stage.h"

#include "state/host_state.h"
#include "peripherals/host_power.h"

#include "cmsis/cmsis_host_placement.h"

#include <climits>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr size_t MaxStageArguments = 64;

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
    // After "--", the board's own command line: the stage ends in a normal
    // boot, which it starts the way a reset would.
    // Without the heap: a fixed table, the longest command lines cut short.
    static const char* argv[MaxStageArguments + 1];
    static char self[PATH_MAX];
    size_t count = 0;
    argv[count++] = "ovrelta-update-stage";
    argv[count++] = "--state";
    argv[count++] = board::host_state_dir().c_str();
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    char** restart = host_power_restart_argv();
    if(restart && restart[0] && length > 0) {
        self[length] = '\0';
        argv[count++] = "--";
        argv[count++] = self;
        for(char** word = restart + 1; *word && count < MaxStageArguments; word++)
            argv[count++] = *word;
    }
    argv[count] = nullptr;
    cmsis_host_placement_before_exec();
    fexecve(fd, const_cast<char* const*>(argv), environ);
    close(fd);
}
