/* The NVM record in backup SRAM: what the core uses of it so far. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    RovaHalNvmFlagDebug = 0,
    RovaHalNvmFlagDetailedFilename = 1,
    RovaHalNvmFlagStorageFormatInternal = 2,
    RovaHalNvmFlagRebootIntoShippingMode = 3,
} RovaHalNvmFlag;

typedef enum {
    RovaHalNvmBootModeNormal = 0,
    RovaHalNvmBootModeUpdate = 1,
} RovaHalNvmBootMode;

/* Any context, the crash path too. */
bool rova_hal_nvm_is_flag_set(RovaHalNvmFlag flag);
void rova_hal_nvm_set_flag(RovaHalNvmFlag flag);
void rova_hal_nvm_reset_flag(RovaHalNvmFlag flag);
RovaHalNvmBootMode rova_hal_nvm_get_boot_mode(void);
void rova_hal_nvm_set_boot_mode(RovaHalNvmBootMode mode);
void rova_hal_nvm_set_fault_data(uint32_t value);
uint32_t rova_hal_nvm_get_fault_data(void);

#ifdef __cplusplus
}
#endif
