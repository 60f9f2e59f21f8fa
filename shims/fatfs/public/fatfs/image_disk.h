// A card image on the host as the block device of physical drive 0: the
// card tools, the update stage of the host board and the tests open a
// card's blocks through it while no card model holds them.
#pragma once

#include <cstdint>
#include <string>

namespace fatfs_image {

struct AttachOptions {
    bool writable = true;
    // A file that is missing or empty is created sparse with this many
    // blocks; 0 leaves a missing file an error and every file its size.
    uint64_t new_sectors = 0;
    // CTRL_SYNC reaches the host's disk (fdatasync); off, it only returns.
    bool durable = false;
};

// Faults a test gives the disk.
struct Faults {
    bool dead = false;       // answers nothing: not initialised
    bool fail_reads = false; // every read fails
    long writes_left = -1;   // writes still carried out; -1 without limit
    long writes = 0;         // writes asked for so far
};

// Opens the image and links it to drive 0, in place of any image attached
// before. False with the reason in `error` (nothing is attached then).
bool attach(const std::string& path, const AttachOptions& options, std::string& error);
void detach();
bool attached();
uint32_t sectors();
Faults& faults();

} // namespace fatfs_image
