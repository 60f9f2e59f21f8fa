// The testing library's reader over memory, through the reader's own
// memory source.
#include "anim_file/testing/anim_builder.h"

#include "../anim_file_internal.h"

#include <memory>
#include <span>

namespace anim_test {

AnimFile* open(const Bytes& file) {
    return anim_file_alloc_from_source(std::make_unique<AnimFileMemorySource>(std::span<const uint8_t>(file)));
}

} // namespace anim_test
