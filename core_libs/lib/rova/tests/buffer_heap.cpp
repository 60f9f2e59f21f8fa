// The testing library's heap over a buffer: the core's own heap class.
#include "rova/testing/buffer_heap.h"

#include "../core/memmgr_heap_internal.h"

namespace rova_test {

BufferHeap::BufferHeap(const RovaHalMemoryRegion* region) : heap_(std::make_unique<MemmgrHeap>(region)) {}

BufferHeap::~BufferHeap() = default;

void* BufferHeap::allocate(size_t size) {
    return heap_->allocate(size);
}

void BufferHeap::release(void* pointer) {
    heap_->release(pointer);
}

} // namespace rova_test
