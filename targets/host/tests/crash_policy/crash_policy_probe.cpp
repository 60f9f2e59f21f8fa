// A firmware image of its own for the crash-policy test: it crashes on its
// first start and, when the board reboots it, reports what the NVM record
// kept across the reset.
//   crash_policy_probe STATE_DIR crash|heap-crash|debug-crash|traced-crash
#include "rova/rova.h"

#include "state/host_state.h"
#include "peripherals/host_power.h"
#include "rova_hal/rova_hal_flash.h"
#include "rova_hal/rova_hal_nvm.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

void stderr_handler(const uint8_t* data, size_t size, void*) {
    (void)!write(STDERR_FILENO, data, size);
}

// The debugger: traces the image it forks, which goes on as the probe's
// "crash" mode, and tells whether it stopped at a breakpoint (a halt with a
// debugger attached) or ended.
int trace_child() {
    const pid_t child = fork();
    if(child < 0) return 3;
    if(child == 0) {
        if(ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(4);
        raise(SIGSTOP);
        return -1;
    }
    int status = 0;
    for(;;) {
        if(waitpid(child, &status, 0) != child) return 5;
        if(WIFEXITED(status)) {
            printf("ended with %d\n", WEXITSTATUS(status));
            return 1;
        }
        if(WIFSIGNALED(status)) {
            printf("ended by signal %d\n", WTERMSIG(status));
            return 1;
        }
        static bool started = false;
        const int signal = WSTOPSIG(status);
        if(signal == SIGTRAP && started) {
            printf("stopped at a breakpoint\n");
            fflush(stdout);
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return 0;
        }
        // The first stop is the child's own SIGSTOP; any other signal goes on to it.
        const bool first = !started;
        started = true;
        ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(intptr_t(first ? 0 : signal)));
    }
}

} // namespace

int main(int argc, char** argv) {
    if(argc != 3) return 2;
    if(std::string(argv[2]) == "traced-crash") {
        const int traced = trace_child();
        if(traced >= 0) return traced;
    }
    board::host_state_set_dir(argv[1]);
    std::string mode = argv[2];
    rova_init();
    rova_hal_nvm_init_early();
    rova_log_add_handler(RovaLogHandler{stderr_handler, nullptr});

    if(mode == "after-reset") {
        const uint32_t fault = rova_hal_nvm_get_fault_data();
        printf("fault data %u\n", unsigned(fault));
        // The same image again: the offset names the same text.
        if(fault) printf("fault text %s\n", reinterpret_cast<const char*>(rova_hal_flash_get_base() + fault));
        fflush(stdout);
        return 0;
    }
    if(mode == "debug-crash") rova_hal_nvm_set_flag(RovaHalNvmFlagDebug);
    static char next[] = "after-reset";
    static char* restart[] = {argv[0], argv[1], next, nullptr};
    host_power_set_restart(restart);
    if(mode == "heap-crash") {
        // A message outside the image, as one formatted at run time is.
        std::string* text = new std::string("probe crash on the heap");
        rova_crash(text->c_str());
    }
    rova_crash("probe crash");
}
