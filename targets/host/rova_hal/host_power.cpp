// Host-facing half of resets.
#include "host_power.h"

#include <unistd.h>

#include <atomic>

namespace {

char** restart_argv = nullptr;
std::atomic<void (*)()> end_hook{nullptr};

void run_end_hook() {
    if(auto hook = end_hook.exchange(nullptr)) hook();
}

} // namespace

void host_power_set_restart(char** argv) {
    restart_argv = argv;
}

char** host_power_restart_argv() {
    return restart_argv;
}

void host_power_reset() {
    // Nothing is flushed: the log console writes unbuffered, and atexit
    // handlers must not run while other threads still use the heap.
    run_end_hook();
    if(restart_argv) {
        execv("/proc/self/exe", restart_argv);
        // Cannot start again: end as a test process would.
    }
    _exit(HostExitReset);
}

void host_power_end(int status) {
    run_end_hook();
    _exit(status);
}

void host_power_set_end_hook(void (*hook)()) {
    end_hook = hook;
}
