// The core: trace and the cycle counter, flash prefetch and the
// instruction cache, resets and jumps to another image.
#include "rova_hal/rova_hal_cortex.h"

#include "rova/core/check.h"
#include "peripherals/host_clock.h"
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

void rova_hal_cortex_init_early(void) {
    using namespace host_core_bits;
    host_core_write(HostCoreRegister::DcbDemcr, host_core_read(HostCoreRegister::DcbDemcr) | TrcEna | MonEn);
    host_core_write(HostCoreRegister::DwtCyccnt, 0);
    host_core_write(HostCoreRegister::DwtCtrl, host_core_read(HostCoreRegister::DwtCtrl) | CycCntEna);
    host_clock_write(HostClockRegister::FlashAcr,
                     host_clock_read(HostClockRegister::FlashAcr) | host_clock_bits::PrftEn);
    // The way mode is chosen while the cache is still off.
    host_core_write(HostCoreRegister::IcacheCr, host_core_read(HostCoreRegister::IcacheCr) & ~IcacheWaySel);
    host_core_write(HostCoreRegister::IcacheCr, host_core_read(HostCoreRegister::IcacheCr) | IcacheEn);
}

void rova_hal_cortex_system_reset(void) {
    rova_hal_power_reset();
}

bool rova_hal_cortex_jump(RovaHalCortexJumpType type) {
    uint32_t address = jump_address(type);
    if(!address) rova_crash("Invalid parameter");
    host_cortex_record_jump(address);
    return false;
}
