// The one heap. See memmgr_heap.h and memmgr_heap_internal.h.
#include "memmgr_heap.h"
#include "memmgr_heap_internal.h"

#include "FreeRTOS.h"
#include "task.h"

#include "cmsis_host.h"
#include "core/check.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Heap state is guarded by suspending the scheduler, not by masking
// interrupts: interrupt handlers never touch the heap.
class SchedulerSuspension {
public:
    SchedulerSuspension() {
        vTaskSuspendAll();
    }
    ~SchedulerSuspension() {
        (void)xTaskResumeAll();
    }
    SchedulerSuspension(const SchedulerSuspension&) = delete;
    SchedulerSuspension& operator=(const SchedulerSuspension&) = delete;
};

// Raises the trace's depth for the dictionaries' own allocations.
class TraceDepth {
public:
    explicit TraceDepth(uint32_t& depth)
        : depth(depth) {
        depth++;
    }
    ~TraceDepth() {
        depth--;
    }
    TraceDepth(const TraceDepth&) = delete;
    TraceDepth& operator=(const TraceDepth&) = delete;

private:
    uint32_t& depth;
};

void check_not_in_isr() {
    if(__get_IPSR() != 0) rova_crash("memmgt in ISR");
}

bool is_aligned(uintptr_t value) {
    return (value & memmgr_heap_alignment_mask) == 0;
}

bool is_aligned(const void* pointer) {
    return is_aligned(reinterpret_cast<uintptr_t>(pointer));
}

uintptr_t align_up(uintptr_t value) {
    return (value + memmgr_heap_alignment_mask) & ~uintptr_t(memmgr_heap_alignment_mask);
}

uintptr_t align_down(uintptr_t value) {
    return value & ~uintptr_t(memmgr_heap_alignment_mask);
}

uint8_t* bytes_of(void* pointer) {
    return static_cast<uint8_t*>(pointer);
}

} // namespace

MemmgrHeap::MemmgrHeap(const RovaHalMemoryRegion* region)
    : heap_region(region) {
    rova_check(region);
    uintptr_t start = reinterpret_cast<uintptr_t>(region->start);
    size_t size = region->size_bytes;
    if(!is_aligned(start)) {
        uintptr_t aligned = align_up(start);
        size -= aligned - start;
        start = aligned;
    }

    auto* first = reinterpret_cast<BlockLink_t*>(start);
    xStart.pxNextFreeBlock = first;
    xStart.xBlockSize = 0;

    uintptr_t end = align_down(start + size - xHeapStructSize);
    pxEnd = reinterpret_cast<BlockLink_t*>(end);
    pxEnd->xBlockSize = 0;
    pxEnd->pxNextFreeBlock = nullptr;

    first->xBlockSize = end - start;
    first->pxNextFreeBlock = pxEnd;
    xFreeBytesRemaining.store(first->xBlockSize, std::memory_order_relaxed);
    xMinimumEverFreeBytesRemaining.store(first->xBlockSize, std::memory_order_relaxed);
}

void* MemmgrHeap::allocate(size_t xWantedSize) {
    check_not_in_isr();
    void* result = nullptr;
    size_t wanted = 0;
    {
        SchedulerSuspension suspension;
        if(xWantedSize != 0 && (xWantedSize & xBlockAllocatedBit) == 0) {
            wanted = align_up(xWantedSize + xHeapStructSize);
            if(wanted <= xFreeBytesRemaining.load(std::memory_order_relaxed)) result = take_first_fit(wanted);
        }
        traceMALLOC(result, wanted);
    }
    if(!is_aligned(result)) rova_crash("FreeRTOS Assert");
    if(!result) rova_crash(xWantedSize == 0 ? "malloc(0)" : "out of memory");
    // The whole data area, not only the request: the padding may hold the
    // stale link of a merged neighbour (or whatever RAM held at boot), and
    // realloc copies the whole old data area into the grown block.
    memset(result, 0, memmgr_heap_block_data_size(result));
    return result;
}

// With the scheduler suspended: unlinks the first free block of at least
// `wanted` bytes, splits off what is left over and marks it allocated.
void* MemmgrHeap::take_first_fit(size_t wanted) {
    BlockLink_t* previous = &xStart;
    BlockLink_t* block = xStart.pxNextFreeBlock;
    while(block->xBlockSize < wanted && block->pxNextFreeBlock) {
        previous = block;
        block = block->pxNextFreeBlock;
    }
    if(block == pxEnd) return nullptr;

    previous->pxNextFreeBlock = block->pxNextFreeBlock;
    if(block->xBlockSize - wanted > heapMINIMUM_BLOCK_SIZE) {
        auto* rest = reinterpret_cast<BlockLink_t*>(bytes_of(block) + wanted);
        if(!is_aligned(rest)) rova_crash("FreeRTOS Assert");
        rest->xBlockSize = block->xBlockSize - wanted;
        block->xBlockSize = wanted;
        prvInsertBlockIntoFreeList(rest);
    }

    size_t remaining = xFreeBytesRemaining.load(std::memory_order_relaxed) - block->xBlockSize;
    xFreeBytesRemaining.store(remaining, std::memory_order_relaxed);
    if(remaining < xMinimumEverFreeBytesRemaining.load(std::memory_order_relaxed))
        xMinimumEverFreeBytesRemaining.store(remaining, std::memory_order_relaxed);

    block->xBlockSize |= xBlockAllocatedBit;
    block->pxNextFreeBlock = nullptr;
    return bytes_of(block) + xHeapStructSize;
}

void MemmgrHeap::release(void* pv) {
    check_not_in_isr();
    if(!pv) return;
    BlockLink_t* link = memmgr_heap_link_of(pv);
    // A double free or a pointer that is no block.
    if((link->xBlockSize & xBlockAllocatedBit) == 0 || link->pxNextFreeBlock) rova_crash("FreeRTOS Assert");

    SchedulerSuspension suspension;
    // Cleared inside the suspension so that a trace reading this link on
    // another thread never sees it half-freed.
    link->xBlockSize &= ~xBlockAllocatedBit;
    uintptr_t start = reinterpret_cast<uintptr_t>(heap_region->start);
    uintptr_t address = reinterpret_cast<uintptr_t>(pv);
    rova_assert(address >= start);
    rova_assert(address < start + heap_region->size_bytes);
    rova_assert(link->xBlockSize >= xHeapStructSize);
    rova_assert(link->xBlockSize - xHeapStructSize < heap_region->size_bytes);

    xFreeBytesRemaining.fetch_add(link->xBlockSize, std::memory_order_relaxed);
    traceFREE(pv, link->xBlockSize);
    memset(pv, 0, link->xBlockSize - xHeapStructSize);
    prvInsertBlockIntoFreeList(link);
}

// With the scheduler suspended. Keeps the list in address order and merges
// the block with a free neighbour on either side, so that no two free blocks
// are ever adjacent.
void MemmgrHeap::prvInsertBlockIntoFreeList(BlockLink_t* pxBlockToInsert) {
    BlockLink_t* iterator = &xStart;
    while(iterator->pxNextFreeBlock < pxBlockToInsert)
        iterator = iterator->pxNextFreeBlock;

    BlockLink_t* block = pxBlockToInsert;
    if(bytes_of(iterator) + iterator->xBlockSize == bytes_of(block)) {
        iterator->xBlockSize += block->xBlockSize;
        block = iterator;
    }

    BlockLink_t* next = iterator->pxNextFreeBlock;
    if(bytes_of(block) + block->xBlockSize == bytes_of(next)) {
        if(next != pxEnd) {
            block->xBlockSize += next->xBlockSize;
            block->pxNextFreeBlock = next->pxNextFreeBlock;
        } else {
            block->pxNextFreeBlock = pxEnd;
        }
    } else {
        block->pxNextFreeBlock = next;
    }

    if(iterator != block) iterator->pxNextFreeBlock = block;
}

size_t MemmgrHeap::max_free_block() {
    SchedulerSuspension suspension;
    size_t largest = 0;
    for(BlockLink_t* block = xStart.pxNextFreeBlock; block != pxEnd; block = block->pxNextFreeBlock)
        if(block->xBlockSize > largest) largest = block->xBlockSize;
    return largest;
}

void MemmgrHeap::printf_free_blocks() {
    MemmgrHeapBlockInfo* rows = nullptr;
    size_t row_count = 0;
    {
        SchedulerSuspension suspension;
        size_t count = 0;
        for(BlockLink_t* block = xStart.pxNextFreeBlock; block != pxEnd; block = block->pxNextFreeBlock)
            count++;
        // From this heap itself; the allocation may change the free list,
        // which is why it is walked again below.
        rows = static_cast<MemmgrHeapBlockInfo*>(allocate(sizeof(MemmgrHeapBlockInfo) * (count + 1)));
        for(BlockLink_t* block = xStart.pxNextFreeBlock; block->pxNextFreeBlock && row_count < count + 1;
            block = block->pxNextFreeBlock)
            rows[row_count++] = {reinterpret_cast<size_t>(block), block->xBlockSize};
    }
    for(size_t i = 0; i < row_count; i++)
        printf("A %016" PRIXPTR " S %zu\r\n", uintptr_t(rows[i].addr), rows[i].size);
    release(rows);
}

MemmgrHeap::MemmgrHeapAllocDict* MemmgrHeap::current_thread_alloc_dict() {
    TaskHandle_t current = xTaskGetCurrentTaskHandle();
    if(!current || memmgr_heap_thread_trace_depth != 0) return nullptr;
    auto entry = memmgr_heap_thread_dict.find(reinterpret_cast<uintptr_t>(current));
    return entry == memmgr_heap_thread_dict.end() ? nullptr : &entry->second;
}

void MemmgrHeap::traceMALLOC(void* pointer, size_t size) {
    MemmgrHeapAllocDict* allocations = current_thread_alloc_dict();
    if(!allocations) return;
    TraceDepth depth(memmgr_heap_thread_trace_depth);
    allocations->insert_or_assign(reinterpret_cast<uintptr_t>(pointer), size);
}

// A block freed by another thread than its taker stays in the taker's
// dictionary; get_thread_memory skips it because it is no longer allocated.
void MemmgrHeap::traceFREE(void* pointer, size_t size) {
    (void)size;
    MemmgrHeapAllocDict* allocations = current_thread_alloc_dict();
    if(!allocations) return;
    TraceDepth depth(memmgr_heap_thread_trace_depth);
    allocations->erase(reinterpret_cast<uintptr_t>(pointer));
}

void MemmgrHeap::enable_thread_trace(RovaThreadId thread_id) {
    SchedulerSuspension suspension;
    TraceDepth depth(memmgr_heap_thread_trace_depth);
    bool added = memmgr_heap_thread_dict.try_emplace(reinterpret_cast<uintptr_t>(thread_id)).second;
    rova_check(added);
}

void MemmgrHeap::disable_thread_trace(RovaThreadId thread_id) {
    SchedulerSuspension suspension;
    TraceDepth depth(memmgr_heap_thread_trace_depth);
    size_t erased = memmgr_heap_thread_dict.erase(reinterpret_cast<uintptr_t>(thread_id));
    rova_check(erased == 1);
}

size_t MemmgrHeap::get_thread_memory(RovaThreadId thread_id) {
    SchedulerSuspension suspension;
    TraceDepth depth(memmgr_heap_thread_trace_depth);
    auto entry = memmgr_heap_thread_dict.find(reinterpret_cast<uintptr_t>(thread_id));
    if(entry == memmgr_heap_thread_dict.end()) return SIZE_MAX;
    size_t total = 0;
    for(const auto& [pointer, size] : entry->second) {
        if(!pointer) continue;
        const BlockLink_t* link = memmgr_heap_link_of(reinterpret_cast<void*>(pointer));
        if((link->xBlockSize & xBlockAllocatedBit) && !link->pxNextFreeBlock) total += size;
    }
    return total;
}

namespace {

// The one heap lives for the whole run and is never torn down. It is built in
// place on the first allocation, which comes before any static constructor
// of this file might have run.
alignas(MemmgrHeap) unsigned char heap_storage[sizeof(MemmgrHeap)];
std::atomic<MemmgrHeap*> heap_instance{nullptr};

MemmgrHeap& heap_get() {
    MemmgrHeap* heap = heap_instance.load(std::memory_order_acquire);
    if(heap) return *heap;
    SchedulerSuspension suspension;
    heap = heap_instance.load(std::memory_order_relaxed);
    if(!heap) {
        heap = new(heap_storage) MemmgrHeap(rova_hal_memory_get_region(0));
        heap_instance.store(heap, std::memory_order_release);
    }
    return *heap;
}

} // namespace

const MemmgrHeap* memmgr_heap_get_if_initialised() {
    return heap_instance.load(std::memory_order_acquire);
}

extern "C" {

void* pvPortMalloc(size_t xWantedSize) {
    check_not_in_isr();
    return heap_get().allocate(xWantedSize);
}

void vPortFree(void* pv) {
    check_not_in_isr();
    if(!pv) return;
    heap_get().release(pv);
}

size_t xPortGetTotalHeapSize(void) {
    const MemmgrHeap* heap = memmgr_heap_get_if_initialised();
    rova_assert(heap);
    return heap->region()->size_bytes;
}

size_t xPortGetFreeHeapSize(void) {
    const MemmgrHeap* heap = memmgr_heap_get_if_initialised();
    return heap ? heap->free_bytes() : 0;
}

size_t xPortGetMinimumEverFreeHeapSize(void) {
    const MemmgrHeap* heap = memmgr_heap_get_if_initialised();
    return heap ? heap->minimum_ever_free_bytes() : 0;
}

size_t memmgr_heap_get_max_free_block(void) {
    return heap_get().max_free_block();
}

void memmgr_heap_printf_free_blocks(void) {
    heap_get().printf_free_blocks();
}

void memmgr_heap_enable_thread_trace(RovaThreadId thread_id) {
    heap_get().enable_thread_trace(thread_id);
}

void memmgr_heap_disable_thread_trace(RovaThreadId thread_id) {
    heap_get().disable_thread_trace(thread_id);
}

size_t memmgr_heap_get_thread_memory(RovaThreadId thread_id) {
    return heap_get().get_thread_memory(thread_id);
}

} // extern "C"
