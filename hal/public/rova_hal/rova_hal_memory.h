/* The heap region and the (absent) memory pool. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    void* start;
    size_t size_bytes;
} RovaHalMemoryRegion;

typedef enum {
    RovaHalMemoryHeapTrackModeNone = 0,
    RovaHalMemoryHeapTrackModeMain = 1,
    RovaHalMemoryHeapTrackModeTree = 2,
    RovaHalMemoryHeapTrackModeAll = 3,
} RovaHalMemoryHeapTrackMode;

/* The descriptor of region 0, the only one; any other index crashes.
 * Any thread, before the scheduler too. */
const RovaHalMemoryRegion* rova_hal_memory_get_region(size_t index);

/* There is no separate pool: NULL and 0. */
void* rova_hal_memory_alloc(size_t size);
size_t rova_hal_memory_get_free(void);
size_t rova_hal_memory_max_pool_block(void);

RovaHalMemoryHeapTrackMode rova_hal_memory_get_heap_track_mode(void);

#ifdef __cplusplus
}
#endif
