// The heap's choices against a plain model of first fit: an address-ordered
// list of free blocks, walked from the start, that splits off a remainder of
// more than two links and merges a freed block with its free neighbours.
// Random working sets of a few to a few thousand blocks, so that the free
// blocks form trees of every shape; every allocation must land where the
// model puts it and the figures must agree after every step.
#include "../core/memmgr_heap_internal.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

// Free blocks by offset from the region's aligned start: offset -> size.
class FirstFitModel {
  public:
    explicit FirstFitModel(size_t size) {
        free_blocks[0] = size;
        free_total = size;
    }

    // The offset of the block's link, or SIZE_MAX when nothing fits.
    size_t allocate(size_t wanted) {
        for(auto block = free_blocks.begin(); block != free_blocks.end(); ++block) {
            if(block->second < wanted) continue;
            const size_t offset = block->first;
            const size_t size = block->second;
            free_blocks.erase(block);
            size_t taken = size;
            if(size - wanted > heapMINIMUM_BLOCK_SIZE) {
                free_blocks[offset + wanted] = size - wanted;
                taken = wanted;
            }
            free_total -= taken;
            sizes[offset] = taken;
            return offset;
        }
        return SIZE_MAX;
    }

    void release(size_t offset) {
        size_t size = sizes.at(offset);
        sizes.erase(offset);
        free_total += size;
        auto next = free_blocks.lower_bound(offset);
        if(next != free_blocks.end() && offset + size == next->first) {
            size += next->second;
            next = free_blocks.erase(next);
        }
        if(next != free_blocks.begin()) {
            auto previous = std::prev(next);
            if(previous->first + previous->second == offset) {
                previous->second += size;
                return;
            }
        }
        free_blocks[offset] = size;
    }

    size_t largest() const {
        size_t value = 0;
        for(const auto& [offset, size] : free_blocks)
            value = size > value ? size : value;
        return value;
    }

    size_t free_bytes() const {
        return free_total;
    }

  private:
    std::map<size_t, size_t> free_blocks;
    std::map<size_t, size_t> sizes;
    size_t free_total = 0;
};

struct ModelRun {
    size_t region_size;
    size_t live;
    size_t steps;
    uint32_t seed;
};

void run_against_model(const ModelRun& run) {
    auto storage = std::make_unique<std::byte[]>(run.region_size + 16);
    const uintptr_t base = (reinterpret_cast<uintptr_t>(storage.get()) + 15) & ~uintptr_t(15);
    RovaHalMemoryRegion region{reinterpret_cast<void*>(base), run.region_size};
    MemmgrHeap heap(&region);
    FirstFitModel model(heap.free_bytes());

    std::minstd_rand random(run.seed);
    std::vector<std::pair<void*, size_t>> live;
    for(size_t step = 0; step < run.steps; step++) {
        const bool grow = live.size() < run.live && (live.empty() || random() % 3 != 0);
        if(grow) {
            const size_t request = random() % 8 == 0 ? 512 + random() % 4096 : 1 + random() % 300;
            const size_t wanted = (request + xHeapStructSize + 15) & ~size_t(15);
            if(wanted > model.largest()) continue;
            const size_t expected = model.allocate(wanted);
            void* got = heap.allocate(request);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(got) - xHeapStructSize - base, expected) << "step " << step;
            live.emplace_back(got, expected);
        } else {
            const size_t index = random() % live.size();
            heap.release(live[index].first);
            model.release(live[index].second);
            live[index] = live.back();
            live.pop_back();
        }
        ASSERT_EQ(heap.free_bytes(), model.free_bytes()) << "step " << step;
        ASSERT_EQ(heap.max_free_block(), model.largest()) << "step " << step;
    }
    for(const auto& [pointer, offset] : live) {
        heap.release(pointer);
        model.release(offset);
    }
    // Everything merged back into the one block it started as.
    EXPECT_EQ(heap.max_free_block(), model.largest());
    EXPECT_EQ(heap.max_free_block(), heap.free_bytes());
}

} // namespace

TEST(HeapFirstFitModel, EveryChoiceAndFigureMatchesAnAddressOrderedList) {
    constexpr ModelRun runs[] = {
        {4096, 8, 4000, 1},
        {65536, 64, 20000, 2},
        {262144, 600, 20000, 3},
        {2251296, 3000, 30000, 4},
    };
    for(const ModelRun& run : runs) {
        SCOPED_TRACE(testing::Message() << "live " << run.live << " seed " << run.seed);
        run_against_model(run);
        if(HasFatalFailure()) return;
    }
}
