// The one heap against the host C library's allocator on the same allocation
// pattern: a working set of live blocks of mixed sizes (the argument: 64,
// 4096 or 16,384 blocks), filled before the clock runs, then one block
// replaced per step. The heap runs over a private region of the device's
// size, or larger where the working set needs it; its figures include the
// zero-fill of every freed block (a block handed out is zero because of it)
// that the host's allocator does not do, so the combined figure also puts it
// beside the host's calloc with a memset of the block before its free.
#include "rova/core/memmgr_heap.h"
#include "rova/testing/buffer_heap.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

// The C library's own allocator, also when the process allocator is
// replaced by the heap.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void __libc_free(void* pointer);
extern "C" void* __libc_realloc(void* pointer, size_t size);

namespace {

constexpr size_t device_region_size = 2251296;
constexpr size_t step_count = 4096;
// Room per live block: the mean block is about 300 bytes with its link, and
// first fit leaves holes.
constexpr size_t region_bytes_per_block = 640;

struct Step {
    uint32_t slot;
    uint16_t size;
};

// Mostly small blocks, as the firmware's strings, list nodes and messages,
// with an occasional buffer of a few KiB.
uint16_t block_size(std::minstd_rand& random) {
    return uint16_t(random() % 16 == 0 ? 1024 + random() % 3072 : 8 + random() % 248);
}

// The same working set and steps for both allocators.
struct Pattern {
    explicit Pattern(size_t live) {
        std::minstd_rand random(7);
        for(size_t i = 0; i < live; i++)
            fill.push_back(block_size(random));
        for(size_t i = 0; i < step_count; i++)
            steps.push_back({uint32_t(random() % live), block_size(random)});
    }
    std::vector<uint16_t> fill;
    std::vector<Step> steps;
};

template <typename Allocate, typename Release> class Workload {
  public:
    Workload(const Pattern& pattern, Allocate allocate, Release release)
        : pattern(pattern), allocate(allocate), release(release) {
        for(uint16_t size : pattern.fill) {
            live.push_back(allocate(size));
            sizes.push_back(size);
        }
    }
    ~Workload() {
        for(size_t i = 0; i < live.size(); i++)
            release(live[i], sizes[i]);
    }
    Workload(const Workload&) = delete;
    Workload& operator=(const Workload&) = delete;

    void run() {
        for(const Step& step : pattern.steps) {
            void*& slot = live[step.slot];
            release(slot, sizes[step.slot]);
            slot = allocate(step.size);
            sizes[step.slot] = step.size;
            benchmark::DoNotOptimize(slot);
        }
    }

  private:
    const Pattern& pattern;
    Allocate allocate;
    Release release;
    std::vector<void*> live;
    std::vector<uint16_t> sizes;
};

class PrivateHeap {
  public:
    explicit PrivateHeap(size_t live)
        : size(std::max(device_region_size, live * region_bytes_per_block)),
          storage(std::make_unique<std::byte[]>(size)), region{storage.get(), size}, heap(&region) {}
    void* allocate(size_t bytes) {
        return heap.allocate(bytes);
    }
    void release(void* pointer) {
        heap.release(pointer);
    }

  private:
    size_t size;
    std::unique_ptr<std::byte[]> storage;
    RovaHalMemoryRegion region;
    rova_test::BufferHeap heap;
};

auto heap_workload(PrivateHeap& heap, const Pattern& pattern) {
    auto allocate = [&heap](size_t size) { return heap.allocate(size); };
    auto release = [&heap](void* pointer, size_t) { heap.release(pointer); };
    return std::make_unique<Workload<decltype(allocate), decltype(release)>>(pattern, allocate, release);
}

auto host_workload(const Pattern& pattern) {
    auto allocate = [](size_t size) { return __libc_malloc(size); };
    auto release = [](void* pointer, size_t) { __libc_free(pointer); };
    return std::make_unique<Workload<decltype(allocate), decltype(release)>>(pattern, allocate, release);
}

// The host's allocator held to the heap's zero-fill: calloc, and the block
// cleared before it is freed.
auto zeroing_host_workload(const Pattern& pattern) {
    auto allocate = [](size_t size) { return __libc_calloc(1, size); };
    auto release = [](void* pointer, size_t size) {
        memset(pointer, 0, size);
        benchmark::ClobberMemory();
        __libc_free(pointer);
    };
    return std::make_unique<Workload<decltype(allocate), decltype(release)>>(pattern, allocate, release);
}

void BM_MemmgrHeap(benchmark::State& state) {
    const Pattern pattern(size_t(state.range(0)));
    PrivateHeap heap(size_t(state.range(0)));
    auto workload = heap_workload(heap, pattern);
    for(auto _ : state)
        workload->run();
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(step_count));
}
BENCHMARK(BM_MemmgrHeap)->Arg(64)->Arg(4096)->Arg(16384);

void BM_HostMalloc(benchmark::State& state) {
    const Pattern pattern(size_t(state.range(0)));
    auto workload = host_workload(pattern);
    for(auto _ : state)
        workload->run();
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(step_count));
}
BENCHMARK(BM_HostMalloc)->Arg(64)->Arg(4096)->Arg(16384);

// All three on the same pattern in every iteration, in turn; "ratio" is the
// heap's time over the host allocator's (the goal: at most 2 at every size),
// "ratio_zeroed" the heap's over the host's calloc and memset before free.
void BM_MemmgrHeapOverHostMalloc(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const Pattern pattern(size_t(state.range(0)));
    PrivateHeap heap(size_t(state.range(0)));
    auto heap_steps = heap_workload(heap, pattern);
    auto host_steps = host_workload(pattern);
    auto zeroing_steps = zeroing_host_workload(pattern);
    Clock::duration heap_time{};
    Clock::duration host_time{};
    Clock::duration zeroing_time{};
    for(auto _ : state) {
        Clock::time_point start = Clock::now();
        heap_steps->run();
        Clock::time_point heap_done = Clock::now();
        host_steps->run();
        Clock::time_point host_done = Clock::now();
        zeroing_steps->run();
        Clock::time_point end = Clock::now();
        heap_time += heap_done - start;
        host_time += host_done - heap_done;
        zeroing_time += end - host_done;
    }
    auto nanoseconds = [](Clock::duration time) {
        return double(std::chrono::duration_cast<std::chrono::nanoseconds>(time).count());
    };
    double operations = double(state.iterations()) * double(step_count);
    double heap_ns = nanoseconds(heap_time);
    double host_ns = nanoseconds(host_time);
    double zeroing_ns = nanoseconds(zeroing_time);
    state.counters["heap_ns_per_step"] = heap_ns / operations;
    state.counters["malloc_ns_per_step"] = host_ns / operations;
    state.counters["calloc_memset_ns_per_step"] = zeroing_ns / operations;
    state.counters["ratio"] = host_ns > 0 ? heap_ns / host_ns : 0;
    state.counters["ratio_zeroed"] = zeroing_ns > 0 ? heap_ns / zeroing_ns : 0;
}
BENCHMARK(BM_MemmgrHeapOverHostMalloc)->Arg(64)->Arg(4096)->Arg(16384);

// A buffer grown 1 KiB at a time from 1 KiB to 64 KiB, as a socket buffer
// grows behind a connection, in the one heap (pvPortMalloc) with a block of
// every other size taken between the steps: with realloc's growth in place
// where the next block is free ("in_place"), with a move at every step as
// before ("moving"), and with the host's realloc beside the host's malloc.
// "ns_per_growth" is one step; the ratios are over the host's.
constexpr size_t growth_steps = 64;

template <typename Grow, typename Allocate, typename Release>
double grow_buffer(Grow grow, Allocate allocate, Release release) {
    std::vector<void*> others;
    const auto start = std::chrono::steady_clock::now();
    void* buffer = nullptr;
    for(size_t step = 1; step <= growth_steps; step++) {
        buffer = grow(buffer, step * 1024);
        static_cast<uint8_t*>(buffer)[step * 1024 - 1] = uint8_t(step);
        if(step % 8 == 0) others.push_back(allocate(96));
        benchmark::DoNotOptimize(buffer);
    }
    const double elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    release(buffer);
    for(void* other : others)
        release(other);
    return elapsed;
}

void* heap_realloc(void* old, size_t size, bool in_place) {
    if(old && in_place && memmgr_heap_grow_in_place(old, size)) return old;
    void* fresh = pvPortMalloc(size);
    if(old) {
        memcpy(fresh, old, size - 1024);
        vPortFree(old);
    }
    return fresh;
}

void BM_ReallocGrowth(benchmark::State& state) {
    const auto heap_allocate = [](size_t size) { return pvPortMalloc(size); };
    const auto heap_release = [](void* pointer) { vPortFree(pointer); };
    double in_place_ns = 0, moving_ns = 0, host_ns = 0;
    for(auto _ : state) {
        in_place_ns += grow_buffer([](void* old, size_t size) { return heap_realloc(old, size, true); }, heap_allocate,
                                   heap_release);
        moving_ns += grow_buffer([](void* old, size_t size) { return heap_realloc(old, size, false); }, heap_allocate,
                                 heap_release);
        host_ns +=
            grow_buffer([](void* old, size_t size) { return __libc_realloc(old, size); }, __libc_malloc, __libc_free);
    }
    const double steps = double(state.iterations()) * double(growth_steps);
    state.counters["in_place_ns_per_growth"] = in_place_ns / steps;
    state.counters["moving_ns_per_growth"] = moving_ns / steps;
    state.counters["host_ns_per_growth"] = host_ns / steps;
    state.counters["in_place_over_host"] = in_place_ns / host_ns;
    state.counters["moving_over_host"] = moving_ns / host_ns;
}
BENCHMARK(BM_ReallocGrowth);

} // namespace

BENCHMARK_MAIN();
