// Host-facing half of the heap region: the arena mapped from the host.
#pragma once

#include <stddef.h>

struct HostArena {
    void* start;
    size_t size;
};

// Maps the arena once (its size from the process's command line) and returns
// it. Pages are committed only when used. Uses no heap.
HostArena host_memory_arena();
