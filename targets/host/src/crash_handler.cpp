// The crash policy of the board.
#include "rova/core/board_hooks.h"

#include "rova_hal/rova_hal_nvm.h"

bool rova_crash_handler(bool debugger_attached) {
    if(debugger_attached) return false;
    return !rova_hal_nvm_is_flag_set(RovaHalNvmFlagDebug);
}
