// The one heap: block sizes, splitting, coalescing, zero-fill and statistics
// on regions of the test's own; the failures that stop the system; the
// process allocator's replacement; the per-thread trace.
#include "rova/core/memmgr.h"
#include "rova/core/memmgr_heap.h"
#include "../core/memmgr_heap_internal.h"

#include "FreeRTOS.h"
#include "freertos/port_host.h"
#include "task.h"

#include "rova_hal/rova_hal_memory.h"

#include "allowed_skip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <execinfo.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t device_region_size = 2251296;

// A heap over a buffer of the test's own, `offset` bytes past a 64-byte
// boundary.
class RegionHeap {
  public:
    explicit RegionHeap(size_t size, size_t offset = 0) : storage(std::make_unique<std::byte[]>(size + offset + 64)) {
        uintptr_t base = (reinterpret_cast<uintptr_t>(storage.get()) + 63) & ~uintptr_t(63);
        region = {reinterpret_cast<void*>(base + offset), size};
        heap.emplace(&region);
    }
    RegionHeap(const RegionHeap&) = delete;
    RegionHeap& operator=(const RegionHeap&) = delete;

    MemmgrHeap* operator->() {
        return &*heap;
    }
    uintptr_t start() const {
        return reinterpret_cast<uintptr_t>(region.start);
    }

  private:
    std::unique_ptr<std::byte[]> storage;
    RovaHalMemoryRegion region;
    std::optional<MemmgrHeap> heap;
};

bool all_bytes_are(const void* data, size_t size, uint8_t value) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::all_of(bytes, bytes + size, [value](uint8_t byte) { return byte == value; });
}

// Keeps other threads out of the global heap while a test reads its figures.
class HeapQuiet {
  public:
    HeapQuiet() {
        vTaskSuspendAll();
    }
    ~HeapQuiet() {
        (void)xTaskResumeAll();
    }
};

// Sanitizer builds keep their own process allocator.
bool allocator_is_the_heap() {
    void* volatile probe = malloc(16);
    const RovaHalMemoryRegion* region = rova_hal_memory_get_region(0);
    auto address = reinterpret_cast<uintptr_t>(probe);
    auto start = reinterpret_cast<uintptr_t>(region->start);
    bool inside = address >= start && address < start + region->size_bytes;
    free(probe);
    return inside;
}

#define SKIP_UNLESS_ALLOCATOR_REPLACED()                                                                               \
    do {                                                                                                               \
        if(!allocator_is_the_heap()) OVRELTA_ALLOWED_SKIP() << "process allocator not replaced";                       \
    } while(0)

} // namespace

TEST(HeapLayout, RegionGivesOneFreeBlockUpToTheEndMarker) {
    struct Case {
        size_t offset;
        size_t size;
        size_t free_block;
    };
    // The end marker takes the last link-aligned 16 bytes; a misaligned
    // start loses the bytes up to the next boundary.
    constexpr Case cases[] = {
        {0, device_region_size, device_region_size - 16},
        {0, 1024, 1008},
        {0, 1030, 1008},
        {3, 1024, 992},
        {8, 1000, 976},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " size " << c.size);
        RegionHeap heap(c.size, c.offset);
        EXPECT_EQ(heap->free_bytes(), c.free_block);
        EXPECT_EQ(heap->minimum_ever_free_bytes(), c.free_block);
        EXPECT_EQ(heap->max_free_block(), c.free_block);
        EXPECT_EQ(heap->region()->size_bytes, c.size);
        void* first = heap->allocate(1);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(first), ((heap.start() + 15) & ~uintptr_t(15)) + 16);
    }
}

TEST(HeapLayout, BlockIsRequestPlusLinkRoundedToTheLinkSize) {
    struct Case {
        size_t request;
        size_t block;
    };
    constexpr Case cases[] = {{1, 32}, {15, 32}, {16, 32}, {17, 48}, {100, 128}, {1000, 1024}};
    for(const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "request " << c.request);
        RegionHeap heap(4096);
        size_t before = heap->free_bytes();
        void* pointer = heap->allocate(c.request);
        EXPECT_EQ(before - heap->free_bytes(), c.block);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pointer) % 16, 0u);
        EXPECT_EQ(memmgr_heap_block_data_size(pointer), c.block - 16);
    }
}

TEST(HeapSplit, RemainderOfTwoLinksStaysInTheBlockLargerSplits) {
    // 1024 bytes give one free block of 1008.
    struct Case {
        size_t request;
        size_t free_after;
        size_t data_size;
    };
    constexpr Case cases[] = {
        {960, 0, 992},  // wanted 976, remainder 32: handed out whole
        {944, 48, 944}, // wanted 960, remainder 48: split off
        {992, 0, 992},  // exact fit
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "request " << c.request);
        RegionHeap heap(1024);
        void* pointer = heap->allocate(c.request);
        EXPECT_EQ(heap->free_bytes(), c.free_after);
        EXPECT_EQ(heap->max_free_block(), c.free_after);
        EXPECT_EQ(memmgr_heap_block_data_size(pointer), c.data_size);
        heap->release(pointer);
        EXPECT_EQ(heap->free_bytes(), 1008u);
        EXPECT_EQ(heap->max_free_block(), 1008u);
    }
}

TEST(HeapGrowInPlace, TakesTheFreeNeighbourOrLeavesEverythingAsItWas) {
    // 1024 bytes: one free block of 1008. The block under test takes 112
    // bytes (96 of data); a neighbour of 112 follows it, then the rest.
    struct Case {
        const char* name;
        bool neighbour_free;
        size_t request;
        bool grows;
        size_t data_size;
    };
    constexpr Case cases[] = {
        {"fits already", false, 90, true, 96},
        {"neighbour taken", false, 100, false, 96},
        {"into the neighbour, splitting it", true, 150, true, 160},
        {"the neighbour whole, remainder of two links", true, 180, true, 208},
        {"more than both", true, 220, false, 96},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegionHeap heap(1024);
        auto* block = static_cast<uint8_t*>(heap->allocate(96));
        auto* neighbour = static_cast<uint8_t*>(heap->allocate(96));
        void* rest = heap->allocate(1008 - 2 * 112 - 16);
        memset(block, 0x5A, 96);
        memset(neighbour, 0xC3, 96);
        if(c.neighbour_free) heap->release(neighbour);
        const size_t free_before = heap->free_bytes();

        EXPECT_EQ(heap->grow_in_place(block, c.request), c.grows);
        EXPECT_EQ(memmgr_heap_block_data_size(block), c.data_size);
        EXPECT_EQ(free_before - heap->free_bytes(), c.data_size - 96);
        EXPECT_TRUE(all_bytes_are(block, 96, 0x5A));
        // What the neighbour held reads as zeros in the grown block.
        EXPECT_TRUE(all_bytes_are(block + 96, c.data_size - 96, 0));

        // Freed again, everything is one block as before.
        heap->release(block);
        if(!c.neighbour_free) heap->release(neighbour);
        heap->release(rest);
        EXPECT_EQ(heap->free_bytes(), 1008u);
        EXPECT_EQ(heap->max_free_block(), 1008u);
    }
}

TEST(HeapGrowInPlace, GrowsIntoMemoryNeverHandedOutAsZeros) {
    // Region memory the heap never handed out holds whatever was there.
    RegionHeap heap(4096);
    auto* block = static_cast<uint8_t*>(heap->allocate(32));
    uint8_t* after = block + 32;
    memset(after + 64, 0xEE, 256); // beyond the next block's link: stale RAM
    ASSERT_TRUE(heap->grow_in_place(block, 300));
    EXPECT_TRUE(all_bytes_are(block + 32, memmgr_heap_block_data_size(block) - 32, 0));
    // A block allocated right after the grown one starts from zeros as well.
    auto* next = static_cast<uint8_t*>(heap->allocate(200));
    EXPECT_TRUE(all_bytes_are(next, 200, 0));
}

TEST(HeapCoalesce, ThreeNeighboursFreedInAnyOrderBecomeOneBlock) {
    std::array<int, 3> order = {0, 1, 2};
    do {
        SCOPED_TRACE(testing::Message() << "order " << order[0] << order[1] << order[2]);
        RegionHeap heap(1024);
        std::array<void*, 3> blocks = {};
        for(void*& block : blocks)
            block = heap->allocate(96); // 112 bytes each
        // The rest of the region, so that no free block is left beside them.
        void* guard = heap->allocate(1008 - 3 * 112 - 16);
        ASSERT_EQ(heap->free_bytes(), 0u);

        for(int index : order)
            heap->release(blocks[index]);
        EXPECT_EQ(heap->free_bytes(), 3 * 112u);
        EXPECT_EQ(heap->max_free_block(), 3 * 112u);

        heap->release(guard);
        EXPECT_EQ(heap->free_bytes(), 1008u);
        EXPECT_EQ(heap->max_free_block(), 1008u);
    } while(std::next_permutation(order.begin(), order.end()));
}

TEST(HeapZeroFill, MemoryReadsAsZerosWhereFreedBlocksLay) {
    RegionHeap heap(4096);
    auto* first = static_cast<uint8_t*>(heap->allocate(64));
    auto* second = static_cast<uint8_t*>(heap->allocate(64));
    memset(first, 0xAB, 64);
    memset(second, 0xCD, 64);
    heap->release(second);
    heap->release(first);

    // Spans the first block's data, the second block's old link and its data.
    size_t span = 64 + 16 + 64;
    auto* merged = static_cast<uint8_t*>(heap->allocate(span));
    ASSERT_EQ(merged, first);
    EXPECT_TRUE(all_bytes_are(merged, span, 0));

    // The whole data area is cleared on free, not only what was asked for.
    size_t data_size = memmgr_heap_block_data_size(merged);
    memset(merged, 0xEE, data_size);
    heap->release(merged);
    EXPECT_TRUE(all_bytes_are(first, data_size, 0));
}

TEST(HeapZeroFill, PaddingOfABlockReadsAsZerosToo) {
    RegionHeap heap(1024);
    void* a = heap->allocate(10); // 32 bytes
    void* b = heap->allocate(10);
    void* rest = heap->allocate(1008 - 64 - 16);
    heap->release(b);
    // Absorbs b, whose link stays behind inside a's data.
    heap->release(a);
    // 17 bytes want 48; the remainder of 16 stays, so the block is the whole
    // 64 with b's old link in its padding.
    void* reused = heap->allocate(17);
    ASSERT_EQ(reused, a);
    ASSERT_EQ(memmgr_heap_block_data_size(reused), 48u);
    EXPECT_TRUE(all_bytes_are(reused, 48, 0));
    heap->release(reused);
    heap->release(rest);
}

// RAM holds anything at boot, and a block's whole data area (padding
// included) must read as zeros however it came together: from memory never
// handed out, from freed blocks, from the links of merged neighbours.
TEST(HeapZeroFill, EveryBlockReadsAsZerosOverARegionThatHeldGarbage) {
    constexpr size_t size = 64 * 1024;
    auto storage = std::make_unique<std::byte[]>(size + 16);
    memset(storage.get(), 0xA5, size + 16);
    const uintptr_t base = (reinterpret_cast<uintptr_t>(storage.get()) + 15) & ~uintptr_t(15);
    RovaHalMemoryRegion region{reinterpret_cast<void*>(base), size};
    MemmgrHeap heap(&region);

    std::minstd_rand random(11);
    std::vector<uint8_t*> live;
    for(int step = 0; step < 4000; step++) {
        if(live.size() < 40 && (live.empty() || random() % 3 != 0)) {
            const size_t request = random() % 8 == 0 ? 300 + random() % 3000 : 1 + random() % 200;
            if(request + 32 > heap.max_free_block()) continue;
            auto* block = static_cast<uint8_t*>(heap.allocate(request));
            const size_t data_size = memmgr_heap_block_data_size(block);
            ASSERT_TRUE(all_bytes_are(block, data_size, 0)) << "step " << step;
            memset(block, 0x5A, data_size);
            live.push_back(block);
        } else {
            const size_t index = random() % live.size();
            heap.release(live[index]);
            live[index] = live.back();
            live.pop_back();
        }
    }
    for(uint8_t* block : live)
        heap.release(block);
    EXPECT_EQ(heap.max_free_block(), heap.free_bytes());
}

TEST(HeapStatistics, MinimumEverNeverRises) {
    RegionHeap heap(4096);
    size_t initial = heap->free_bytes();
    void* big = heap->allocate(2000);
    size_t lowest = heap->free_bytes();
    EXPECT_EQ(heap->minimum_ever_free_bytes(), lowest);
    heap->release(big);
    EXPECT_EQ(heap->free_bytes(), initial);
    EXPECT_EQ(heap->minimum_ever_free_bytes(), lowest);
    void* small = heap->allocate(64);
    EXPECT_EQ(heap->minimum_ever_free_bytes(), lowest);
    void* bigger = heap->allocate(2500);
    EXPECT_EQ(heap->minimum_ever_free_bytes(), heap->free_bytes());
    EXPECT_LT(heap->minimum_ever_free_bytes(), lowest);
    heap->release(small);
    heap->release(bigger);
}

TEST(HeapConcurrency, ThreadsNeverShareABlockAndEverythingComesBack) {
    RegionHeap heap(256 * 1024);
    size_t initial = heap->free_bytes();
    auto worker = [&heap](uint8_t tag) {
        std::minstd_rand random(tag);
        std::array<std::pair<uint8_t*, size_t>, 16> live = {};
        for(int round = 0; round < 3000; round++) {
            auto& [pointer, size] = live[random() % live.size()];
            if(pointer) {
                // A block handed to two threads at once shows up here.
                EXPECT_TRUE(all_bytes_are(pointer, size, tag));
                heap->release(pointer);
            }
            size = 1 + random() % 600;
            pointer = static_cast<uint8_t*>(heap->allocate(size));
            memset(pointer, tag, size);
        }
        for(auto& [pointer, size] : live) {
            EXPECT_TRUE(all_bytes_are(pointer, size, tag));
            heap->release(pointer);
        }
    };
    std::vector<std::thread> threads;
    for(uint8_t tag = 1; tag <= 4; tag++)
        threads.emplace_back(worker, tag);
    for(std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(heap->free_bytes(), initial);
    EXPECT_EQ(heap->max_free_block(), initial);
}

TEST(HeapDump, PrintsTheFreeListAsItIsAfterTheDumpsOwnArray) {
    RegionHeap heap(1024);
    void* first = heap->allocate(100); // 128 bytes
    void* second = heap->allocate(100);
    heap->release(first);
    // Free: 128 bytes at the start, 752 after the second block. The dump's
    // three rows (48 bytes, a 64-byte block) are split off the first.
    // The dump prints on the calling thread's standard output.
    std::string printed;
    rova_thread_set_stdout_callback(
        [](const char* data, size_t size, void* text) { static_cast<std::string*>(text)->append(data, size); },
        &printed);
    heap->printf_free_blocks();
    fflush(stdout);
    rova_thread_set_stdout_callback(nullptr, nullptr);
    char expected[128];
    snprintf(expected, sizeof(expected), "A %016" PRIXPTR " S 64\r\nA %016" PRIXPTR " S 752\r\n", heap.start() + 64,
             heap.start() + 256);
    EXPECT_EQ(printed, expected);
    // The array went back.
    EXPECT_EQ(heap->free_bytes(), 128u + 752u);
    heap->release(second);
}

TEST(HeapDeath, FailuresStopTheSystemWithTheirMessage) {
    struct Case {
        const char* name;
        void (*run)();
        const char* message;
    };
    static const Case cases[] = {
        {"zero bytes", [] { RegionHeap(1024)->allocate(0); }, "malloc\\(0\\)"},
        {"top bit", [] { RegionHeap(1024)->allocate(SIZE_MAX / 2 + 1); }, "out of memory"},
        {"more than free", [] { RegionHeap(1024)->allocate(1000); }, "out of memory"},
        {"no block large enough",
         [] {
             RegionHeap heap(1024);
             void* a = heap->allocate(200);
             heap->allocate(200);
             void* c = heap->allocate(200);
             heap->allocate(300);
             heap->release(a);
             heap->release(c);
             // 448 bytes free, in two blocks of 224.
             heap->allocate(400);
         },
         "out of memory"},
        {"double free",
         [] {
             RegionHeap heap(1024);
             void* pointer = heap->allocate(10);
             heap->release(pointer);
             heap->release(pointer);
         },
         "FreeRTOS Assert"},
        {"free of a merged neighbour",
         [] {
             RegionHeap heap(1024);
             void* a = heap->allocate(10);
             void* b = heap->allocate(10);
             heap->allocate(10);
             heap->release(a);
             heap->release(b);
             heap->release(b);
         },
         "FreeRTOS Assert"},
        {"pointer outside the region",
         [] {
             RegionHeap heap(1024);
             alignas(16) BlockLink_t fake[4] = {{nullptr, xBlockAllocatedBit | 64}, {}, {}, {}};
             heap->release(&fake[1]);
         },
         "rova_assert failed"},
        {"malloc in an interrupt",
         [] {
             vPortHostEnterInterrupt(16 + 5);
             pvPortMalloc(8);
         },
         "memmgt in ISR"},
        {"free in an interrupt",
         [] {
             void* pointer = pvPortMalloc(8);
             vPortHostEnterInterrupt(16 + 5);
             vPortFree(pointer);
         },
         "memmgt in ISR"},
        {"trace enabled twice",
         [] {
             memmgr_heap_enable_thread_trace(xTaskGetCurrentTaskHandle());
             memmgr_heap_enable_thread_trace(xTaskGetCurrentTaskHandle());
         },
         "rova_check failed"},
        {"trace disabled when absent", [] { memmgr_heap_disable_thread_trace(xTaskGetCurrentTaskHandle()); },
         "rova_check failed"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(c.run(), c.message);
    }
}

TEST(HeapTrace, CountsTheTracedThreadsBlocksStillAllocated) {
    RovaThreadId self = xTaskGetCurrentTaskHandle();
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), SIZE_MAX);

    // Started before tracing so that its own set-up is not counted.
    std::atomic<void*> to_free{nullptr};
    std::thread other([&to_free] {
        void* pointer;
        while(!(pointer = to_free.load()))
            std::this_thread::yield();
        vPortFree(pointer);
        to_free.store(nullptr);
    });

    // The trace's dictionaries allocate from this same heap while this
    // thread is traced; none of that may be counted.
    memmgr_heap_enable_thread_trace(self);
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);
    void* a = pvPortMalloc(100); // 128 bytes with the link
    void* b = pvPortMalloc(1);   // 32
    void* c = pvPortMalloc(50);  // 80
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 240u);
    vPortFree(a);
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 112u);

    // Freed elsewhere: stays in this thread's record but no longer counts.
    to_free.store(c);
    while(to_free.load())
        std::this_thread::yield();
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 32u);

    vPortFree(b);
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);
    memmgr_heap_disable_thread_trace(self);
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), SIZE_MAX);
    other.join();
}

TEST(HeapGlobal, ReportFiguresAreTheHeapsOwn) {
    // Initialised by the first allocation (with the sanitizers' allocator,
    // nothing else may have asked yet).
    vPortFree(pvPortMalloc(1));
    HeapQuiet quiet;
    size_t total = 0;
    size_t free_now = 0;
    size_t minimum = 0;
    memmgr_heap_get_stats_for_report(&total, &free_now, &minimum);
    EXPECT_EQ(total, rova_hal_memory_get_region(0)->size_bytes);
    EXPECT_EQ(total, memmgr_get_total_heap());
    EXPECT_EQ(free_now, memmgr_get_free_heap());
    EXPECT_EQ(minimum, memmgr_get_minimum_free_heap());
    EXPECT_LE(minimum, free_now);
    EXPECT_LE(memmgr_heap_get_max_free_block(), free_now);

    // No hardware pool here: the memory comes from malloc.
    void* pooled = memmgr_alloc_from_pool(48);
    EXPECT_NE(pooled, nullptr);
    free(pooled);
}

TEST(HeapReplacement, ReallocGrowsInPlaceIntoAFreeNeighbourAndMovesOtherwise) {
    SKIP_UNLESS_ALLOCATOR_REPLACED();
    HeapQuiet quiet;
    size_t before = xPortGetFreeHeapSize();

    // The compiler turns a literal realloc(NULL, n) into malloc(n).
    void* volatile none = nullptr;
    EXPECT_EQ(realloc(none, 0), nullptr);

    // A block of 64 bytes (40 of data), one of 224 right after it and a
    // guard after that; the holes the process left are filled by the
    // allocations that do not lie so.
    std::array<void*, 3000> fillers{};
    size_t filled = 0;
    uint8_t* fresh = nullptr;
    uint8_t* neighbour = nullptr;
    uint8_t* beyond = nullptr;
    for(int attempt = 0; attempt < 1000 && !fresh; attempt++) {
        auto* block = static_cast<uint8_t*>(realloc(none, 40));
        auto* next = static_cast<uint8_t*>(malloc(200));
        auto* guard = static_cast<uint8_t*>(malloc(16));
        if(next == block + 64 && guard == next + 224) {
            fresh = block;
            neighbour = next;
            beyond = guard;
        } else {
            fillers[filled++] = block;
            fillers[filled++] = next;
            fillers[filled++] = guard;
        }
    }
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(all_bytes_are(fresh, 40, 0));
    memset(fresh, 0x5A, 40);

    // The block freed right after it leaves room to grow into.
    memset(neighbour, 0x11, 200);
    free(neighbour);
    auto* grown = static_cast<uint8_t*>(realloc(fresh, 100));
    EXPECT_EQ(grown, fresh);
    EXPECT_TRUE(all_bytes_are(grown, 40, 0x5A));
    EXPECT_TRUE(all_bytes_are(grown + 40, 60, 0));

    // With the next block taken it moves, keeping its contents.
    memset(grown, 0x5A, 100);
    auto* moved = static_cast<uint8_t*>(realloc(grown, 400));
    EXPECT_NE(moved, grown);
    EXPECT_TRUE(all_bytes_are(moved, 100, 0x5A));
    EXPECT_TRUE(all_bytes_are(moved + 100, 300, 0));

    // Shrinking moves to a block of the new size.
    auto* shrunk = static_cast<uint8_t*>(realloc(moved, 10));
    EXPECT_NE(shrunk, moved);
    EXPECT_TRUE(all_bytes_are(shrunk, 10, 0x5A));

    EXPECT_EQ(realloc(shrunk, 0), nullptr);
    free(beyond);
    for(size_t i = 0; i < filled; i++)
        free(fillers[i]);
    EXPECT_EQ(xPortGetFreeHeapSize(), before);
}

TEST(HeapReplacement, CallocStrdupAndZeroSizedRequests) {
    SKIP_UNLESS_ALLOCATOR_REPLACED();
    auto* zeros = static_cast<uint8_t*>(calloc(7, 9));
    EXPECT_TRUE(all_bytes_are(zeros, 63, 0));
    free(zeros);

    char* copy = strdup("heap");
    EXPECT_STREQ(copy, "heap");
    EXPECT_GE(malloc_usable_size(copy), 5u);
    free(copy);

    // The C library asks for zero bytes here; libraries keep working.
    void* frames[1] = {};
    char** symbols = backtrace_symbols(frames, 0);
    EXPECT_NE(symbols, nullptr);
    free(symbols);

    // Every new expression yields a distinct object.
    void* volatile first = ::operator new(0);
    void* volatile second = ::operator new(0);
    EXPECT_NE(first, second);
    ::operator delete(first);
    ::operator delete(second);
}

TEST(HeapReplacement, AlignedAllocationsAreAlignedAndGiveTheirBlockBack) {
    SKIP_UNLESS_ALLOCATOR_REPLACED();
    struct Case {
        const char* name;
        void* (*allocate)(size_t alignment, size_t size);
        void (*release)(void* pointer, size_t alignment);
    };
    static const Case cases[] = {
        {"posix_memalign",
         [](size_t alignment, size_t size) {
             void* pointer = nullptr;
             EXPECT_EQ(posix_memalign(&pointer, alignment, size), 0);
             return pointer;
         },
         [](void* pointer, size_t) { free(pointer); }},
        {"aligned_alloc", [](size_t alignment, size_t size) { return aligned_alloc(alignment, size); },
         [](void* pointer, size_t) { free(pointer); }},
        {"memalign", [](size_t alignment, size_t size) { return memalign(alignment, size); },
         [](void* pointer, size_t) { free(pointer); }},
        {"operator new",
         [](size_t alignment, size_t size) { return ::operator new(size, std::align_val_t(alignment)); },
         [](void* pointer, size_t alignment) { ::operator delete(pointer, std::align_val_t(alignment)); }},
    };
    for(const Case& c : cases) {
        for(size_t alignment : {size_t(8), size_t(16), size_t(32), size_t(64), size_t(4096)}) {
            SCOPED_TRACE(testing::Message() << c.name << " alignment " << alignment);
            HeapQuiet quiet;
            size_t before = xPortGetFreeHeapSize();
            auto* pointer = static_cast<uint8_t*>(c.allocate(alignment, 200));
            EXPECT_EQ(reinterpret_cast<uintptr_t>(pointer) % alignment, 0u);
            EXPECT_GE(malloc_usable_size(pointer), 200u);
            EXPECT_TRUE(all_bytes_are(pointer, 200, 0));
            memset(pointer, 0x77, malloc_usable_size(pointer));
            // realloc finds the real block behind an aligned pointer too.
            pointer = static_cast<uint8_t*>(realloc(pointer, 300));
            EXPECT_TRUE(all_bytes_are(pointer, 200, 0x77));
            c.release(pointer, alignment);
            EXPECT_EQ(xPortGetFreeHeapSize(), before);
        }
    }

    void* page = valloc(10);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(page) % 4096, 0u);
    free(page);
    void* pages = pvalloc(1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pages) % 4096, 0u);
    EXPECT_GE(malloc_usable_size(pages), 4096u);
    free(pages);
}

// A library named to be served outside (here zlib, whose stream state is a
// quarter of a megabyte) takes its memory from the C library's allocator;
// its blocks go back there and the heap's own stay the heap's.
TEST(HeapReplacement, ALibraryServedOutsideTakesNothingFromTheHeap) {
    SKIP_UNLESS_ALLOCATOR_REPLACED();
    HeapQuiet quiet;
    const size_t before = xPortGetFreeHeapSize();
    z_stream stream{};
    ASSERT_EQ(deflateInit(&stream, Z_BEST_COMPRESSION), Z_OK);
    EXPECT_GT(before - xPortGetFreeHeapSize(), size_t(200000));
    ASSERT_EQ(deflateEnd(&stream), Z_OK);
    EXPECT_EQ(xPortGetFreeHeapSize(), before);

    EXPECT_FALSE(memmgr_heap_serve_outside("libno-such-library"));
    ASSERT_TRUE(memmgr_heap_serve_outside("libz.so"));
    z_stream outside{};
    ASSERT_EQ(deflateInit(&outside, Z_BEST_COMPRESSION), Z_OK);
    EXPECT_EQ(xPortGetFreeHeapSize(), before);
    // The C library's own answer (its first lookup takes a few bytes of the
    // heap, once).
    EXPECT_GT(malloc_usable_size(outside.state), 0u);
    const size_t settled = xPortGetFreeHeapSize();
    // The firmware's own allocations still come from the heap while a block
    // of the library's is alive.
    void* volatile own = malloc(1000);
    EXPECT_LT(xPortGetFreeHeapSize(), settled);
    free(own);
    ASSERT_EQ(deflateEnd(&outside), Z_OK);
    EXPECT_EQ(xPortGetFreeHeapSize(), settled);
}

TEST(HeapReplacementDeath, FirmwareMisuseStopsTheSystem) {
    SKIP_UNLESS_ALLOCATOR_REPLACED();
    struct Case {
        const char* name;
        void (*run)();
        const char* message;
    };
    static const Case cases[] = {
        // This test is part of the executable, so it counts as firmware.
        {"malloc(0)",
         [] {
             volatile size_t zero = 0;
             void* volatile pointer = malloc(zero);
             (void)pointer;
         },
         "malloc\\(0\\)"},
        {"calloc overflow",
         [] {
             volatile size_t count = SIZE_MAX / 2 + 1;
             void* volatile pointer = calloc(count, 2);
             (void)pointer;
         },
         "out of memory"},
        {"strdup(NULL)",
         [] {
             const char* volatile text = nullptr;
             char* volatile copy = strdup(text);
             (void)copy;
         },
         "rova_check failed"},
        {"double free",
         [] {
             void* volatile pointer = malloc(24);
             free(pointer);
             free(pointer);
         },
         "FreeRTOS Assert"},
        {"double free of an aligned block",
         [] {
             void* volatile pointer = aligned_alloc(256, 24);
             free(pointer);
             free(pointer);
         },
         "FreeRTOS Assert"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(c.run(), c.message);
    }
}
