// Host-facing half of resets.
#include "peripherals/host_power.h"

#include "cmsis/cmsis_host_placement.h"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

namespace {

char** restart_argv = nullptr;
// The executable's own path, read while the heap may still be used:
// re-executing "/proc/self/exe" itself would rename the process "exe", and
// ps or pgrep would no longer find it.
char restart_path[PATH_MAX];

constexpr size_t EndHookMax = 4;
std::atomic<void (*)()> end_hooks[EndHookMax];

void run_end_hooks() {
    for(auto& slot : end_hooks)
        if(auto hook = slot.exchange(nullptr)) hook();
}

} // namespace

void host_power_set_restart(char** argv) {
    restart_argv = argv;
    const ssize_t length = readlink("/proc/self/exe", restart_path, sizeof(restart_path) - 1);
    restart_path[length > 0 ? length : 0] = 0;
}

const char* host_power_restart_path() {
    return restart_path[0] ? restart_path : "/proc/self/exe";
}

char** host_power_restart_argv() {
    return restart_argv;
}

void host_power_reset() {
    // Nothing is flushed: the log console writes unbuffered, and atexit
    // handlers must not run while other threads still use the heap.
    run_end_hooks();
    if(restart_argv) {
        cmsis_host_placement_before_exec();
        execv(host_power_restart_path(), restart_argv);
        // The file was replaced or removed since: the kernel still has it.
        execv("/proc/self/exe", restart_argv);
        // Cannot start again: end as a test process would.
    }
    _exit(HostExitReset);
}

void host_power_end(int status) {
    run_end_hooks();
    _exit(status);
}

void host_power_set_end_hook(void (*hook)()) {
    for(auto& slot : end_hooks) {
        void (*expected)() = nullptr;
        if(slot.load() == hook || slot.compare_exchange_strong(expected, hook)) return;
    }
}
