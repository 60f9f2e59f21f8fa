// Host-facing half of resets.
#include "host_power.h"

#include <unistd.h>

namespace {

char** restart_argv = nullptr;

} // namespace

void host_power_set_restart(char** argv) {
    restart_argv = argv;
}

void host_power_reset() {
    // Nothing is flushed: the log console writes unbuffered, and atexit
    // handlers must not run while other threads still use the heap.
    if(restart_argv) {
        execv("/proc/self/exe", restart_argv);
        // Cannot start again: end as a test process would.
    }
    _exit(HostExitReset);
}
