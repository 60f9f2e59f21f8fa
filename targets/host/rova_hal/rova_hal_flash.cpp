// Bounds of the firmware image: the main executable's first and last
// non-writable loaded segment.
#include "rova_hal/rova_hal_flash.h"

#include <link.h>

namespace {

struct ImageBounds {
    uintptr_t base;
    uintptr_t end;
};

int find_main_program(struct dl_phdr_info* info, size_t, void* data) {
    // The first object reported is the main program.
    auto* bounds = static_cast<ImageBounds*>(data);
    uintptr_t low = UINTPTR_MAX;
    uintptr_t high = 0;
    for(int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if(segment.p_type != PT_LOAD || (segment.p_flags & PF_W)) continue;
        uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        if(start < low) low = start;
        if(start + segment.p_memsz > high) high = start + segment.p_memsz;
    }
    bounds->base = low;
    bounds->end = high;
    return 1;
}

const ImageBounds& image_bounds() {
    static ImageBounds bounds = [] {
        ImageBounds found{0, 0};
        dl_iterate_phdr(find_main_program, &found);
        return found;
    }();
    return bounds;
}

} // namespace

uintptr_t rova_hal_flash_get_base(void) {
    return image_bounds().base;
}

uintptr_t rova_hal_flash_get_free_end_address(void) {
    return image_bounds().end;
}
