/*
 * The memory manager: heap statistics and the start-up pool. The C library's
 * allocation names (malloc, free, calloc, realloc, strdup) are the one heap's
 * too, see memmgr_heap.h.
 */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Heap figures, links included. Any context, no wait. */
size_t memmgr_get_free_heap(void);
/* The heap must be initialised (it is, once anything was allocated). */
size_t memmgr_get_total_heap(void);
size_t memmgr_get_minimum_free_heap(void);

/* Memory that is never freed (service threads and their stacks, the kernel's
 * idle and timer task blocks): the hardware pool first, else the heap. Any
 * thread, also before the scheduler; never NULL. */
void* memmgr_alloc_from_pool(size_t size);
/* Free bytes and largest block of the hardware pool. Any context. */
size_t memmgr_pool_get_free(void);
size_t memmgr_pool_get_max_block(void);

/* The heap figures for the crash report: never asserts, takes no lock, and
 * gives zeros before the heap is initialised. Any context. */
void memmgr_heap_get_stats_for_report(size_t* total, size_t* free, size_t* minimum);

#ifdef __cplusplus
}
#endif
