// Stand-in until the system-control settings exist: their default for
// ui_debug_mode (overlay off). The system-control service's own definition
// takes its place when linked.
#include "gui_internal.h"

extern "C" __attribute__((weak)) int sysctl_get_ui_debug_mode(void) {
    return 0;
}
