// The MPU's regions, recorded as the device would program them.
#include "rova_hal/rova_hal_mpu.h"

#include "rova_hal_mpu_internal.h"

#include "rova/core/check.h"
#include "rova/core/log.h"
#include "rova_hal_critical_internal.h"

#include <array>
#include <atomic>

// Records region settings and an enable flag in memory, where the device has MPU registers. The
// protect and configure calls each build a full region state and pass it to write_region, which
// checks it and stores it in a critical section. Early init sets up the null guard and the backup
// SRAM this way, and the getters let a reader inspect the result.
#define TAG "MPU"

namespace {

constexpr uint32_t RegionGranule = 32;
// 1 MiB from address 0, so a null pointer with a member offset below 0x100000 still falls inside
// the guard.
constexpr uintptr_t NullGuardSize = 0x100000;
constexpr uintptr_t BkpSramBase = 0x40036400;
constexpr uint32_t BkpSramSize = 2048;

// Memory attribute indices: 0 and 1 device memory, 2 normal non-cacheable.
constexpr uint8_t AttributeDevice = 0;
constexpr uint8_t AttributeStackDevice = 1;
constexpr uint8_t AttributeNormal = 2;

// Written in critical sections.
std::array<RovaHalMpuRegionState, RovaHalMpuRegionMax> regions{};
// Atomic because enable, disable and the getter use it outside the critical section.
std::atomic<bool> mpu_enabled{false};

void write_region(RovaHalMpuRegion region, const RovaHalMpuRegionState& state) {
    rova_check(region < RovaHalMpuRegionMax);
    rova_check(state.address % RegionGranule == 0);
    // Zero needs its own test, since 0 % 32 == 0 would pass the granule check.
    rova_check(state.size != 0 && state.size % RegionGranule == 0);
    RovaHalCriticalSection critical;
    // The MPU is off while a region is rewritten, as on the device.
    mpu_enabled = false;
    regions[region] = state;
    // The MPU ends up on whatever its state before, so a disable lasts only until the next region
    // write.
    mpu_enabled = true;
}

} // namespace

void rova_hal_mpu_init_early(void) {
    write_region(RovaHalMpuRegionNull,
                 {true, 0, uint32_t(NullGuardSize), RovaHalMpuAccess::PrivilegedReadOnly, true, AttributeDevice});
    rova_hal_mpu_configure_bkpsram(RovaHalMpuRegionBkpSram, BkpSramBase, BkpSramSize);
    rova_hal_mpu_enable();
    ROVA_LOG_I(TAG, "Initialization successful");
}

void rova_hal_mpu_enable(void) {
    mpu_enabled = true;
}

void rova_hal_mpu_disable(void) {
    mpu_enabled = false;
}

void rova_hal_mpu_protect_read_only(RovaHalMpuRegion region, uintptr_t address, uint32_t size) {
    write_region(region, {true, address, size, RovaHalMpuAccess::ReadOnly, false, AttributeStackDevice});
}

void rova_hal_mpu_protect_no_access(RovaHalMpuRegion region, uintptr_t address, uint32_t size) {
    write_region(region, {true, address, size, RovaHalMpuAccess::NoAccess, false, AttributeStackDevice});
}

void rova_hal_mpu_configure_bkpsram(RovaHalMpuRegion region, uintptr_t address, uint32_t size) {
    write_region(region, {true, address, size, RovaHalMpuAccess::ReadWrite, true, AttributeNormal});
}

void rova_hal_mpu_set_stack_protection(uint32_t* stack) {
    // Rounds up to the next 32-byte boundary, so the guard never starts below the stack:
    // 0x20000004 gives 0x20000020, and an aligned base stays put.
    uintptr_t base = (reinterpret_cast<uintptr_t>(stack) + RegionGranule - 1) & ~uintptr_t(RegionGranule - 1);
    rova_hal_mpu_protect_read_only(RovaHalMpuRegionStack, base, RegionGranule);
}

RovaHalMpuRegionState rova_hal_mpu_get_region_state(RovaHalMpuRegion region) {
    rova_check(region < RovaHalMpuRegionMax);
    // Keeps the copy from mixing fields of two writes.
    RovaHalCriticalSection critical;
    return regions[region];
}

bool rova_hal_mpu_is_enabled() {
    return mpu_enabled;
}
