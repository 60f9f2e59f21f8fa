// Debug support. The host has no low-power modes to keep the debugger in.
#include "rova_hal/rova_hal_debug.h"

#include <signal.h>

void rova_hal_debug_enable(void) {}

void rova_hal_debug_disable(void) {}

void rova_hal_debug_break(void) {
    raise(SIGTRAP);
}
