// The process allocator replaced by the one heap: the C library's allocation
// functions, those the host's own libraries also call, and C++'s new and
// delete. As on the device, every library then allocates from the heap.
//
// Nothing here may allocate through anything but the heap itself: these are
// the process's allocator.
#include "rova/core/memmgr_heap.h"
#include "memmgr_heap_internal.h"

#include "rova/core/check.h"

#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>

// The C library's own allocator, under the names it exports for this.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void __libc_free(void* pointer);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

// --- Zero-size requests ----------------------------------------------------
//
// The firmware's own code keeps "malloc(0)" as a crash, but the host's shared
// libraries legitimately ask for zero bytes and must keep working; those
// requests get one byte. The firmware is the main executable, so a caller is
// firmware when its return address lies in the executable's own text.

struct TextBounds {
    uintptr_t start;
    uintptr_t end;
};

std::atomic<uintptr_t> text_start{0};
std::atomic<uintptr_t> text_end{0};

int find_main_program_text(struct dl_phdr_info* info, size_t, void* data) {
    auto* bounds = static_cast<TextBounds*>(data);
    for(ElfW(Half) i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if(header.p_type != PT_LOAD || (header.p_flags & PF_X) == 0) continue;
        uintptr_t start = info->dlpi_addr + header.p_vaddr;
        uintptr_t end = start + header.p_memsz;
        if(bounds->start == 0 || start < bounds->start) bounds->start = start;
        if(end > bounds->end) bounds->end = end;
    }
    // The main program is always the first object reported.
    return 1;
}

// Looked up on the first zero-size request, outside the heap's suspension:
// the loader's lock may be held by a thread that is waiting for the heap.
bool caller_is_firmware(const void* caller) {
    uintptr_t end = text_end.load(std::memory_order_acquire);
    if(end == 0) {
        TextBounds bounds = {};
        dl_iterate_phdr(find_main_program_text, &bounds);
        text_start.store(bounds.start, std::memory_order_relaxed);
        text_end.store(bounds.end, std::memory_order_release);
        end = bounds.end;
    }
    uintptr_t address = reinterpret_cast<uintptr_t>(caller);
    return address >= text_start.load(std::memory_order_relaxed) && address < end;
}

size_t request_size(size_t size, const void* caller) {
    if(size == 0 && !caller_is_firmware(caller)) return 1;
    return size;
}

// --- The simulated world's own memory -------------------------------------
//
// Libraries named with memmgr_heap_serve_outside (the networks around the
// device) take their memory from the C library's allocator. Their calls
// are told by the caller's address, like the zero-size requests above;
// every block goes back to its own allocator by its address, so a block of
// theirs may be freed anywhere, and one of the heap's by them.

constexpr size_t MaxOutsideTexts = 8;
// Written before the libraries' threads run; read by every allocation.
TextBounds outside_texts[MaxOutsideTexts];
std::atomic<size_t> outside_text_count{0};

struct OutsideSearch {
    const char* library;
    size_t found;
    bool full;
};

int find_outside_text(struct dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<OutsideSearch*>(data);
    if(info->dlpi_name == nullptr || strstr(info->dlpi_name, search->library) == nullptr) return 0;
    for(ElfW(Half) i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if(header.p_type != PT_LOAD || (header.p_flags & PF_X) == 0) continue;
        size_t at = outside_text_count.load(std::memory_order_relaxed);
        if(at == MaxOutsideTexts) {
            search->full = true;
            return 1;
        }
        uintptr_t start = info->dlpi_addr + header.p_vaddr;
        outside_texts[at] = {start, start + header.p_memsz};
        outside_text_count.store(at + 1, std::memory_order_release);
        search->found++;
    }
    return 0;
}

bool caller_is_outside(const void* caller) {
    size_t count = outside_text_count.load(std::memory_order_acquire);
    auto address = reinterpret_cast<uintptr_t>(caller);
    for(size_t i = 0; i < count; i++)
        if(address >= outside_texts[i].start && address < outside_texts[i].end) return true;
    return false;
}

// memmgr_heap_serve_outside's work, registered with the heap before main.
bool serve_outside(const char* library) {
    OutsideSearch search{library, 0, false};
    dl_iterate_phdr(find_outside_text, &search);
    return search.found > 0 && !search.full;
}

const bool outside_server_registered = (memmgr_heap_set_outside_server(serve_outside), true);

// Whether a block the process holds is the heap's. The heap is laid out on
// the first allocation, which is the heap's: nothing else exists before it.
bool is_heap_block(const void* pointer) {
    const MemmgrHeap* heap = memmgr_heap_get_if_initialised();
    if(!heap) return true;
    auto address = reinterpret_cast<uintptr_t>(pointer);
    auto start = reinterpret_cast<uintptr_t>(heap->region()->start);
    return address >= start && address < start + heap->region()->size_bytes;
}

size_t outside_usable_size(void* pointer) {
    using UsableSize = size_t (*)(void*);
    static std::atomic<UsableSize> libc_usable_size{nullptr};
    UsableSize call = libc_usable_size.load(std::memory_order_acquire);
    if(!call) {
        call = reinterpret_cast<UsableSize>(dlsym(RTLD_NEXT, "malloc_usable_size"));
        rova_check(call);
        libc_usable_size.store(call, std::memory_order_release);
    }
    return call(pointer);
}

// --- Over-aligned blocks ---------------------------------------------------
//
// Every block is aligned to the link size. A larger alignment is served from
// a bigger block, with a marker right before the aligned pointer where a
// block's link would be. Its first word can never be an allocated block's
// (NULL) next pointer, nor any pointer at all (it is not a canonical x86-64
// address), so free() tells the two apart and hands the real block to the
// heap. The heap zero-fills the whole block on free, marker included, so a
// second free of the aligned pointer still fails the heap's own checks.

struct AlignedMarker {
    uintptr_t magic;
    void* block;
};
static_assert(sizeof(AlignedMarker) == xHeapStructSize, "the marker sits where a block's link would be");

constexpr uintptr_t aligned_marker_magic = 0xA11C0DE5A11C0DE5u;

bool is_power_of_two(size_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

AlignedMarker* aligned_marker_of(void* pointer) {
    auto* marker = reinterpret_cast<AlignedMarker*>(reinterpret_cast<uintptr_t>(pointer) - sizeof(AlignedMarker));
    return marker->magic == aligned_marker_magic ? marker : nullptr;
}

// The heap's own block behind a pointer handed out here.
void* block_of(void* pointer) {
    if(!pointer) return nullptr;
    AlignedMarker* marker = aligned_marker_of(pointer);
    return marker ? marker->block : pointer;
}

// `alignment` is a power of two; `size` is not 0.
void* allocate_aligned(size_t alignment, size_t size) {
    if(alignment <= memmgr_heap_alignment) return pvPortMalloc(size);
    size_t padded = 0;
    if(__builtin_add_overflow(size, alignment, &padded)) rova_crash("out of memory");
    // The block starts link-aligned, so the aligned pointer lies at most
    // `alignment` bytes in, with room for the marker before it.
    auto block = reinterpret_cast<uintptr_t>(pvPortMalloc(padded));
    uintptr_t aligned = (block + sizeof(AlignedMarker) + alignment - 1) & ~uintptr_t(alignment - 1);
    auto* marker = reinterpret_cast<AlignedMarker*>(aligned - sizeof(AlignedMarker));
    marker->magic = aligned_marker_magic;
    marker->block = reinterpret_cast<void*>(block);
    return reinterpret_cast<void*>(aligned);
}

size_t usable_size(void* pointer) {
    if(!pointer) return 0;
    if(!is_heap_block(pointer)) return outside_usable_size(pointer);
    void* block = block_of(pointer);
    return memmgr_heap_block_data_size(block) - size_t(static_cast<char*>(pointer) - static_cast<char*>(block));
}

void release(void* pointer) {
    if(pointer && !is_heap_block(pointer)) {
        __libc_free(pointer);
        return;
    }
    vPortFree(block_of(pointer));
}

size_t page_size() {
    static std::atomic<size_t> size{0};
    size_t known = size.load(std::memory_order_relaxed);
    if(known == 0) {
        known = size_t(sysconf(_SC_PAGESIZE));
        size.store(known, std::memory_order_relaxed);
    }
    return known;
}

void* new_block(size_t size) {
    // Every new expression must give a distinct object, also of size 0.
    return pvPortMalloc(size ? size : 1);
}

void* new_aligned_block(size_t size, std::align_val_t alignment) {
    return allocate_aligned(size_t(alignment), size ? size : 1);
}

} // namespace

extern "C" {

void* malloc(size_t size) noexcept {
    if(caller_is_outside(__builtin_return_address(0))) return __libc_malloc(size);
    return pvPortMalloc(request_size(size, __builtin_return_address(0)));
}

void free(void* pointer) noexcept {
    release(pointer);
}

void* calloc(size_t count, size_t size) noexcept {
    size_t total = 0;
    if(caller_is_outside(__builtin_return_address(0))) return __libc_calloc(count, size);
    if(__builtin_mul_overflow(count, size, &total)) rova_crash("out of memory");
    // Blocks are zero-filled anyway.
    return pvPortMalloc(request_size(total, __builtin_return_address(0)));
}

// Grows in place when the free block right after the old one has the room
// (no copy, and the added bytes read as zeros as a fresh block's would);
// otherwise, and when shrinking, moves to a new block.
void* realloc(void* pointer, size_t size) noexcept {
    if(pointer ? !is_heap_block(pointer) : caller_is_outside(__builtin_return_address(0)))
        return __libc_realloc(pointer, size);
    if(size == 0) {
        release(pointer);
        return nullptr;
    }
    if(pointer && block_of(pointer) == pointer && size > usable_size(pointer) &&
       memmgr_heap_grow_in_place(pointer, size))
        return pointer;
    void* fresh = pvPortMalloc(size);
    if(pointer) {
        memcpy(fresh, pointer, std::min(size, usable_size(pointer)));
        release(pointer);
    }
    return fresh;
}

char* strdup(const char* text) noexcept {
    // The C library declares the argument non-null, which would let the
    // compiler drop the check; hide the pointer's origin from it.
    __asm__("" : "+r"(text));
    rova_check(text);
    size_t size = strlen(text) + 1;
    auto* copy = static_cast<char*>(pvPortMalloc(size));
    memcpy(copy, text, size);
    return copy;
}

int posix_memalign(void** result, size_t alignment, size_t size) noexcept {
    if(!is_power_of_two(alignment) || alignment % sizeof(void*) != 0) return EINVAL;
    if(caller_is_outside(__builtin_return_address(0))) {
        *result = __libc_memalign(alignment, size);
        return *result || size == 0 ? 0 : ENOMEM;
    }
    *result = allocate_aligned(alignment, request_size(size, __builtin_return_address(0)));
    return 0;
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
    if(!is_power_of_two(alignment)) {
        errno = EINVAL;
        return nullptr;
    }
    if(caller_is_outside(__builtin_return_address(0))) return __libc_memalign(alignment, size);
    return allocate_aligned(alignment, request_size(size, __builtin_return_address(0)));
}

void* memalign(size_t alignment, size_t size) noexcept {
    if(!is_power_of_two(alignment)) {
        errno = EINVAL;
        return nullptr;
    }
    if(caller_is_outside(__builtin_return_address(0))) return __libc_memalign(alignment, size);
    return allocate_aligned(alignment, request_size(size, __builtin_return_address(0)));
}

void* valloc(size_t size) noexcept {
    return allocate_aligned(page_size(), request_size(size, __builtin_return_address(0)));
}

// A whole number of pages, at least one.
void* pvalloc(size_t size) noexcept {
    size_t page = page_size();
    size_t rounded = 0;
    if(__builtin_add_overflow(size, page - 1, &rounded)) rova_crash("out of memory");
    rounded &= ~(page - 1);
    return allocate_aligned(page, rounded ? rounded : page);
}

size_t malloc_usable_size(void* pointer) noexcept {
    return usable_size(pointer);
}

} // extern "C"

// C++'s allocation functions. An allocation never fails (the heap stops the
// system instead), so the nothrow forms behave as the plain ones.

void* operator new(size_t size) {
    return new_block(size);
}

void* operator new[](size_t size) {
    return new_block(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return new_block(size);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return new_block(size);
}

void* operator new(size_t size, std::align_val_t alignment) {
    return new_aligned_block(size, alignment);
}

void* operator new[](size_t size, std::align_val_t alignment) {
    return new_aligned_block(size, alignment);
}

void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return new_aligned_block(size, alignment);
}

void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return new_aligned_block(size, alignment);
}

void operator delete(void* pointer) noexcept {
    release(pointer);
}

void operator delete[](void* pointer) noexcept {
    release(pointer);
}

void operator delete(void* pointer, const std::nothrow_t&) noexcept {
    release(pointer);
}

void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    release(pointer);
}

void operator delete(void* pointer, size_t) noexcept {
    release(pointer);
}

void operator delete[](void* pointer, size_t) noexcept {
    release(pointer);
}

void operator delete(void* pointer, std::align_val_t) noexcept {
    release(pointer);
}

void operator delete[](void* pointer, std::align_val_t) noexcept {
    release(pointer);
}

void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept {
    release(pointer);
}

void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept {
    release(pointer);
}

void operator delete(void* pointer, size_t, std::align_val_t) noexcept {
    release(pointer);
}

void operator delete[](void* pointer, size_t, std::align_val_t) noexcept {
    release(pointer);
}
