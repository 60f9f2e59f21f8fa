// The heap's algorithm over one region, for memmgr_heap.cpp, the allocator
// replacement, the core's own tests and the testing library's heap over a
// buffer (rova/testing/buffer_heap.h). Firmware code uses the C interface of
// memmgr_heap.h instead.
#pragma once

#include "rova/core/thread.h"
#include "rova_hal/rova_hal_memory.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

// The link at the start of every block. On this 64-bit host it is a pointer
// and a size_t, 16 bytes, where the device's is 8; 16 is also the alignment
// x86-64's malloc promises, which the host's libraries rely on. So every
// block, block size and returned pointer is a multiple of the link size, and
// the statistics count the real 16-byte links.
typedef struct A_BLOCK_LINK {
    struct A_BLOCK_LINK* pxNextFreeBlock; // NULL while the block is allocated
    size_t xBlockSize;                    // whole block, link included; top bit: allocated
} BlockLink_t;

inline constexpr size_t xHeapStructSize = sizeof(BlockLink_t);
inline constexpr size_t memmgr_heap_alignment = xHeapStructSize;
inline constexpr size_t memmgr_heap_alignment_mask = memmgr_heap_alignment - 1;
// A remainder of up to twice the link size stays in the block: smaller free
// blocks would only fragment the list.
inline constexpr size_t heapMINIMUM_BLOCK_SIZE = xHeapStructSize * 2;
inline constexpr size_t xBlockAllocatedBit = size_t(1) << (sizeof(size_t) * 8 - 1);

static_assert(xHeapStructSize == 16, "the host's block link is a pointer and a size_t");

// One row of the free-block dump.
// What memmgr_heap_serve_outside asks of the allocator replacement, which
// registers it before main; unset, the call does nothing.
using MemmgrHeapOutsideServer = bool (*)(const char* library);
void memmgr_heap_set_outside_server(MemmgrHeapOutsideServer server);

struct MemmgrHeapBlockInfo {
    size_t addr;
    size_t size;
};

// The link of the block whose data starts at `pv`.
inline BlockLink_t* memmgr_heap_link_of(const void* pv) {
    return reinterpret_cast<BlockLink_t*>(reinterpret_cast<uintptr_t>(pv) - xHeapStructSize);
}

// Data bytes of an allocated block: its size without the allocated bit and
// without the link. Reads the link only; the caller vouches for `pv`.
inline size_t memmgr_heap_block_data_size(const void* pv) {
    return (memmgr_heap_link_of(pv)->xBlockSize & ~xBlockAllocatedBit) - xHeapStructSize;
}

// First fit in address order over the free blocks, coalescing neighbours.
// The free blocks are found through an index beside the region: a bit per
// 16-byte granule where a free block starts (with summary bits above it, so
// that a freed block's neighbours are found in a few word scans), and for
// every 64 granules the largest free block that starts there (with the
// largest of every 16 entries above it, so that the lowest-addressed block
// that fits is found in one cache line per level). The decisions are those
// of a walk along an address-ordered list. The index holds no part of the
// region, so the statistics and the addresses are the list's, and a free
// block's data reads as zeros. Every call may come from any thread (not from
// an interrupt); the state is guarded by suspending the scheduler, which
// nests, so the trace and the dump may allocate from the heap they are
// working on.
// The free blocks' index; defined in memmgr_heap.cpp.
struct MemmgrHeapIndex;

class MemmgrHeap {
  public:
    // Lays the heap over `region`, which must outlive it.
    explicit MemmgrHeap(const RovaHalMemoryRegion* region);
    ~MemmgrHeap();
    MemmgrHeap(const MemmgrHeap&) = delete;
    MemmgrHeap& operator=(const MemmgrHeap&) = delete;

    // Never NULL: a request that cannot be met stops the system.
    void* allocate(size_t xWantedSize); // pvPortMalloc
    void release(void* pv);             // vPortFree
    // Grows the allocated block at `pv` to hold `xWantedSize` bytes into the
    // free block right after it; false, and nothing changed, when that block
    // is not free or too small. The added bytes read as zeros.
    bool grow_in_place(void* pv, size_t xWantedSize);

    const RovaHalMemoryRegion* region() const {
        return heap_region;
    }
    // Read without suspension, as the crash report and statistics do.
    size_t free_bytes() const {
        return xFreeBytesRemaining.load(std::memory_order_relaxed);
    }
    size_t minimum_ever_free_bytes() const {
        return xMinimumEverFreeBytesRemaining.load(std::memory_order_relaxed);
    }
    size_t max_free_block();
    void printf_free_blocks();

    void enable_thread_trace(RovaThreadId thread_id);
    void disable_thread_trace(RovaThreadId thread_id);
    // SIZE_MAX for a thread that is not traced.
    size_t get_thread_memory(RovaThreadId thread_id);

  private:
    using MemmgrHeapAllocDict = std::unordered_map<uintptr_t, size_t>;
    using MemmgrHeapThreadDict = std::unordered_map<uintptr_t, MemmgrHeapAllocDict>;

    void* take_first_fit(size_t wanted);
    void prvInsertBlockIntoFreeList(BlockLink_t* pxBlockToInsert);
    void traceMALLOC(void* pointer, size_t size);
    void traceFREE(void* pointer, size_t size);
    MemmgrHeapAllocDict* current_thread_alloc_dict();

    const RovaHalMemoryRegion* heap_region;
    // In pages of its own beside the region, see memmgr_heap.cpp.
    MemmgrHeapIndex* free_index = nullptr;
    // Data at and above it was never handed out, so it is not known to be
    // zero; every free block's data below it is.
    uint8_t* never_handed_out = nullptr;
    BlockLink_t* pxEnd;
    std::atomic<size_t> xFreeBytesRemaining;
    std::atomic<size_t> xMinimumEverFreeBytesRemaining;

    MemmgrHeapThreadDict memmgr_heap_thread_dict;
    // While not 0 the trace hooks record nothing, so that the dictionaries'
    // own allocations from this heap are not traced. Changed only with the
    // scheduler suspended.
    uint32_t memmgr_heap_thread_trace_depth = 0;
};

// The one heap behind pvPortMalloc, or NULL before the first allocation.
// Never asserts: the crash report reads it.
const MemmgrHeap* memmgr_heap_get_if_initialised();
