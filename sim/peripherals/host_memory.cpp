// Host-facing half of the heap region.
#include "peripherals/host_memory.h"

#include <sys/mman.h>
#include <unistd.h>

// Maps the heap arena on the first call and returns that same arena afterwards, whatever size is
// then asked; if the mapping fails, the process ends with status 70.
HostArena host_memory_arena(size_t size) {
    static HostArena arena;
    if(!arena.start) {
        void* start = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if(start == MAP_FAILED) {
            static const char message[] = "host: cannot map the heap arena\n";
            (void)!write(2, message, sizeof(message) - 1);
            _exit(70);
        }
        arena = HostArena{start, size};
    }
    return arena;
}
