// The card host's command layer and its arithmetic, shared by the driver
// and its tests.
#pragma once

#include "rova_hal/rova_hal_sdmmc.h"

#include "diskio.h"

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

// The card's state, from the R1 CURRENT_STATE field.
enum SdCardState : uint8_t {
    SdCardStateReady = 1,
    SdCardStateIdentification = 2,
    SdCardStateStandby = 3,
    SdCardStateTransfer = 4,
    SdCardStateSending = 5,
    SdCardStateReceiving = 6,
    SdCardStateProgramming = 7,
    SdCardStateDisconnected = 8,
    SdCardStateError = 255,
};

// R1 card status fields.
constexpr uint32_t SdR1ReadyForData = 1u << 8;
constexpr uint32_t SdR1SwitchError = 1u << 7;
constexpr uint32_t SdR1CardLocked = 1u << 25;
constexpr uint32_t SdR1OutOfRange = 1u << 31;
constexpr uint32_t sd_r1_state(uint32_t status) {
    return (status >> 9) & 0xF;
}

// The controller's low level, over SDMMC1's registers.
struct SdmmcInitConfig {
    bool negedge;
    bool power_save;
    uint32_t bus_width; // CLKCR WIDBUS bits
    bool flow_control;
    uint32_t clock_div;
};
void SDMMC_Init(const SdmmcInitConfig& config);
void SDMMC_PowerState_ON();
uint32_t SDMMC_GetPowerState();
struct SdmmcDataConfig {
    uint32_t timeout; // card clocks
    uint32_t length;  // bytes
    uint32_t block_size_log2;
    bool to_host;
};
void SDMMC_ConfigData(const SdmmcDataConfig& config);
uint32_t SDMMC_ReadFIFO();
// RESP1..RESP4 by number 1..4.
uint32_t SDMMC_GetResponse(unsigned number);
uint32_t SDMMC_GetCommandResponse();

// The commands: each sends its index and argument and checks its response,
// answering the command-layer error word (0 on success).
uint32_t SDMMC_CmdGoIdleState();
uint32_t SDMMC_CmdOpCondition(uint32_t argument);
uint32_t SDMMC_CmdSendCID();
uint32_t SDMMC_CmdSetRelAdd(uint16_t* rca); // SD: the card's address out
uint32_t SDMMC_CmdSetRelAddMmc(uint16_t rca);
uint32_t SDMMC_CmdSwitch(uint32_t argument);
uint32_t SDMMC_CmdBusWidth(uint32_t width);
uint32_t SDMMC_CmdSelDesel(uint32_t address);
uint32_t SDMMC_CmdOperCond();
uint32_t SDMMC_CmdSendEXTCSD(uint32_t argument);
uint32_t SDMMC_CmdSendCSD(uint32_t argument);
uint32_t SDMMC_CmdStopTransfer();
uint32_t SDMMC_CmdSendStatus(uint32_t argument);
uint32_t SDMMC_CmdStatusRegister();
uint32_t SDMMC_CmdBlockLength(uint32_t length);
uint32_t SDMMC_CmdReadSingleBlock(uint32_t address);
uint32_t SDMMC_CmdReadMultiBlock(uint32_t address);
uint32_t SDMMC_CmdWriteSingleBlock(uint32_t address);
uint32_t SDMMC_CmdWriteMultiBlock(uint32_t address);
uint32_t SDMMC_CmdAppOperCommand(uint32_t argument);
uint32_t SDMMC_CmdSendSCR();
uint32_t SDMMC_CmdAppCommand(uint32_t argument);

// The core clock the command time-outs count polls of, as the device's
// 160 MHz after the clock set-up (tests).
uint32_t rova_hal_sdmmc_core_clock();

// The card's driver as fatfs_init links it to physical drive 0.
extern "C" const DiskioDriver sd_fatfs_driver;
