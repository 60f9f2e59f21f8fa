// The storage-card host. The controller itself (SDMMC1's registers, its
// internal DMA, the command sequences of card identification) has no
// counterpart on this board: the card here is the FatFs stand-in's, which
// keeps files rather than blocks. What remains is the driver's own logic: its
// results, the card data it reports, and the glue contract FatFs relies on.
#include "rova_hal/rova_hal_sdmmc.h"
#include "rova_hal_sdmmc_internal.h"

#include "peripherals/host_sdmmc.h"

#include "rova/core/check.h"
#include "rova/core/log.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <utility>

#define TAG "RovaHalSDMMC"

namespace {

constexpr uint32_t BlockSize = 512;
// Above 2 GiB an eMMC addresses sectors rather than bytes.
constexpr uint32_t MmcHighCapacityBlocks = 0x400000;

struct SdMmc {
    RovaHalSdInfo info;
    uint32_t card_rca;
    std::atomic<bool> card_alive;
};

SdMmc sdmmc{};

// The R1 card status bits that report an error, in the order they are
// reported; the generic error bit (19) is whatever none of these names.
constexpr uint32_t R1ErrorMask = 0xFDFFE008u;
constexpr std::pair<uint32_t, RovaHalSdError> R1Errors[] = {
    {1u << 31, RovaHalSdErrorAddrOutOfRange},
    {1u << 30, RovaHalSdErrorAddrMisaligned},
    {1u << 29, RovaHalSdErrorBlockLenErr},
    {1u << 28, RovaHalSdErrorEraseSeqErr},
    {1u << 27, RovaHalSdErrorBadEraseParam},
    {1u << 26, RovaHalSdErrorWriteProtViolation},
    {1u << 24, RovaHalSdErrorLockUnlockFailed},
    {1u << 23, RovaHalSdErrorComCrcFailed},
    {1u << 22, RovaHalSdErrorIllegalCmd},
    {1u << 21, RovaHalSdErrorCardEccFailed},
    {1u << 20, RovaHalSdErrorCcErr},
    {1u << 18, RovaHalSdErrorStreamReadUnderrun},
    {1u << 17, RovaHalSdErrorStreamWriteOverrun},
    {1u << 16, RovaHalSdErrorCidCsdOverwrite},
    {1u << 15, RovaHalSdErrorWpEraseSkip},
    {1u << 14, RovaHalSdErrorCardEccDisabled},
    {1u << 13, RovaHalSdErrorEraseReset},
    {1u << 3, RovaHalSdErrorAkeSeqErr},
};

// The identification of an eMMC: a card that does not answer CMD1 gives a
// response time-out, one that does reports its capacity class.
uint32_t sdmmc_init_mmc(RovaHalSdInfo& info) {
    const HostSdmmcCard card = host_sdmmc_card();
    if(!card.answers) {
        ROVA_LOG_E(TAG, "sdmmc_mmc_power_on failed with error 0x%08x", unsigned(SdErrorBitCmdRspTimeout));
        ROVA_LOG_E(TAG, "sdmmc_init_mmc failed");
        return SdErrorBitCmdRspTimeout;
    }
    info = RovaHalSdInfo{};
    if(card.sector_count > MmcHighCapacityBlocks) {
        ROVA_LOG_D(TAG, "Found high capacity MMC");
        info.type = RovaHalSdTypeMMCHighCapacity;
    } else {
        ROVA_LOG_D(TAG, "Found low capacity MMC");
        info.type = RovaHalSdTypeMMCLowCapacity;
    }
    info.logical_block_count = card.sector_count;
    info.logical_block_size = BlockSize;
    info.speed = RovaHalSdSpeedHigh;
    info.manufacturer_id = card.manufacturer_id;
    memcpy(info.oem_id, card.oem_id, sizeof(info.oem_id));
    memcpy(info.product_name, card.product_name, sizeof(info.product_name));
    info.product_revision_major = card.product_revision_major;
    info.product_revision_minor = card.product_revision_minor;
    info.product_serial_number = card.product_serial_number;
    info.manufacturing_month = card.manufacturing_month;
    info.manufacturing_year = card.manufacturing_year;
    sdmmc.card_rca = 2;
    return 0;
}

// The board's card is an eMMC: where it did not answer as one, it does not
// answer CMD55 either.
uint32_t sdmmc_init_sdcard() {
    ROVA_LOG_E(TAG, "sdmmc_power_on failed with error 0x%08x", unsigned(SdErrorBitCmdRspTimeout));
    ROVA_LOG_E(TAG, "sdmmc_init_card failed");
    return SdErrorBitCmdRspTimeout;
}

RovaHalSdError sdmmc_transfer(uint32_t address, uint32_t count) {
    if(count == 0) return RovaHalSdErrorNone;
    if(uint64_t(address) + count > sdmmc.info.logical_block_count) {
        ROVA_LOG_E(TAG, "Address out of range");
        return RovaHalSdErrorParam;
    }
    // The stand-in card holds files, not sectors: FatFs reaches it through
    // its own calls, and no block can be moved at this level. The card
    // itself is fine, so it stays alive.
    return RovaHalSdErrorRequestNotApplicable;
}

} // namespace

RovaHalSdError rova_hal_sdmmc_translate_error(uint32_t error_word) {
    if(error_word == 0) return RovaHalSdErrorNone;
    if(!std::has_single_bit(error_word)) return RovaHalSdErrorOther;
    if(error_word & (SdErrorBitCmdCrcFail | SdErrorBitCmdRspTimeout)) return RovaHalSdErrorOther;
    switch(error_word) {
    case SdErrorBitDataCrcFail:
        return RovaHalSdErrorDataCrcFail;
    case SdErrorBitDataTimeout:
        return RovaHalSdErrorDataTimeout;
    case SdErrorBitTxUnderrun:
        return RovaHalSdErrorTxUnderrun;
    case SdErrorBitRxOverrun:
        return RovaHalSdErrorRxOverrun;
    default:
        return RovaHalSdError(std::countr_zero(error_word) - 1);
    }
}

uint32_t rova_hal_sdmmc_r1_status_error(uint32_t card_status) {
    if(!(card_status & R1ErrorMask)) return 0;
    for(const auto& [bit, error] : R1Errors)
        if(card_status & bit) return sd_error_bit(error);
    return sd_error_bit(RovaHalSdErrorGeneralUnknownErr);
}

uint32_t rova_hal_sdmmc_block_count(const SdCapacityFields& fields) {
    switch(fields.type) {
    case RovaHalSdTypeHCXC:
        return (fields.c_size + 1) * 1024;
    case RovaHalSdTypeMMCHighCapacity:
        return fields.sec_count;
    default: {
        const uint64_t bytes = uint64_t(fields.c_size + 1) << (fields.c_size_mult + 2) << fields.read_bl_len;
        return uint32_t(bytes / BlockSize);
    }
    }
}

void rova_hal_sdmmc_init(bool have_rtos) {
    // Without a controller there is no DMA completion to signal, whichever
    // way the caller would have it.
    (void)have_rtos;
    sdmmc.card_alive = false;
    ROVA_LOG_I(TAG, "Init OK");
}

RovaHalSdError rova_hal_sdmmc_init_card(void) {
    sdmmc.card_alive = false;
    // The pins, the kernel clock and the card's 135 ms power ramp belong to
    // the controller; the host's card is powered the moment it is inserted.
    RovaHalSdInfo info{};
    uint32_t error = sdmmc_init_mmc(info);
    if(error) {
        ROVA_LOG_I(TAG, "MMC init failed, trying SD card");
        error = sdmmc_init_sdcard();
        if(error) {
            ROVA_LOG_E(TAG, "SD card init failed");
            return rova_hal_sdmmc_translate_error(error);
        }
    }
    sdmmc.info = info;
    sdmmc.card_alive = true;
    return RovaHalSdErrorNone;
}

RovaHalSdError rova_hal_sdmmc_read_blocks(uint32_t* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms) {
    rova_check(buffer);
    (void)timeout_ms;
    return sdmmc_transfer(address, count);
}

RovaHalSdError rova_hal_sdmmc_write_blocks(const uint32_t* buffer, uint32_t address, uint32_t count,
                                           uint32_t timeout_ms) {
    rova_check(buffer);
    (void)timeout_ms;
    return sdmmc_transfer(address, count);
}

RovaHalSdError rova_hal_sdmmc_get_card_info(RovaHalSdInfo* info) {
    rova_check(info);
    if(!sdmmc.card_alive) return RovaHalSdErrorCardAbsent;
    *info = sdmmc.info;
    return RovaHalSdErrorNone;
}

bool rova_hal_sd_alive(void) {
    return sdmmc.card_alive;
}

void fatfs_init(char* path, uint8_t logical_unit_number) {
    rova_check(path);
    // FatFs volume n is partition n + 1 of the one card, physical drive 0.
    rova_check(logical_unit_number < 2);
    // The FatFs stand-in brings its own disk functions for the card, with the
    // driver's contract: always initialised, not ready while the card does not
    // answer, the card's sector count, 512-byte sectors and erase blocks.
    path[0] = char('0' + logical_unit_number);
    path[1] = ':';
    path[2] = '/';
    path[3] = 0;
}
