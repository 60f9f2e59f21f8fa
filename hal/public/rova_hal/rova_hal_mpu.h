/* The memory protection unit: null-pointer guard, stack guard and the
 * backup-SRAM attributes. The host has no MPU: regions are checked and
 * recorded, nothing faults. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    RovaHalMpuRegionNull = 0,
    RovaHalMpuRegionStack = 1,
    RovaHalMpuRegionBkpSram = 2,
    RovaHalMpuRegionMax = 8,
} RovaHalMpuRegion;

/* Attributes, the Null and BkpSram regions, MPU on; logs "Initialization
 * successful". Before the scheduler. */
void rova_hal_mpu_init_early(void);
void rova_hal_mpu_enable(void);
void rova_hal_mpu_disable(void);

/* Address 32-byte aligned and size a non-zero multiple of 32, else crash.
 * Any thread. */
void rova_hal_mpu_protect_read_only(RovaHalMpuRegion region, uintptr_t address, uint32_t size);
void rova_hal_mpu_protect_no_access(RovaHalMpuRegion region, uintptr_t address, uint32_t size);
void rova_hal_mpu_configure_bkpsram(RovaHalMpuRegion region, uintptr_t address, uint32_t size);

/* Guards, read-only, the 32 bytes from the stack's lowest address rounded
 * up to a multiple of 32. The kernel, at start and on each context switch. */
void rova_hal_mpu_set_stack_protection(uint32_t* stack);

#ifdef __cplusplus
}
#endif
