// The core. The host's core has no cache or trace unit to switch on; the
// cycle counter runs from the host's clock.
#include "rova_hal/rova_hal_cortex.h"

#include "rova/core/check.h"
#include "peripherals/host_cortex.h"
#include "rova_hal/rova_hal_power.h"

namespace {

constexpr uint32_t jump_address(RovaHalCortexJumpType type) {
    switch(type) {
    case RovaHalCortexJumpDFU:
        return 0x0BF90000;
    case RovaHalCortexJumpSRAM:
        return 0x20000000;
    case RovaHalCortexJumpFlash:
        return 0x08000000;
    }
    return 0;
}

} // namespace

void rova_hal_cortex_init_early(void) {}

void rova_hal_cortex_system_reset(void) {
    rova_hal_power_reset();
}

bool rova_hal_cortex_jump(RovaHalCortexJumpType type) {
    uint32_t address = jump_address(type);
    if(!address) rova_crash("Invalid parameter");
    host_cortex_record_jump(address);
    return false;
}
