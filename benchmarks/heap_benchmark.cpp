// The one heap against the host C library's allocator on the same allocation
// pattern: a working set of blocks of mixed sizes, one replaced per step.
// The heap runs over a private region of the device's size; its figures
// include the zero-fill on allocation and free that the host's allocator
// does not do.
#include "core/memmgr_heap_internal.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>

// The C library's own allocator, also when the process allocator is
// replaced by the heap.
extern "C" void* __libc_malloc(size_t size);
extern "C" void __libc_free(void* pointer);

namespace {

constexpr size_t device_region_size = 2251296;
constexpr size_t slot_count = 256;
constexpr size_t step_count = 4096;

struct Step {
    uint16_t slot;
    uint16_t size;
};

// Mostly small blocks, as the firmware's strings, list nodes and messages,
// with an occasional buffer of a few KiB.
const std::array<Step, step_count>& pattern() {
    static const std::array<Step, step_count> steps = [] {
        std::array<Step, step_count> made = {};
        std::minstd_rand random(7);
        for(Step& step : made) {
            step.slot = uint16_t(random() % slot_count);
            step.size = uint16_t(random() % 16 == 0 ? 1024 + random() % 3072 : 8 + random() % 248);
        }
        return made;
    }();
    return steps;
}

template <typename Allocate, typename Release>
void run_pattern(Allocate allocate, Release release) {
    std::array<void*, slot_count> live = {};
    for(const Step& step : pattern()) {
        void*& slot = live[step.slot];
        if(slot) release(slot);
        slot = allocate(step.size);
        benchmark::DoNotOptimize(slot);
    }
    for(void* pointer : live)
        if(pointer) release(pointer);
}

class PrivateHeap {
public:
    PrivateHeap()
        : storage(std::make_unique<std::byte[]>(device_region_size)),
          region{storage.get(), device_region_size},
          heap(&region) {
    }
    void run() {
        run_pattern([this](size_t size) { return heap.allocate(size); }, [this](void* pointer) { heap.release(pointer); });
    }

private:
    std::unique_ptr<std::byte[]> storage;
    RovaHalMemoryRegion region;
    MemmgrHeap heap;
};

void run_host_malloc() {
    run_pattern([](size_t size) { return __libc_malloc(size); }, [](void* pointer) { __libc_free(pointer); });
}

void BM_MemmgrHeap(benchmark::State& state) {
    PrivateHeap heap;
    for(auto _ : state)
        heap.run();
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(step_count));
}
BENCHMARK(BM_MemmgrHeap);

void BM_HostMalloc(benchmark::State& state) {
    for(auto _ : state)
        run_host_malloc();
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(step_count));
}
BENCHMARK(BM_HostMalloc);

// Both on the same pattern in every iteration; "ratio" is the heap's time
// over the host allocator's.
void BM_MemmgrHeapOverHostMalloc(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    PrivateHeap heap;
    Clock::duration heap_time{};
    Clock::duration host_time{};
    for(auto _ : state) {
        Clock::time_point start = Clock::now();
        heap.run();
        Clock::time_point middle = Clock::now();
        run_host_malloc();
        Clock::time_point end = Clock::now();
        heap_time += middle - start;
        host_time += end - middle;
    }
    double operations = double(state.iterations()) * double(step_count);
    double heap_ns = double(std::chrono::duration_cast<std::chrono::nanoseconds>(heap_time).count());
    double host_ns = double(std::chrono::duration_cast<std::chrono::nanoseconds>(host_time).count());
    state.counters["heap_ns_per_step"] = heap_ns / operations;
    state.counters["malloc_ns_per_step"] = host_ns / operations;
    state.counters["ratio"] = host_ns > 0 ? heap_ns / host_ns : 0;
}
BENCHMARK(BM_MemmgrHeapOverHostMalloc);

} // namespace

BENCHMARK_MAIN();
