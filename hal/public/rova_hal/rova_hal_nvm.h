/*
 * The NVM record at the start of the backup SRAM: boot mode, persistent
 * flags, the last crash message and the running build's version record. It
 * survives resets; a record with a wrong magic or version 0 is rebuilt at
 * boot, a version-1 record is migrated.
 *
 * The accessors are plain memory accesses without a lock: any thread, any
 * interrupt, the crash path too; nothing waits.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ROVA_HAL_NVM_MAGIC 0xB00B0005u
#define ROVA_HAL_NVM_VERSION 2u

typedef enum {
    RovaHalNvmFlagDebug = 0,
    RovaHalNvmFlagDetailedFilename = 1,
    RovaHalNvmFlagStorageFormatInternal = 2,
    RovaHalNvmFlagRebootIntoShippingMode = 3,
    RovaHalNvmFlagCount = 4,
} RovaHalNvmFlag;

typedef enum {
    RovaHalNvmBootModeNormal = 0,
    RovaHalNvmBootModeUpdate = 1,
} RovaHalNvmBootMode;

typedef struct {
    uint32_t magic;
    uint32_t version;
} NvmHeader;

/* 28 bytes, little-endian. The two address fields are 32 bits wide; on the
 * host they hold offsets from the start of the firmware image (see
 * rova_hal_nvm_set_fault_data). */
typedef struct {
    NvmHeader header;
    uint32_t flags;    /* bit n = RovaHalNvmFlag n */
    uint8_t boot_mode; /* RovaHalNvmBootMode */
    uint8_t padding[3];
    uint32_t fault_data;
    uint32_t switch_pos; /* kept as found */
    uint32_t version;    /* the running build's Version record */
} NvmData;

/* Before the scheduler, once per boot: makes the backup domain writable,
 * validates the record (rebuilding or migrating it), stores the build's
 * version record and applies the Debug flag to debug support and log level. */
void rova_hal_nvm_init_early(void);
/* On the "Init" thread: reports a rebuilt record, then "Init OK". */
void rova_hal_nvm_init(void);

bool rova_hal_nvm_is_valid(void);
/* Rewrites the record with its defaults. */
void rova_hal_nvm_reset(void);
/* Brings a record of `source_version` (1 or more) up to the current version. */
void rova_hal_nvm_migrate(uint32_t source_version);

bool rova_hal_nvm_is_flag_set(RovaHalNvmFlag flag);
/* Both crash when the bit does not read back changed. */
void rova_hal_nvm_set_flag(RovaHalNvmFlag flag);
void rova_hal_nvm_reset_flag(RovaHalNvmFlag flag);
RovaHalNvmBootMode rova_hal_nvm_get_boot_mode(void);
void rova_hal_nvm_set_boot_mode(RovaHalNvmBootMode mode);
/* The crash path's last message. On the host the value is the message's
 * offset from the firmware image's base, as addresses do not fit 32 bits. */
void rova_hal_nvm_set_fault_data(uint32_t value);
uint32_t rova_hal_nvm_get_fault_data(void);

#ifdef __cplusplus
}
#endif
