// Host-facing half of the core.
#include "peripherals/host_cortex.h"

#include "peripherals/host_clock.h"
#include "peripherals/host_register_log.h"

#include <array>
#include <atomic>
#include <string_view>

namespace {

constexpr uint64_t NoJump = UINT64_MAX;
std::atomic<uint64_t> last_jump{NoJump};

constexpr size_t RegisterCount = size_t(HostCoreRegister::Count);
constexpr std::array<std::string_view, RegisterCount> names = {"DCB_DEMCR", "DWT_CTRL", "DWT_CYCCNT", "ICACHE_CR"};
// The instruction cache resets 2-way.
std::array<std::atomic<uint32_t>, RegisterCount> registers = {0, 0, 0, host_core_bits::IcacheWaySel};

} // namespace

uint32_t host_core_read(HostCoreRegister reg) {
    // The host's counter runs from the start, enabled or not: the firmware's
    // timeouts read it before the start-up enables it.
    if(reg == HostCoreRegister::DwtCyccnt) return host_clock_get_cycle_count();
    return registers.at(size_t(reg));
}

void host_core_write(HostCoreRegister reg, uint32_t value) {
    host_register_log_write(names.at(size_t(reg)), value);
    if(reg == HostCoreRegister::DwtCyccnt) {
        host_clock_set_cycle_count(value);
        return;
    }
    registers.at(size_t(reg)) = value;
}

std::optional<uint32_t> host_cortex_last_jump() {
    uint64_t address = last_jump;
    if(address == NoJump) return std::nullopt;
    return uint32_t(address);
}

void host_cortex_record_jump(uint32_t address) {
    last_jump = address;
}
