// Firmware-facing half of the heap region: the descriptor the heap asks for.
#include "rova_hal/rova_hal_memory.h"

#include "rova/core/check.h"
#include "board/board_options.h"
#include "peripherals/host_memory.h"

// Describes the one heap region, index 0, and answers for a separate memory pool that has no
// space. The descriptor is static, so its pointer stays valid.
const RovaHalMemoryRegion* rova_hal_memory_get_region(size_t index) {
    rova_check(index == 0);
    static RovaHalMemoryRegion region;
    // A null start means not filled yet; later calls skip the arena request.
    if(!region.start) {
        HostArena arena = host_memory_arena(board::board_options_early_arena_size());
        region.start = arena.start;
        region.size_bytes = arena.size;
    }
    return &region;
}

void* rova_hal_memory_alloc(size_t size) {
    (void)size;
    // Consistent with the zero sizes below.
    return NULL;
}

size_t rova_hal_memory_get_free(void) {
    return 0;
}

size_t rova_hal_memory_max_pool_block(void) {
    return 0;
}

RovaHalMemoryHeapTrackMode rova_hal_memory_get_heap_track_mode(void) {
    return RovaHalMemoryHeapTrackModeNone;
}
