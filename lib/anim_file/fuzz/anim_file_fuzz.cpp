// Fuzzes the animation reader: any file must be refused or played as frames
// and error frames, never read or written outside its buffers, whatever
// section, output size and offset it is played with.
#include "anim_file/anim_file.h"
#include "../anim_file_internal.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The last two bytes choose the output size (smaller or larger than
    // the animation) and an offset; the rest is the file.
    if(size < 2) return 0;
    const uint8_t shape = data[size - 1];
    const uint8_t shift = data[size - 2];
    std::vector<uint8_t> file(data, data + size - 2);
    AnimFile* anim = anim_file_alloc_from_source(std::make_unique<AnimFileMemorySource>(file));
    if(!anim) return 0;
    const AnimFileInfo info = anim_file_info(anim);
    const size_t width = (shape & 0x0F) == 0 ? info.width : (shape & 0x0F);
    const size_t height = (shape >> 4) == 0 ? info.height : (shape >> 4);
    std::vector<uint8_t> out(width * height * 4);
    anim_file_set_out_buf(anim, width, height, out.data());
    if(shift) anim_file_set_offset(anim, float(int8_t(shift)) / 16.0f, float(shift & 7) / 4.0f);
    anim_file_set_section(anim, AnimFilePlayFlag(shift & 3), "default");
    for(int i = 0; i < 64; i++) {
        const AnimFileFrameInfo frame = anim_file_frame(anim);
        if(frame.flags & AnimFileFrameFlagFinished) anim_file_set_section(anim, AnimFilePlayFlagLoop, "default");
    }
    anim_file_free(anim);
    return 0;
}
