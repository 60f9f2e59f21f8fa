// Host-facing half of the core: what the firmware asked of it that the host
// cannot do, recorded for the board and tests.
#pragma once

#include <cstdint>
#include <optional>

// The address of the last jump to another image, if any.
std::optional<uint32_t> host_cortex_last_jump();
void host_cortex_record_jump(uint32_t address);
