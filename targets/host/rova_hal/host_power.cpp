// Host-facing half of resets.
#include "host_power.h"

#include <unistd.h>

void host_power_reset() {
    // The log console writes unbuffered; nothing else needs flushing, and
    // atexit handlers must not run while other threads still use the heap.
    _exit(HostExitReset);
}
