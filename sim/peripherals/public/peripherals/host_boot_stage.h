// Host-facing half of the hand-over to the updater stage. The device copies
// the checked image to the start of SRAM and jumps into it; the host cannot
// run a firmware image, so the stage is a host program and the hand-over
// executes it in place of this process:
//
//     <stage> --state <state directory>
//
// It is executed from a sealed in-memory copy of exactly the bytes that were
// checked, never from the file on the card, so nothing can swap the file
// between the check and the start.
#pragma once

#include <cstddef>
#include <cstdint>

// Replaces the process with the stage. Returns only when the host cannot
// start it (no memory file, not an executable); no heap is used.
void host_boot_stage_enter(const uint8_t* image, size_t size);
