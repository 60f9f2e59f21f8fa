// The firmware entry: the board's command line on the host, then the
// device's own start-up.
#include "rova.h"

#include "board/board_options.h"
#include "board/host_state.h"
#include "cmsis_host_cpu.h"
#include "coprocessor.h"
#include "host_otp.h"
#include "host_power.h"
#include "host_serial.h"
#include "quorrel.h"
#include "rova_hal.h"
#include "rova_hal_nvm.h"
#include "rova_hal_power.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr uint32_t InitStackSize = 4096;
constexpr uint32_t UpdateDelayMs = 200;

int32_t init_task(void*) {
    rova_hal_init();
    quorrel_init();
    rova_thread_set_current_priority(RovaThreadPriorityHighest);
    rova_background();
}

// The host's part of the start: options, the state directory, the console.
void board_start(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    std::string error;
    auto options = board::board_options_parse(args, error);
    if(!options) {
        fprintf(stderr, "ovrelta: %s\n%s", error.c_str(), board::board_options_usage());
        _exit(2);
    }
    if(options->help) {
        // No firmware thread exists yet to own a standard output.
        const char* usage = board::board_options_usage();
        (void)!write(STDOUT_FILENO, usage, strlen(usage));
        _exit(0);
    }
    board::host_state_set_dir(options->state_dir);
    host_otp_set_provisioning(options->otp);
    if(!host_serial_console_open(options->log_file.c_str())) {
        fprintf(stderr, "ovrelta: cannot open the log file \"%s\"\n", options->log_file.c_str());
        _exit(2);
    }
    // A reset starts the device again from here, with the same state.
    host_power_set_restart(argv);
    // The radio co-processor sits on the other end of USART1.
    Coprocessor::install();
    // A halted core keeps the process for a debugger, as the device would.
    cmsis_host_set_halted_core_waits(true);
}

} // namespace

int main(int argc, char** argv) {
    board_start(argc, argv);

    rova_init();
    rova_hal_init_early();

    RovaThread* init = rova_thread_alloc_ex("Init", InitStackSize, init_task, nullptr);
    rova_thread_set_priority(init, RovaThreadPriorityInit);

    if(rova_hal_nvm_get_boot_mode() != RovaHalNvmBootModeUpdate) {
        rova_thread_start(init);
        rova_run();
        rova_crash("Kernel is Dead");
    }

    // The scheduler never starts: a failing update stage must lead to a
    // normal boot at the next reset.
    rova_delay_ms(UpdateDelayMs);
    rova_hal_nvm_set_boot_mode(RovaHalNvmBootModeNormal);
    platform_boot_to_update();
    rova_hal_power_reset();
}
