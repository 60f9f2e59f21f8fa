// The one heap. See memmgr_heap.h and memmgr_heap_internal.h.
#include "rova/core/memmgr_heap.h"
#include "memmgr_heap_internal.h"

#include "FreeRTOS.h"
#include "task.h"

#include "cmsis/cmsis_host.h"
#include "rova/core/check.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include <sys/mman.h>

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
    explicit TraceDepth(uint32_t& depth) : depth(depth) {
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

// ---- The index of free blocks --------------------------------------------
// Beside the region, never in it, so that the region's every byte, the
// statistics and the addresses stay those of a plain list heap. Two views of
// the free blocks, counted in granules (16 bytes, a link) from the region's
// aligned start:
// - bits: bit g of level 0 is set where a free block starts at granule g;
//   bit i of level k + 1 is set where word i of level k is not 0. A block's
//   free neighbours are the nearest set bits on either side.
// - largest: entry c of level 0 is the largest free block (in granules) that
//   starts in word c of the bits (granules 64c to 64c + 63); entry j of level
//   k + 1 is the largest of entries 16j to 16j + 15 of level k, one cache
//   line. The lowest-addressed block that fits lies in the leftmost word
//   whose entry is large enough.
// The pages are mapped from the host untouched, so only those in use become
// resident. All of it runs with the scheduler suspended.

using Node = BlockLink_t;

constexpr unsigned GranuleShift = 4;
static_assert(size_t(1) << GranuleShift == xHeapStructSize, "the index counts in links");
constexpr unsigned WordShift = 6;
constexpr unsigned FanShift = 4;
constexpr size_t Fan = size_t(1) << FanShift;
// Enough levels of either view for a region of 32 GiB (2^31 granules).
constexpr unsigned MaxLevels = 8;
constexpr size_t MaxRegionBytes = size_t(1) << 35;
constexpr size_t NoBlock = SIZE_MAX;

size_t ceil_div(size_t value, size_t divisor) {
    return (value + divisor - 1) / divisor;
}

// The largest of a row, four lanes at a time and without a branch on the
// values: a fallen largest entry rescans its row on every level it led.
uint32_t row_largest(const uint32_t* row) {
    typedef uint32_t Lanes __attribute__((vector_size(16)));
    Lanes quarters[Fan / 4];
    memcpy(quarters, row, sizeof(quarters));
    Lanes value = quarters[0];
    for(size_t i = 1; i < Fan / 4; i++)
        value = quarters[i] > value ? quarters[i] : value;
    uint32_t result = value[0];
    for(size_t i = 1; i < 4; i++)
        result = value[i] > result ? value[i] : result;
    return result;
}

} // namespace

struct MemmgrHeapIndex {
    uintptr_t base;
    size_t mapped_bytes;
    unsigned bit_levels;
    unsigned largest_levels;
    size_t words[MaxLevels];
    uint64_t* bits[MaxLevels];
    uint32_t* largest[MaxLevels];

    // Maps an empty index for `granules` granules from `base`.
    static MemmgrHeapIndex* create(uintptr_t base, size_t granules);
    static void destroy(MemmgrHeapIndex* index);

    Node* block(size_t granule) const {
        return reinterpret_cast<Node*>(base + (granule << GranuleShift));
    }
    size_t granule(const Node* node) const {
        return (reinterpret_cast<uintptr_t>(node) - base) >> GranuleShift;
    }
    static size_t granules_of(const Node* node) {
        return node->xBlockSize >> GranuleShift;
    }

    // The largest free block in granules, 0 when none is free.
    size_t largest_block() const {
        return largest[largest_levels - 1][0];
    }

    // A free block whose link is written joins the index.
    void add(size_t at, size_t size) {
        set_bit(at);
        raise(at >> WordShift, size);
    }
    // A free block of `size` granules leaves the index.
    void remove(size_t at, size_t size) {
        clear_bit(at);
        const size_t chunk = at >> WordShift;
        if(largest[0][chunk] == size) refresh(chunk);
    }
    // A free block grew in place to `size` granules.
    void grew(size_t at, size_t size) {
        raise(at >> WordShift, size);
    }

    // The lowest-addressed free block of at least `wanted` granules, or
    // NoBlock.
    size_t first_fit(size_t wanted) const {
        if(largest_block() < wanted) return NoBlock;
        size_t entry = 0;
        for(unsigned level = largest_levels - 1; level-- > 0;) {
            const uint32_t* row = largest[level] + (entry << FanShift);
            size_t i = 0;
            while(row[i] < wanted)
                i++;
            entry = (entry << FanShift) + i;
        }
        // The entry says a block that fits starts in this word.
        for(uint64_t word = bits[0][entry]; word; word &= word - 1) {
            const size_t at = (entry << WordShift) + size_t(__builtin_ctzll(word));
            if(granules_of(block(at)) >= wanted) return at;
        }
        rova_crash("heap index out of step");
    }

    // The first free block at or above granule `at`, or NoBlock.
    size_t next_from(size_t at) const {
        unsigned level = 0;
        size_t i = at;
        for(;;) {
            const size_t word = i >> WordShift;
            if(word >= words[level]) return NoBlock;
            const uint64_t found = bits[level][word] & (~uint64_t(0) << (i & 63));
            if(found) {
                i = (word << WordShift) + size_t(__builtin_ctzll(found));
                break;
            }
            if(++level == bit_levels) return NoBlock;
            i = word + 1;
        }
        while(level-- > 0)
            i = (i << WordShift) + size_t(__builtin_ctzll(bits[level][i]));
        return i;
    }

    // The last free block below granule `at`, or NoBlock.
    size_t previous_before(size_t at) const {
        if(at == 0) return NoBlock;
        unsigned level = 0;
        size_t i = at - 1;
        for(;;) {
            const size_t word = i >> WordShift;
            const uint64_t found = bits[level][word] & (~uint64_t(0) >> (63 - (i & 63)));
            if(found) {
                i = (word << WordShift) + size_t(63 - __builtin_clzll(found));
                break;
            }
            if(word == 0 || ++level == bit_levels) return NoBlock;
            i = word - 1;
        }
        while(level-- > 0)
            i = (i << WordShift) + size_t(63 - __builtin_clzll(bits[level][i]));
        return i;
    }

  private:
    void set_bit(size_t at) {
        for(unsigned level = 0; level < bit_levels; level++) {
            uint64_t& word = bits[level][at >> WordShift];
            const bool was_empty = word == 0;
            word |= uint64_t(1) << (at & 63);
            if(!was_empty) return;
            at >>= WordShift;
        }
    }
    void clear_bit(size_t at) {
        for(unsigned level = 0; level < bit_levels; level++) {
            uint64_t& word = bits[level][at >> WordShift];
            word &= ~(uint64_t(1) << (at & 63));
            if(word != 0) return;
            at >>= WordShift;
        }
    }
    void raise(size_t entry, size_t size, unsigned from_level = 0) {
        for(unsigned level = from_level; level < largest_levels; level++) {
            uint32_t& value = largest[level][entry];
            if(value >= size) return;
            value = uint32_t(size);
            entry >>= FanShift;
        }
    }
    // Recomputes a word's entry from its blocks and the levels above it from
    // their rows, up to the first that does not change. A row is rescanned
    // only where the entry that fell was the row's largest.
    void refresh(size_t chunk) {
        size_t value = 0;
        for(uint64_t word = bits[0][chunk]; word; word &= word - 1) {
            const size_t size = granules_of(block((chunk << WordShift) + size_t(__builtin_ctzll(word))));
            if(size > value) value = size;
        }
        size_t entry = chunk;
        for(unsigned level = 0;; level++) {
            const uint32_t before = largest[level][entry];
            if(before == value) return;
            largest[level][entry] = uint32_t(value);
            if(level + 1 == largest_levels) return;
            const uint32_t above = largest[level + 1][entry >> FanShift];
            if(value > above) {
                raise(entry >> FanShift, value, level + 1);
                return;
            }
            if(before < above) return;
            entry >>= FanShift;
            value = row_largest(largest[level] + (entry << FanShift));
        }
    }
};

MemmgrHeapIndex* MemmgrHeapIndex::create(uintptr_t base, size_t granules) {
    MemmgrHeapIndex layout{};
    layout.base = base;
    size_t offset = sizeof(MemmgrHeapIndex);
    size_t bit_offsets[MaxLevels];
    size_t count = granules ? granules : 1;
    do {
        rova_check(layout.bit_levels < MaxLevels);
        count = ceil_div(count, 64);
        layout.words[layout.bit_levels] = count;
        bit_offsets[layout.bit_levels++] = offset;
        offset += count * sizeof(uint64_t);
    } while(count > 1);
    // Every row of the largest entries is whole, its tail zero, so that a
    // row's scan never leaves it.
    size_t largest_offsets[MaxLevels];
    count = layout.words[0];
    for(;;) {
        rova_check(layout.largest_levels < MaxLevels);
        offset = ceil_div(offset, 64) * 64;
        largest_offsets[layout.largest_levels++] = offset;
        offset += ceil_div(count, Fan) * Fan * sizeof(uint32_t);
        if(count == 1) break;
        count = ceil_div(count, Fan);
    }
    layout.mapped_bytes = offset;
    void* mapped = mmap(nullptr, offset, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    rova_check(mapped != MAP_FAILED);
    auto* bytes = static_cast<uint8_t*>(mapped);
    for(unsigned level = 0; level < layout.bit_levels; level++)
        layout.bits[level] = reinterpret_cast<uint64_t*>(bytes + bit_offsets[level]);
    for(unsigned level = 0; level < layout.largest_levels; level++)
        layout.largest[level] = reinterpret_cast<uint32_t*>(bytes + largest_offsets[level]);
    return new(mapped) MemmgrHeapIndex(layout);
}

void MemmgrHeapIndex::destroy(MemmgrHeapIndex* index) {
    munmap(index, index->mapped_bytes);
}

MemmgrHeap::MemmgrHeap(const RovaHalMemoryRegion* region) : heap_region(region) {
    rova_check(region);
    uintptr_t start = reinterpret_cast<uintptr_t>(region->start);
    size_t size = region->size_bytes;
    if(!is_aligned(start)) {
        uintptr_t aligned = align_up(start);
        size -= aligned - start;
        start = aligned;
    }

    rova_check(size < MaxRegionBytes);
    auto* first = reinterpret_cast<BlockLink_t*>(start);

    uintptr_t end = align_down(start + size - xHeapStructSize);
    pxEnd = reinterpret_cast<BlockLink_t*>(end);
    pxEnd->xBlockSize = 0;
    pxEnd->pxNextFreeBlock = nullptr;

    const size_t first_size = end - start;
    free_index = MemmgrHeapIndex::create(start, first_size >> GranuleShift);
    first->xBlockSize = first_size;
    first->pxNextFreeBlock = nullptr;
    never_handed_out = bytes_of(first) + xHeapStructSize;
    if(first_size) free_index->add(0, first_size >> GranuleShift);
    xFreeBytesRemaining.store(first_size, std::memory_order_relaxed);
    xMinimumEverFreeBytesRemaining.store(first_size, std::memory_order_relaxed);
}

MemmgrHeap::~MemmgrHeap() {
    MemmgrHeapIndex::destroy(free_index);
}

void* MemmgrHeap::allocate(size_t xWantedSize) {
    check_not_in_isr();
    void* result = nullptr;
    size_t wanted = 0;
    uint8_t* unwritten = nullptr;
    size_t unwritten_size = 0;
    {
        SchedulerSuspension suspension;
        if(xWantedSize != 0 && (xWantedSize & xBlockAllocatedBit) == 0) {
            wanted = align_up(xWantedSize + xHeapStructSize);
            if(wanted <= xFreeBytesRemaining.load(std::memory_order_relaxed)) result = take_first_fit(wanted);
        }
        if(result) {
            // A block that reaches into memory never handed out before: that
            // part holds whatever RAM held at boot.
            uint8_t* end = bytes_of(result) + memmgr_heap_block_data_size(result);
            if(end > never_handed_out) {
                unwritten = std::max(bytes_of(result), never_handed_out);
                unwritten_size = size_t(end - unwritten);
                never_handed_out = end;
            }
        }
        traceMALLOC(result, wanted);
    }
    if(!is_aligned(result)) rova_crash("FreeRTOS Assert");
    if(!result) rova_crash(xWantedSize == 0 ? "malloc(0)" : "out of memory");
    // The rest of the block reads as zeros already: a free block's data is
    // cleared when it is freed and a link is cleared when its block is
    // merged into a neighbour, so the padding and realloc's copy of the
    // whole old data area see zeros too.
    if(unwritten_size) memset(unwritten, 0, unwritten_size);
    return result;
}

// With the scheduler suspended: takes the lowest-addressed free block of at
// least `wanted` bytes, splits off what is left over and marks it allocated.
void* MemmgrHeap::take_first_fit(size_t wanted) {
    MemmgrHeapIndex& index = *free_index;
    const size_t at = index.first_fit(wanted >> GranuleShift);
    if(at == NoBlock) return nullptr;
    BlockLink_t* block = index.block(at);
    const size_t size = block->xBlockSize;
    index.remove(at, size >> GranuleShift);
    size_t taken = size;
    if(size - wanted > heapMINIMUM_BLOCK_SIZE) {
        auto* rest = reinterpret_cast<BlockLink_t*>(bytes_of(block) + wanted);
        if(!is_aligned(rest)) rova_crash("FreeRTOS Assert");
        rest->xBlockSize = size - wanted;
        rest->pxNextFreeBlock = nullptr;
        index.add(at + (wanted >> GranuleShift), rest->xBlockSize >> GranuleShift);
        taken = wanted;
    }

    block->xBlockSize = taken;
    size_t remaining = xFreeBytesRemaining.load(std::memory_order_relaxed) - block->xBlockSize;
    xFreeBytesRemaining.store(remaining, std::memory_order_relaxed);
    if(remaining < xMinimumEverFreeBytesRemaining.load(std::memory_order_relaxed))
        xMinimumEverFreeBytesRemaining.store(remaining, std::memory_order_relaxed);

    block->xBlockSize |= xBlockAllocatedBit;
    block->pxNextFreeBlock = nullptr;
    return bytes_of(block) + xHeapStructSize;
}

bool MemmgrHeap::grow_in_place(void* pv, size_t xWantedSize) {
    check_not_in_isr();
    BlockLink_t* block = memmgr_heap_link_of(pv);
    if((block->xBlockSize & xBlockAllocatedBit) == 0 || block->pxNextFreeBlock) rova_crash("FreeRTOS Assert");
    if(xWantedSize == 0 || (xWantedSize & xBlockAllocatedBit) != 0) return false;
    uint8_t* unwritten = nullptr;
    size_t unwritten_size = 0;
    {
        SchedulerSuspension suspension;
        MemmgrHeapIndex& index = *free_index;
        const size_t wanted = align_up(xWantedSize + xHeapStructSize);
        const size_t size = block->xBlockSize & ~xBlockAllocatedBit;
        if(wanted <= size) return true;
        const size_t at = index.granule(block);
        const size_t next_at = at + (size >> GranuleShift);
        if(index.next_from(next_at) != next_at) return false;
        BlockLink_t* next = index.block(next_at);
        const size_t combined = size + next->xBlockSize;
        if(combined < wanted) return false;
        index.remove(next_at, next->xBlockSize >> GranuleShift);
        // The link becomes data of the grown block.
        *next = BlockLink_t{};
        size_t taken = combined;
        if(combined - wanted > heapMINIMUM_BLOCK_SIZE) {
            auto* rest = reinterpret_cast<BlockLink_t*>(bytes_of(block) + wanted);
            rest->xBlockSize = combined - wanted;
            rest->pxNextFreeBlock = nullptr;
            index.add(at + (wanted >> GranuleShift), rest->xBlockSize >> GranuleShift);
            taken = wanted;
        }
        size_t remaining = xFreeBytesRemaining.load(std::memory_order_relaxed) - (taken - size);
        xFreeBytesRemaining.store(remaining, std::memory_order_relaxed);
        if(remaining < xMinimumEverFreeBytesRemaining.load(std::memory_order_relaxed))
            xMinimumEverFreeBytesRemaining.store(remaining, std::memory_order_relaxed);
        block->xBlockSize = taken | xBlockAllocatedBit;
        uint8_t* end = bytes_of(pv) + (taken - xHeapStructSize);
        if(end > never_handed_out) {
            unwritten = std::max(bytes_of(pv) + (size - xHeapStructSize), never_handed_out);
            unwritten_size = size_t(end - unwritten);
            never_handed_out = end;
        }
        traceMALLOC(pv, wanted);
    }
    if(unwritten_size) memset(unwritten, 0, unwritten_size);
    return true;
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

    // Written only under the suspension, read anywhere: a plain store, not a
    // locked add.
    xFreeBytesRemaining.store(xFreeBytesRemaining.load(std::memory_order_relaxed) + link->xBlockSize,
                              std::memory_order_relaxed);
    traceFREE(pv, link->xBlockSize);
    memset(pv, 0, link->xBlockSize - xHeapStructSize);
    prvInsertBlockIntoFreeList(link);
}

// With the scheduler suspended. Merges the block with a free neighbour on
// either side, so that no two free blocks are ever adjacent, and clears the
// link that a merge turns into data. The end marker is never in the index,
// so nothing merges with it.
void MemmgrHeap::prvInsertBlockIntoFreeList(BlockLink_t* pxBlockToInsert) {
    MemmgrHeapIndex& index = *free_index;
    BlockLink_t* block = pxBlockToInsert;
    const size_t at = index.granule(block);
    const size_t size = block->xBlockSize >> GranuleShift;
    block->pxNextFreeBlock = nullptr;

    const size_t next_at = index.next_from(at + 1);
    if(next_at == at + size) {
        BlockLink_t* next = index.block(next_at);
        index.remove(next_at, next->xBlockSize >> GranuleShift);
        block->xBlockSize += next->xBlockSize;
        *next = BlockLink_t{};
    }
    const size_t previous_at = index.previous_before(at);
    if(previous_at != NoBlock) {
        BlockLink_t* previous = index.block(previous_at);
        if(previous_at + (previous->xBlockSize >> GranuleShift) == at) {
            previous->xBlockSize += block->xBlockSize;
            index.grew(previous_at, previous->xBlockSize >> GranuleShift);
            *block = BlockLink_t{};
            return;
        }
    }
    index.add(at, block->xBlockSize >> GranuleShift);
}

size_t MemmgrHeap::max_free_block() {
    SchedulerSuspension suspension;
    return free_index->largest_block() << GranuleShift;
}

void MemmgrHeap::printf_free_blocks() {
    MemmgrHeapBlockInfo* rows = nullptr;
    size_t row_count = 0;
    {
        SchedulerSuspension suspension;
        const MemmgrHeapIndex& index = *free_index;
        size_t count = 0;
        for(size_t at = index.next_from(0); at != NoBlock; at = index.next_from(at + 1))
            count++;
        // From this heap itself; the allocation may change the free blocks,
        // which is why they are walked again below.
        rows = static_cast<MemmgrHeapBlockInfo*>(allocate(sizeof(MemmgrHeapBlockInfo) * (count + 1)));
        for(size_t at = index.next_from(0); at != NoBlock && row_count < count + 1; at = index.next_from(at + 1)) {
            const BlockLink_t* block = index.block(at);
            rows[row_count++] = {reinterpret_cast<size_t>(block), block->xBlockSize};
        }
    }
    for(size_t i = 0; i < row_count; i++)
        printf("A %016" PRIXPTR " S %zu\r\n", uintptr_t(rows[i].addr), rows[i].size);
    release(rows);
}

MemmgrHeap::MemmgrHeapAllocDict* MemmgrHeap::current_thread_alloc_dict() {
    // Nobody traced, the usual case: no need to ask the kernel who runs.
    if(memmgr_heap_thread_dict.empty()) return nullptr;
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
// The allocator replacement's, when it is linked.
std::atomic<MemmgrHeapOutsideServer> outside_server{nullptr};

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

void memmgr_heap_set_outside_server(MemmgrHeapOutsideServer server) {
    outside_server.store(server, std::memory_order_release);
}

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

bool memmgr_heap_in_use(void) {
    return memmgr_heap_get_if_initialised() != nullptr;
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

bool memmgr_heap_grow_in_place(void* pv, size_t xWantedSize) {
    check_not_in_isr();
    return pv && heap_get().grow_in_place(pv, xWantedSize);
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

bool memmgr_heap_serve_outside(const char* library) {
    rova_check(library && *library);
    MemmgrHeapOutsideServer server = outside_server.load(std::memory_order_acquire);
    // Without the allocator replacement every allocation is the C library's
    // anyway.
    return server ? server(library) : true;
}

} // extern "C"
