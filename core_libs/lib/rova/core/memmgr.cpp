// The memory manager's statistics and pool. See memmgr.h.
#include "rova/core/memmgr.h"

#include "rova/core/memmgr_heap.h"
#include "memmgr_heap_internal.h"

#include "rova_hal/rova_hal_memory.h"

#include <stdlib.h>

extern "C" {

size_t memmgr_get_free_heap(void) {
    return xPortGetFreeHeapSize();
}

// The heap must already exist: the call asserts it, whereas the free and minimum figures read 0
// before the first allocation.
size_t memmgr_get_total_heap(void) {
    return xPortGetTotalHeapSize();
}

size_t memmgr_get_minimum_free_heap(void) {
    return xPortGetMinimumEverFreeHeapSize();
}

// Tries the pool first and falls back to malloc, so the result alone does not tell the caller
// which one served it.
void* memmgr_alloc_from_pool(size_t size) {
    void* memory = rova_hal_memory_alloc(size);
    if(!memory) memory = malloc(size);
    return memory;
}

size_t memmgr_pool_get_free(void) {
    return rova_hal_memory_get_free();
}

size_t memmgr_pool_get_max_block(void) {
    return rova_hal_memory_max_pool_block();
}

// Never builds the heap, so before the first allocation each requested figure is 0. A null
// argument skips that figure.
void memmgr_heap_get_stats_for_report(size_t* total, size_t* free, size_t* minimum) {
    const MemmgrHeap* heap = memmgr_heap_get_if_initialised();
    if(total) *total = heap ? heap->region()->size_bytes : 0;
    if(free) *free = heap ? heap->free_bytes() : 0;
    if(minimum) *minimum = heap ? heap->minimum_ever_free_bytes() : 0;
}

} // extern "C"
