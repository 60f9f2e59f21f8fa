// Host-facing half of the core.
#include "peripherals/host_cortex.h"

#include <atomic>

namespace {

constexpr uint64_t NoJump = UINT64_MAX;
std::atomic<uint64_t> last_jump{NoJump};

} // namespace

std::optional<uint32_t> host_cortex_last_jump() {
    uint64_t address = last_jump;
    if(address == NoJump) return std::nullopt;
    return uint32_t(address);
}

void host_cortex_record_jump(uint32_t address) {
    last_jump = address;
}
