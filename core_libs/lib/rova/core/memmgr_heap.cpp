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

// ---- The tree of free blocks ---------------------------------------------
// A free block's link holds its place in the tree: pxNextFreeBlock the left
// and right children (32 bits each, counted in links from the region's start,
// 0 for none), xBlockSize its own size and its subtree's largest size (32 and
// 31 bits, in links; the allocated bit stays clear). So its data area holds
// nothing and reads as zeros, and a region may be up to 32 GiB. All of it
// runs with the scheduler suspended.

using Node = BlockLink_t;

constexpr size_t MaxRegionBytes = size_t(1) << 35;
constexpr unsigned GranuleShift = 4;
static_assert(size_t(1) << GranuleShift == xHeapStructSize, "the tree counts in links");

class FreeTree {
public:
    FreeTree(uintptr_t base, Node*& root)
        : base(base), root(root) {
    }

    Node* top() const {
        return root;
    }
    Node* left(const Node* node) const {
        return at(uint32_t(children(node)));
    }
    Node* right(const Node* node) const {
        return at(uint32_t(children(node) >> 32));
    }
    Node* child(const Node* node, bool right_side) const {
        return right_side ? right(node) : left(node);
    }
    static size_t size(const Node* node) {
        return size_t(uint32_t(node->xBlockSize)) << GranuleShift;
    }
    static size_t largest(const Node* node) {
        return node ? size_t(node->xBlockSize >> 32) << GranuleShift : 0;
    }

    void set_left(Node* node, Node* child_node) const {
        set_children(node, index(child_node), uint32_t(children(node) >> 32));
    }
    void set_right(Node* node, Node* child_node) const {
        set_children(node, uint32_t(children(node)), index(child_node));
    }
    void set_child(Node* node, bool right_side, Node* child_node) const {
        if(right_side)
            set_right(node, child_node);
        else
            set_left(node, child_node);
    }
    // A block that joins the tree: its size, no children yet.
    static void make_leaf(Node* node, size_t size) {
        node->pxNextFreeBlock = nullptr;
        set_figures(node, size, size);
    }
    static void set_size(Node* node, size_t size) {
        set_figures(node, size, largest(node));
    }
    static void set_largest(Node* node, size_t value) {
        set_figures(node, size(node), value);
    }
    void set_root(Node* node) const {
        root = node;
    }

    // Recomputes a node's subtree figure from its own size and its children's.
    void update(Node* node) const {
        size_t value = size(node);
        const size_t from_left = largest(left(node));
        const size_t from_right = largest(right(node));
        if(from_left > value) value = from_left;
        if(from_right > value) value = from_right;
        set_largest(node, value);
    }

    // The treap's priority: a mix of the block's end address, which a split
    // (the front allocated, the rest left free) and a merge with the next
    // block keep, so that those replace a node in place. A merge into the
    // previous block moves its end; the node then keeps its place, which
    // costs balance only.
    static uint64_t priority(const Node* node) {
        uint64_t value = uint64_t(address(node) + size(node));
        value ^= value >> 30;
        value *= 0xbf58476d1ce4e5b9ull;
        value ^= value >> 27;
        value *= 0x94d049bb133111ebull;
        value ^= value >> 31;
        return value;
    }

    static uintptr_t address(const Node* node) {
        return reinterpret_cast<uintptr_t>(node);
    }

    // Splits `tree` into the blocks below `key` and the rest.
    void split(Node* tree, uintptr_t key, Node*& below, Node*& above) const {
        if(!tree) {
            below = above = nullptr;
            return;
        }
        if(address(tree) < key) {
            Node* right_part = nullptr;
            split(right(tree), key, right_part, above);
            set_right(tree, right_part);
            below = tree;
        } else {
            Node* left_part = nullptr;
            split(left(tree), key, below, left_part);
            set_left(tree, left_part);
            above = tree;
        }
        update(tree);
    }

    // Joins two trees where every block of `below` lies below every block of
    // `above`.
    Node* merge(Node* below, Node* above) const {
        if(!below) return above;
        if(!above) return below;
        if(priority(below) >= priority(above)) {
            set_right(below, merge(right(below), above));
            update(below);
            return below;
        }
        set_left(above, merge(below, left(above)));
        update(above);
        return above;
    }

    template <typename Visit>
    void for_each_in_address_order(const Node* node, Visit& visit) const {
        while(node) {
            for_each_in_address_order(left(node), visit);
            if(!visit(node)) return;
            node = right(node);
        }
    }

private:
    static uint64_t children(const Node* node) {
        return uint64_t(reinterpret_cast<uintptr_t>(node->pxNextFreeBlock));
    }
    static void set_children(Node* node, uint32_t left_index, uint32_t right_index) {
        node->pxNextFreeBlock = reinterpret_cast<Node*>(uintptr_t(left_index) | (uintptr_t(right_index) << 32));
    }
    static void set_figures(Node* node, size_t size_bytes, size_t largest_bytes) {
        node->xBlockSize = (size_bytes >> GranuleShift) | ((largest_bytes >> GranuleShift) << 32);
    }
    uint32_t index(const Node* node) const {
        return node ? uint32_t(((address(node) - base) >> GranuleShift) + 1) : 0;
    }
    Node* at(uint32_t node_index) const {
        return node_index ? reinterpret_cast<Node*>(base + (uintptr_t(node_index - 1) << GranuleShift)) : nullptr;
    }

    uintptr_t base;
    Node*& root;
};

// The nodes from the root down to (not including) the one an operation
// works on, each with the side taken from it. A treap of the heap's size is
// never near this deep; a deeper one stops the system.
class Path {
public:
    struct Step {
        Node* node;
        bool right;
    };

    void push(Node* node, bool right) {
        rova_check(count < MaxDepth);
        steps[count++] = {node, right};
    }
    size_t depth() const {
        return count;
    }
    const Step& operator[](size_t index) const {
        return steps[index];
    }
    // Hangs `child` where the node at `depth` hung.
    void replace(const FreeTree& tree, size_t depth, Node* child) const {
        if(depth == 0)
            tree.set_root(child);
        else
            tree.set_child(steps[depth - 1].node, steps[depth - 1].right, child);
    }
    // Recomputes the subtree figures above `depth`, bottom up, and stops
    // where one does not change.
    void update_above(const FreeTree& tree, size_t depth) const {
        while(depth-- > 0) {
            Node* node = steps[depth].node;
            const size_t before = FreeTree::largest(node);
            tree.update(node);
            if(FreeTree::largest(node) == before) return;
        }
    }
    // For a block that grew to `size`: raises the figures above `depth`.
    void raise_above(size_t depth, size_t size) const {
        for(size_t i = 0; i < depth; i++)
            if(FreeTree::largest(steps[i].node) < size) FreeTree::set_largest(steps[i].node, size);
    }

private:
    static constexpr size_t MaxDepth = 128;
    Step steps[MaxDepth];
    size_t count = 0;
};

// Takes the node at `depth` of `path` out of the tree.
void erase_at(const FreeTree& tree, const Path& path, size_t depth) {
    Node* node = path[depth].node;
    path.replace(tree, depth, tree.merge(tree.left(node), tree.right(node)));
    path.update_above(tree, depth);
}

// Puts a block that touches no free block into the tree on `path` (the walk
// to where its address belongs), as high as its priority puts it.
void insert_on(const FreeTree& tree, const Path& path, Node* node) {
    const uint64_t priority = FreeTree::priority(node);
    size_t depth = 0;
    while(depth < path.depth() && FreeTree::priority(path[depth].node) >= priority)
        depth++;
    Node* below = nullptr;
    Node* above = nullptr;
    if(depth < path.depth()) tree.split(path[depth].node, FreeTree::address(node), below, above);
    tree.set_left(node, below);
    tree.set_right(node, above);
    tree.update(node);
    path.replace(tree, depth, node);
    path.raise_above(depth, FreeTree::size(node));
}

// For a node that grew in place: raises the figures from the root down to it.
void raise_to(const FreeTree& tree, Node* node) {
    const size_t size = FreeTree::size(node);
    for(Node* step = tree.top(); step;) {
        if(FreeTree::largest(step) < size) FreeTree::set_largest(step, size);
        if(step == node) return;
        step = tree.child(step, FreeTree::address(step) < FreeTree::address(node));
    }
    rova_crash("heap block not in the free tree");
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

    rova_check(size < MaxRegionBytes);
    heap_base = start;
    auto* first = reinterpret_cast<BlockLink_t*>(start);

    uintptr_t end = align_down(start + size - xHeapStructSize);
    pxEnd = reinterpret_cast<BlockLink_t*>(end);
    pxEnd->xBlockSize = 0;
    pxEnd->pxNextFreeBlock = nullptr;

    const size_t first_size = end - start;
    FreeTree::make_leaf(first, first_size);
    free_root = first;
    xFreeBytesRemaining.store(first_size, std::memory_order_relaxed);
    xMinimumEverFreeBytesRemaining.store(first_size, std::memory_order_relaxed);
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

// With the scheduler suspended: takes the lowest-addressed free block of at
// least `wanted` bytes, splits off what is left over and marks it allocated.
void* MemmgrHeap::take_first_fit(size_t wanted) {
    const FreeTree tree(heap_base, free_root);
    if(FreeTree::largest(tree.top()) < wanted) return nullptr;
    Path path;
    Node* node = tree.top();
    for(;;) {
        Node* left = tree.left(node);
        if(FreeTree::largest(left) >= wanted) {
            path.push(node, false);
            node = left;
        } else if(FreeTree::size(node) >= wanted) {
            break;
        } else {
            path.push(node, true);
            node = tree.right(node);
        }
    }

    const size_t depth = path.depth();
    const size_t size = FreeTree::size(node);
    size_t taken = size;
    if(size - wanted > heapMINIMUM_BLOCK_SIZE) {
        // The rest ends where the block did and touches no other free block,
        // so it takes the block's place in the tree.
        auto* rest = reinterpret_cast<Node*>(bytes_of(node) + wanted);
        if(!is_aligned(rest)) rova_crash("FreeRTOS Assert");
        FreeTree::make_leaf(rest, size - wanted);
        tree.set_left(rest, tree.left(node));
        tree.set_right(rest, tree.right(node));
        tree.update(rest);
        path.replace(tree, depth, rest);
        taken = wanted;
    } else {
        path.replace(tree, depth, tree.merge(tree.left(node), tree.right(node)));
    }
    path.update_above(tree, depth);

    BlockLink_t* block = node;
    block->xBlockSize = taken;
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

// With the scheduler suspended. Merges the block with a free neighbour on
// either side, so that no two free blocks are ever adjacent, and keeps the
// tree in address order. Both neighbours lie on the walk from the root to
// where the block's address belongs: the last node passed on the right and
// the last passed on the left.
void MemmgrHeap::prvInsertBlockIntoFreeList(BlockLink_t* pxBlockToInsert) {
    const FreeTree tree(heap_base, free_root);
    Node* block = pxBlockToInsert;
    const size_t size = block->xBlockSize;
    Path path;
    Node* previous = nullptr;
    Node* next = nullptr;
    size_t previous_depth = 0;
    size_t next_depth = 0;
    for(Node* node = tree.top(); node;) {
        const bool right = FreeTree::address(node) < FreeTree::address(block);
        if(right) {
            previous = node;
            previous_depth = path.depth();
        } else {
            next = node;
            next_depth = path.depth();
        }
        path.push(node, right);
        node = tree.child(node, right);
    }

    const bool joins_previous = previous && bytes_of(previous) + FreeTree::size(previous) == bytes_of(block);
    const bool joins_next = next && bytes_of(block) + size == bytes_of(next);
    if(joins_previous && joins_next) {
        const size_t grown = size + FreeTree::size(next);
        erase_at(tree, path, next_depth);
        FreeTree::set_size(previous, FreeTree::size(previous) + grown);
        raise_to(tree, previous);
    } else if(joins_previous) {
        FreeTree::set_size(previous, FreeTree::size(previous) + size);
        if(FreeTree::largest(previous) < FreeTree::size(previous))
            FreeTree::set_largest(previous, FreeTree::size(previous));
        path.raise_above(previous_depth, FreeTree::size(previous));
    } else if(joins_next) {
        // The block ends where the next did: it takes that node's place.
        const size_t joined = size + FreeTree::size(next);
        const size_t largest = FreeTree::largest(next) > joined ? FreeTree::largest(next) : joined;
        FreeTree::make_leaf(block, joined);
        FreeTree::set_largest(block, largest);
        tree.set_left(block, tree.left(next));
        tree.set_right(block, tree.right(next));
        path.replace(tree, next_depth, block);
        path.raise_above(next_depth, joined);
    } else {
        FreeTree::make_leaf(block, size);
        insert_on(tree, path, block);
    }
}

size_t MemmgrHeap::max_free_block() {
    SchedulerSuspension suspension;
    return FreeTree::largest(free_root);
}

void MemmgrHeap::printf_free_blocks() {
    MemmgrHeapBlockInfo* rows = nullptr;
    size_t row_count = 0;
    {
        SchedulerSuspension suspension;
        size_t count = 0;
        auto count_one = [&count](const Node*) {
            count++;
            return true;
        };
        FreeTree(heap_base, free_root).for_each_in_address_order(free_root, count_one);
        // From this heap itself; the allocation may change the free blocks,
        // which is why they are walked again below.
        rows = static_cast<MemmgrHeapBlockInfo*>(allocate(sizeof(MemmgrHeapBlockInfo) * (count + 1)));
        auto record = [&](const Node* node) {
            if(row_count == count + 1) return false;
            rows[row_count++] = {reinterpret_cast<size_t>(node), FreeTree::size(node)};
            return true;
        };
        FreeTree(heap_base, free_root).for_each_in_address_order(free_root, record);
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
