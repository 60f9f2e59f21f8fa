/*
 * The storage-card host: the one storage device on SDMMC1 (the on-board eMMC,
 * or an SD card in its place) and the glue that links it to FatFs as the
 * physical drive 0.
 *
 * The block functions and the card set-up run on one thread at a time (the
 * storage service's, or the boot code before the scheduler runs); they poll
 * and wait at most for their time-outs.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    RovaHalSdErrorNone = 0,
    RovaHalSdErrorDataCrcFail = 1,
    RovaHalSdErrorDataTimeout = 2,
    RovaHalSdErrorTxUnderrun = 3,
    RovaHalSdErrorRxOverrun = 4,
    RovaHalSdErrorAddrMisaligned = 5,
    RovaHalSdErrorBlockLenErr = 6,
    RovaHalSdErrorEraseSeqErr = 7,
    RovaHalSdErrorBadEraseParam = 8,
    RovaHalSdErrorWriteProtViolation = 9,
    RovaHalSdErrorLockUnlockFailed = 10,
    RovaHalSdErrorComCrcFailed = 11,
    RovaHalSdErrorIllegalCmd = 12,
    RovaHalSdErrorCardEccFailed = 13,
    RovaHalSdErrorCcErr = 14,
    RovaHalSdErrorGeneralUnknownErr = 15,
    RovaHalSdErrorStreamReadUnderrun = 16,
    RovaHalSdErrorStreamWriteOverrun = 17,
    RovaHalSdErrorCidCsdOverwrite = 18,
    RovaHalSdErrorWpEraseSkip = 19,
    RovaHalSdErrorCardEccDisabled = 20,
    RovaHalSdErrorEraseReset = 21,
    RovaHalSdErrorAkeSeqErr = 22,
    RovaHalSdErrorInvalidVoltRange = 23,
    RovaHalSdErrorAddrOutOfRange = 24,
    RovaHalSdErrorRequestNotApplicable = 25,
    RovaHalSdErrorParam = 26,
    RovaHalSdErrorUnsupportedFeature = 27,
    RovaHalSdErrorInProgress = 28,
    RovaHalSdErrorDma = 29,
    RovaHalSdErrorTimeout = 30,
    RovaHalSdErrorCardAbsent = 31,
    RovaHalSdErrorOther = 32,
} RovaHalSdError;

typedef enum : uint8_t {
    RovaHalSdVersion1 = 0,
    RovaHalSdVersion2 = 1,
} RovaHalSdVersion;

typedef enum : uint8_t {
    RovaHalSdTypeSC = 0,
    RovaHalSdTypeHCXC = 1,
    RovaHalSdTypeMMCLowCapacity = 2,
    RovaHalSdTypeMMCHighCapacity = 3,
} RovaHalSdType;

typedef enum : uint8_t {
    RovaHalSdSpeedNormal = 0,
    RovaHalSdSpeedHigh = 1,
    RovaHalSdSpeedUltraHigh = 2,
} RovaHalSdSpeed;

typedef struct {
    uint32_t logical_block_count;
    uint32_t logical_block_size; /* always 512 */
    RovaHalSdVersion version;
    RovaHalSdType type;
    RovaHalSdSpeed speed;
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year; /* CID year + 2000 */
} RovaHalSdInfo;

/* On the "Init" thread (or the boot code), once. With `have_rtos` the DMA
 * completion would be signalled through an event flag; every caller passes
 * false and the completion is polled. The card counts as absent until
 * rova_hal_sdmmc_init_card succeeds. */
void rova_hal_sdmmc_init(bool have_rtos);

/* Identifies the card (MMC first, then SD) and brings it to its fastest bus
 * mode. Polls; waits at most for the commands' time-outs. */
RovaHalSdError rova_hal_sdmmc_init_card(void);

/* `address` and `count` in 512-byte blocks; waits at most `timeout_ms` per
 * transfer. A count of 0 moves nothing and answers None. */
RovaHalSdError rova_hal_sdmmc_read_blocks(uint32_t* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms);
RovaHalSdError rova_hal_sdmmc_write_blocks(const uint32_t* buffer, uint32_t address, uint32_t count,
                                           uint32_t timeout_ms);

/* Copies the card's data when a card is alive, else answers CardAbsent.
 * A NULL `info` stops the system. Does not wait. */
RovaHalSdError rova_hal_sdmmc_get_card_info(RovaHalSdInfo* info);

/* Whether the last set-up succeeded and no transfer has failed since. */
bool rova_hal_sd_alive(void);

/* Links the card's disk driver to FatFs for the logical unit 0 ("/bkp") or
 * 1 ("/ext") and writes its drive path ("0:/" or "1:/") into `path`, which
 * holds at least 4 bytes. A bad unit or a NULL path stops the system. */
void fatfs_init(char* path, uint8_t logical_unit_number);

#ifdef __cplusplus
}
#endif
