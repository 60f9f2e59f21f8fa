// The card host's command-layer arithmetic, shared by the driver and tests.
#pragma once

#include "rova_hal/rova_hal_sdmmc.h"

#include <cstdint>

// Command-layer error word: bits 0..5 are the controller's own conditions,
// bit n for n = 6..31 the condition of RovaHalSdError value n - 1.
constexpr uint32_t SdErrorBitCmdCrcFail = 1u << 0;
constexpr uint32_t SdErrorBitDataCrcFail = 1u << 1;
constexpr uint32_t SdErrorBitCmdRspTimeout = 1u << 2;
constexpr uint32_t SdErrorBitDataTimeout = 1u << 3;
constexpr uint32_t SdErrorBitTxUnderrun = 1u << 4;
constexpr uint32_t SdErrorBitRxOverrun = 1u << 5;

constexpr uint32_t sd_error_bit(RovaHalSdError error) {
    return error == RovaHalSdErrorDataCrcFail                                          ? SdErrorBitDataCrcFail
           : error == RovaHalSdErrorDataTimeout                                        ? SdErrorBitDataTimeout
           : error == RovaHalSdErrorTxUnderrun                                         ? SdErrorBitTxUnderrun
           : error == RovaHalSdErrorRxOverrun                                          ? SdErrorBitRxOverrun
           : (error >= RovaHalSdErrorAddrMisaligned && error <= RovaHalSdErrorTimeout) ? 1u << (error + 1)
                                                                                       : 0;
}

// One error word into a result: a single condition keeps its name, a command
// CRC failure, a response time-out or several conditions at once are Other.
RovaHalSdError rova_hal_sdmmc_translate_error(uint32_t error_word);

// The error bits of an R1 card status into the command-layer error word:
// the first condition in the card's order of importance, 0 when none is set.
uint32_t rova_hal_sdmmc_r1_status_error(uint32_t card_status);

// The card's capacity in 512-byte blocks from its decoded registers.
struct SdCapacityFields {
    RovaHalSdType type;
    uint32_t c_size;     // CSD C_SIZE
    uint8_t c_size_mult; // CSD C_SIZE_MULT (standard capacity only)
    uint8_t read_bl_len; // CSD READ_BL_LEN (standard capacity only)
    uint32_t sec_count;  // EXT_CSD SEC_COUNT (high-capacity MMC only)
};
uint32_t rova_hal_sdmmc_block_count(const SdCapacityFields& fields);
