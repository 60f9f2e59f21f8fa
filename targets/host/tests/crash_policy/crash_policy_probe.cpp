// A firmware image of its own for the crash-policy test: it crashes on its
// first start and, when the board reboots it, reports what the NVM record
// kept across the reset.
//   crash_policy_probe STATE_DIR crash|heap-crash|debug-crash
#include "rova/rova.h"

#include "state/host_state.h"
#include "peripherals/host_power.h"
#include "rova_hal/rova_hal_flash.h"
#include "rova_hal/rova_hal_nvm.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

void stderr_handler(const uint8_t* data, size_t size, void*) {
    (void)!write(STDERR_FILENO, data, size);
}

} // namespace

int main(int argc, char** argv) {
    if(argc != 3) return 2;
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
