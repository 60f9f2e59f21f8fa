// Host-facing half of the core: the debug, trace and instruction-cache
// registers the start-up programs, the vector table register, and what the
// firmware asked of the core that the host cannot do (a jump to another
// image), recorded for the board and tests.
#pragma once

#include <cstdint>
#include <optional>

enum class HostCoreRegister : uint8_t {
    DcbDemcr,  // debug exception and monitor control
    DwtCtrl,   // data watchpoint and trace unit control
    DwtCyccnt, // the cycle counter (host_clock's)
    IcacheCr,  // instruction cache control
    Count,
};

// Firmware-facing half. Any thread.
uint32_t host_core_read(HostCoreRegister reg);
void host_core_write(HostCoreRegister reg, uint32_t value);

namespace host_core_bits {
// DCB_DEMCR
constexpr uint32_t MonEn = 1u << 16, TrcEna = 1u << 24;
// DWT_CTRL
constexpr uint32_t CycCntEna = 1u << 0;
// ICACHE_CR: cache on, and the way selection (clear: direct-mapped).
constexpr uint32_t IcacheEn = 1u << 0, IcacheWaySel = 1u << 2;
} // namespace host_core_bits

// The address of the last jump to another image, if any.
std::optional<uint32_t> host_cortex_last_jump();
void host_cortex_record_jump(uint32_t address);
