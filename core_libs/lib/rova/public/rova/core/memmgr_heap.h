/*
 * The one heap: first fit in address order over free blocks that coalesce
 * with their neighbours (found through an index beside the region, in a few
 * word scans), laid over the hardware layer's region 0 on the first
 * allocation. An allocation never returns NULL (it stops the system), every
 * block reads as zeros when handed out and is zero-filled when freed, and an
 * optional per-thread trace records which thread holds which block.
 *
 * Allocation, free, the dump and the trace calls: any thread, also before the
 * scheduler starts; never from an interrupt (that stops the system). They
 * wait only for the scheduler suspension of another heap call. The size
 * queries may be called from anywhere and do not wait.
 */
#pragma once

#include <stddef.h>

#include "rova/core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The kernel port's allocator. */
void* pvPortMalloc(size_t xWantedSize);
void vPortFree(void* pv);

/* Grows the block at pv (from pvPortMalloc) to hold xWantedSize bytes into
 * the free block right after it; false, with nothing changed, when that block
 * is not free or too small. The added bytes read as zeros. A block that holds
 * xWantedSize bytes already stays as it is (true). */
bool memmgr_heap_grow_in_place(void* pv, size_t xWantedSize);

/* Whether the firmware's heap serves allocations: false in a build that
 * leaves them to the process allocator (the sanitizer builds) until anything
 * asks the heap for a block. */
bool memmgr_heap_in_use(void);
/* The region's size before alignment trimming; the heap must be initialised. */
size_t xPortGetTotalHeapSize(void);
/* Free bytes now and the lowest figure ever, links included. */
size_t xPortGetFreeHeapSize(void);
size_t xPortGetMinimumEverFreeHeapSize(void);

/* The largest free block, link included; 0 when none is free. */
size_t memmgr_heap_get_max_free_block(void);
/* Prints "A <link address> S <block size>" for every free block on the
 * calling thread's standard output. */
void memmgr_heap_printf_free_blocks(void);

/* Per-thread trace. Enabling a traced thread or disabling an untraced one
 * stops the system. The memory of a thread is the sum of its blocks that are
 * still allocated, SIZE_MAX when the thread is not traced. */
void memmgr_heap_enable_thread_trace(RovaThreadId thread_id);
void memmgr_heap_disable_thread_trace(RovaThreadId thread_id);
size_t memmgr_heap_get_thread_memory(RovaThreadId thread_id);

/* Host only, where the heap replaces the process allocator: the calls to
 * the allocation functions that come from the code of the loaded library
 * whose file name contains `library` are served by the C library's own
 * allocator instead of the heap. For the simulated world around the device
 * (its networks run in this process over libraries of the host), whose
 * memory is not the device's. A block goes back to the allocator it came
 * from, whoever frees it. Call before any thread of those libraries runs;
 * false when no such library is loaded or the table of them is full.
 * Without the replacement (sanitizer builds) it does nothing and returns
 * true. */
bool memmgr_heap_serve_outside(const char* library);

#ifdef __cplusplus
}
#endif
