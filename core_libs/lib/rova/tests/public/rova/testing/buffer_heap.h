// The one heap's algorithm over a buffer of the caller's, beside the
// process's own heap, for benchmarks and tests that measure or exercise it
// on its own. Calls as MemmgrHeap's: any thread, not from an interrupt; a
// request that cannot be met stops the system.
#pragma once

#include "rova_hal/rova_hal_memory.h"

#include <cstddef>
#include <memory>

class MemmgrHeap;

namespace rova_test {

class BufferHeap {
  public:
    // Lays the heap over `region`, which must outlive it.
    explicit BufferHeap(const RovaHalMemoryRegion* region);
    ~BufferHeap();
    BufferHeap(const BufferHeap&) = delete;
    BufferHeap& operator=(const BufferHeap&) = delete;

    void* allocate(size_t size);
    void release(void* pointer);

  private:
    std::unique_ptr<MemmgrHeap> heap_;
};

} // namespace rova_test
