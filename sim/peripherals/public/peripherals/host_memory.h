// Host-facing half of the heap region: the arena mapped from the host.
#pragma once

#include <stddef.h>

struct HostArena {
    void* start;
    size_t size;
};

// Maps the arena of `size` bytes once (the board reads the size from the
// process's command line) and returns it; later calls return the first
// arena. Pages are committed only when used. Uses no heap.
HostArena host_memory_arena(size_t size);
