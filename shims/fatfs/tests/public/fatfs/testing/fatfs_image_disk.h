// A block device of the test's own: a sparse image file linked to physical
// drive 0, which can stop answering, fail its reads, or lose every write
// after a given number (a power cut).
#pragma once

#include "fatfs/image_disk.h"

#include <cstdint>
#include <string>

inline fatfs_image::Faults& image_disk() {
    return fatfs_image::faults();
}

// Opens (creating when missing) the image of `sectors` and links it.
inline bool image_attach(const std::string& path, uint32_t sectors) {
    std::string error;
    return fatfs_image::attach(path, {.writable = true, .new_sectors = sectors}, error);
}

inline void image_detach() {
    fatfs_image::detach();
}
