// The MPU's region registers as programmed, for the board and tests.
#pragma once

#include "rova_hal/rova_hal_mpu.h"

#include <cstdint>

enum class RovaHalMpuAccess : uint8_t { ReadWrite, PrivilegedReadOnly, ReadOnly, NoAccess };

struct RovaHalMpuRegionState {
    bool enabled;
    uintptr_t address;
    uint32_t size;
    RovaHalMpuAccess access;
    bool execute_never;
    uint8_t attribute;
};

RovaHalMpuRegionState rova_hal_mpu_get_region_state(RovaHalMpuRegion region);
bool rova_hal_mpu_is_enabled();
