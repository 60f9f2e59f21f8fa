// The firmware entry on the host: the board's command line, then the device's
// own start-up.
#include "rova.h"

#include "board/board_options.h"
#include "cmsis_host_cpu.h"
#include "quorrel.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// The serial log console stands here until the board's serial ports do.
void console_handler(const uint8_t* data, size_t size, void*) {
    (void)!write(STDERR_FILENO, data, size);
}

int32_t init_task(void*) {
    quorrel_init();
    rova_thread_set_current_priority(RovaThreadPriorityHighest);
    rova_background();
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    std::string error;
    auto options = board::board_options_parse(args, error);
    if(!options) {
        fprintf(stderr, "ovrelta: %s\n%s", error.c_str(), board::board_options_usage());
        return 2;
    }
    if(options->help) {
        // No firmware thread exists yet to own a standard output.
        const char* usage = board::board_options_usage();
        (void)!write(STDOUT_FILENO, usage, strlen(usage));
        return 0;
    }

    // A halted core keeps the process for a debugger, as the device would.
    cmsis_host_set_halted_core_waits(true);
    rova_init();
    rova_log_add_handler(RovaLogHandler{console_handler, nullptr});

    RovaThread* init = rova_thread_alloc_ex("Init", 4096, init_task, nullptr);
    rova_thread_set_priority(init, RovaThreadPriorityInit);
    rova_thread_start(init);
    rova_run();
    rova_crash("Kernel is Dead");
}
