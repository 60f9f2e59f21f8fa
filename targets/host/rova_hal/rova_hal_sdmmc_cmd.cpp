// The card host's command layer: SDMMC1's low level and one function per
// SD/MMC command, each with its response check and error bits.
#include "rova_hal_sdmmc_internal.h"

#include "peripherals/host_sdmmc.h"

#include <bit>
#include <utility>

namespace {

// The core clock after the clock set-up; the command time-outs count polls.
constexpr uint32_t SystemCoreClockHz = 160000000;
constexpr uint32_t CmdTimeoutMs = 5000;
// It bounds the poll loop rather than measuring time: 100000000 x 20000 polls is 2 x 10^12, which
// is why wait_status counts in 64 bits.
constexpr uint32_t StopTimeoutMs = 100000000;

// The wait value is ORed straight into the command register by send_command and must match the
// check that follows. With WaitNone no response is awaited, so only CMDSENT can end the wait.
constexpr uint32_t WaitNone = 0;
constexpr uint32_t WaitShort = SdmmcCmdWaitrespShort;
constexpr uint32_t WaitLong = SdmmcCmdWaitrespLong;

// The R1 card status bits that report an error, in the order they are
// reported; the generic error bit (19) is whatever none of these names.
constexpr uint32_t R1ErrorMask = 0xFDFFE008u;
// Bit 19 is inside R1ErrorMask but absent here, so a status with only that bit set falls through
// the table to the general error.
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

// R6 status bits 15, 14 and 13: card status bits 23, 22 and 19.
constexpr uint32_t R6ComCrcError = 1u << 15;
constexpr uint32_t R6IllegalCommand = 1u << 14;
constexpr uint32_t R6GeneralError = 1u << 13;

// CMD8's argument: 2.7-3.6 V and the check pattern.
constexpr uint32_t OperCondArgument = 0x1AA;

// The argument goes in first because writing CMD with CPSMEN set starts the command. Of the old
// CMD contents only CMDTRANS and CMDSTOP survive, so a caller can set either beforehand and have
// it apply to this command; the previous index and response type are dropped.
void send_command(uint8_t index, uint32_t argument, uint32_t wait, uint32_t extra = 0) {
    host_sdmmc_write(HostSdmmcRegArg, argument);
    const uint32_t keep = host_sdmmc_read(HostSdmmcRegCmd) & (SdmmcCmdCmdtrans | SdmmcCmdCmdstop);
    host_sdmmc_write(HostSdmmcRegCmd, keep | extra | index | wait | SdmmcCmdCpsmen);
}

// Polls the status register until one of `flags` shows, at most `timeout_ms`
// x (core clock / 8000) times. False when none did.
bool wait_status(uint32_t flags, uint32_t timeout_ms, uint32_t& sta) {
    // With 5000 ms this gives 5000 x 20000 = 100000000 polls. The status is read before the count
    // is tested, so even a zero time-out looks once, and `sta` holds the last value read in both
    // outcomes.
    uint64_t polls = uint64_t(timeout_ms) * (SystemCoreClockHz / 8000);
    do {
        sta = host_sdmmc_read(HostSdmmcRegSta);
        if(sta & flags) return true;
    } while(polls-- > 0);
    return false;
}

// The three ways a command that expects a response can end: bad CRC, good response, or no response
// from the card.
constexpr uint32_t ResponseFlags = SdmmcStaCcrcfail | SdmmcStaCmdrend | SdmmcStaCtimeout;

// For commands that the card does not answer. The flags are cleared only once CMDSENT has shown;
// when the polls run out they stay as they are.
uint32_t check_no_response(uint32_t timeout_ms) {
    uint32_t sta = 0;
    if(!wait_status(SdmmcStaCmdsent, timeout_ms, sta)) return sd_error_bit(RovaHalSdErrorTimeout);
    host_sdmmc_write(HostSdmmcRegIcr, SdmmcStaticCmdFlags);
    return 0;
}

// The response's arrival: the time-out and CRC conditions, else 0 with
// CMDREND cleared.
uint32_t wait_response(uint32_t timeout_ms, bool ignore_crc) {
    uint32_t sta = 0;
    if(!wait_status(ResponseFlags, timeout_ms, sta)) return sd_error_bit(RovaHalSdErrorTimeout);
    // The hardware's own response time-out, reported separately from the poll limit above, which
    // yields RovaHalSdErrorTimeout. Only the flag that ended the wait is cleared on the error
    // paths, so the next command does not see it again.
    if(sta & SdmmcStaCtimeout) {
        host_sdmmc_write(HostSdmmcRegIcr, SdmmcStaCtimeout);
        return SdErrorBitCmdRspTimeout;
    }
    if((sta & SdmmcStaCcrcfail) && !ignore_crc) {
        host_sdmmc_write(HostSdmmcRegIcr, SdmmcStaCcrcfail);
        return SdErrorBitCmdCrcFail;
    }
    host_sdmmc_write(HostSdmmcRegIcr, SdmmcStaticCmdFlags);
    return 0;
}

// Three stages, each valid only after the one before: the response arrived, it echoes the index
// that was sent, and its card status has no error bits. A wrong index is reported as a CRC
// failure.
uint32_t check_r1(uint8_t index, uint32_t timeout_ms) {
    if(const uint32_t error = wait_response(timeout_ms, false)) return error;
    if(SDMMC_GetCommandResponse() != index) return SdErrorBitCmdCrcFail;
    return rova_hal_sdmmc_r1_status_error(SDMMC_GetResponse(1));
}

// A long response carries no command index to compare. After a 0 return the caller collects the
// contents with SDMMC_GetResponse(1) to (4).
uint32_t check_r2() {
    return wait_response(CmdTimeoutMs, false);
}

// R3 has no valid CRC field, so the controller flags a CRC failure even on a good response; that
// flag counts as arrival here.
uint32_t check_r3() {
    return wait_response(CmdTimeoutMs, true);
}

// `rca` is written only on success. For example, response 0xAAAA0520 has none of bits 15 to 13
// set, so the address becomes 0xAAAA; 0xAAAA4520 has bit 14 set and returns the illegal command
// error.
uint32_t check_r6(uint8_t index, uint16_t* rca) {
    if(const uint32_t error = wait_response(CmdTimeoutMs, false)) return error;
    if(SDMMC_GetCommandResponse() != index) return SdErrorBitCmdCrcFail;
    const uint32_t response = SDMMC_GetResponse(1);
    const uint32_t status = response & (R6ComCrcError | R6IllegalCommand | R6GeneralError);
    if(status == 0) {
        *rca = uint16_t(response >> 16);
        return 0;
    }
    if(status & R6IllegalCommand) return sd_error_bit(RovaHalSdErrorIllegalCmd);
    if(status & R6ComCrcError) return sd_error_bit(RovaHalSdErrorComCrcFailed);
    return sd_error_bit(RovaHalSdErrorGeneralUnknownErr);
}

// Success means only that the response arrived with a good CRC. The echoed voltage and pattern
// stay in response register 1 and are not compared here.
uint32_t check_r7() {
    uint32_t sta = 0;
    if(!wait_status(ResponseFlags, CmdTimeoutMs, sta)) return sd_error_bit(RovaHalSdErrorTimeout);
    if(sta & SdmmcStaCtimeout) {
        host_sdmmc_write(HostSdmmcRegIcr, SdmmcStaCtimeout);
        return SdErrorBitCmdRspTimeout;
    }
    if(sta & SdmmcStaCcrcfail) {
        host_sdmmc_write(HostSdmmcRegIcr, SdmmcStaCcrcfail);
        return SdErrorBitCmdCrcFail;
    }
    host_sdmmc_write(HostSdmmcRegIcr, SdmmcStaCmdrend);
    return 0;
}

uint32_t r1_command(uint8_t index, uint32_t argument, uint32_t timeout_ms = CmdTimeoutMs) {
    send_command(index, argument, WaitShort);
    return check_r1(index, timeout_ms);
}

} // namespace

RovaHalSdError rova_hal_sdmmc_translate_error(uint32_t error_word) {
    if(error_word == 0) return RovaHalSdErrorNone;
    // A word with several errors has no single translation, so it becomes RovaHalSdErrorOther.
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
        // The remaining bits map by position, bit n to enum value n - 1: 1 << 5 gives 4.
        // Renumbering the enum would therefore change this result.
        return RovaHalSdError(std::countr_zero(error_word) - 1);
    }
}

// The first match in table order wins: 0x80400000 has bits 31 and 22 set and reports the address
// out of range. Bits outside the mask are state, not errors, so 0x00000900 returns 0.
uint32_t rova_hal_sdmmc_r1_status_error(uint32_t card_status) {
    if(!(card_status & R1ErrorMask)) return 0;
    for(const auto& [bit, error] : R1Errors)
        if(card_status & bit) return sd_error_bit(error);
    return sd_error_bit(RovaHalSdErrorGeneralUnknownErr);
}

uint32_t rova_hal_sdmmc_block_count(const SdCapacityFields& fields) {
    switch(fields.type) {
    case RovaHalSdTypeHCXC:
        // C_SIZE counts units of 512 KiB here, which is 1024 blocks of 512 bytes: 15159 gives
        // 15160 x 1024 = 15523840 blocks.
        return (fields.c_size + 1) * 1024;
    case RovaHalSdTypeMMCHighCapacity:
        return fields.sec_count;
    default: {
        // The result is in 512-byte blocks whatever the card's own block length. With c_size 4095,
        // c_size_mult 7 and read_bl_len 9, 4096 << 9 << 9 is 2^30 bytes, or 2097152 blocks; a
        // read_bl_len of 11 reaches 2^32 bytes, hence the 64-bit sum.
        const uint64_t bytes = uint64_t(fields.c_size + 1) << (fields.c_size_mult + 2) << fields.read_bl_len;
        return uint32_t(bytes / 512);
    }
    }
}

uint32_t rova_hal_sdmmc_core_clock() {
    return SystemCoreClockHz;
}

void SDMMC_Init(const SdmmcInitConfig& config) {
    constexpr uint32_t Fields =
        SdmmcClkcrClkdivMask | SdmmcClkcrPwrsav | SdmmcClkcrWidbusMask | SdmmcClkcrNegedge | SdmmcClkcrHwfcEn;
    const uint32_t value = (config.clock_div & SdmmcClkcrClkdivMask) | (config.power_save ? SdmmcClkcrPwrsav : 0) |
                           (config.bus_width & SdmmcClkcrWidbusMask) | (config.negedge ? SdmmcClkcrNegedge : 0) |
                           (config.flow_control ? SdmmcClkcrHwfcEn : 0);
    // Replaces just the fields that the configuration covers; the other CLKCR bits keep their
    // values.
    host_sdmmc_write(HostSdmmcRegClkcr, (host_sdmmc_read(HostSdmmcRegClkcr) & ~Fields) | value);
}

void SDMMC_PowerState_ON() {
    host_sdmmc_write(HostSdmmcRegPower, SdmmcPowerOn);
}

uint32_t SDMMC_GetPowerState() {
    return host_sdmmc_read(HostSdmmcRegPower) & SdmmcPowerPwrctrlMask;
}

// The timer and length are loaded before DCTRL, since the data path takes them up when it starts.
// The block size is given as a power of two, 9 for 512 bytes, and the transfer mode field is left
// at zero.
void SDMMC_ConfigData(const SdmmcDataConfig& config) {
    host_sdmmc_write(HostSdmmcRegDtimer, config.timeout);
    host_sdmmc_write(HostSdmmcRegDlen, config.length);
    constexpr uint32_t Fields = SdmmcDctrlDblocksizeMask | SdmmcDctrlDtdir | SdmmcDctrlDtmodeMask;
    const uint32_t value =
        (config.block_size_log2 << SdmmcDctrlDblocksizeShift) | (config.to_host ? SdmmcDctrlDtdir : 0);
    host_sdmmc_write(HostSdmmcRegDctrl, (host_sdmmc_read(HostSdmmcRegDctrl) & ~Fields) | value);
}

// Each read takes one 32-bit word out of the FIFO, so a word can't be read twice.
uint32_t SDMMC_ReadFIFO() {
    return host_sdmmc_read(HostSdmmcRegFifo);
}

uint32_t SDMMC_GetResponse(unsigned number) {
    constexpr HostSdmmcReg Registers[] = {HostSdmmcRegResp1, HostSdmmcRegResp2, HostSdmmcRegResp3, HostSdmmcRegResp4};
    // Numbers start at 1; anything outside 1 to 4 returns 0 without a register access.
    return number >= 1 && number <= 4 ? host_sdmmc_read(Registers[number - 1]) : 0;
}

uint32_t SDMMC_GetCommandResponse() {
    return host_sdmmc_read(HostSdmmcRegRespCmd);
}

uint32_t SDMMC_CmdGoIdleState() {
    send_command(0, 0, WaitNone);
    return check_no_response(CmdTimeoutMs);
}

// A 0 return says that the card answered, not that it is ready: the caller reads the operating
// conditions from response register 1 and repeats the command while the card is busy.
uint32_t SDMMC_CmdOpCondition(uint32_t argument) {
    send_command(1, argument, WaitShort);
    return check_r3();
}

uint32_t SDMMC_CmdSendCID() {
    send_command(2, 0, WaitLong);
    return check_r2();
}

// An SD card chooses its own address and reports it, whereas SDMMC_CmdSetRelAddMmc assigns one:
// address 1 is sent as 0x00010000.
uint32_t SDMMC_CmdSetRelAdd(uint16_t* rca) {
    send_command(3, 0, WaitShort);
    return check_r6(3, rca);
}

uint32_t SDMMC_CmdSetRelAddMmc(uint16_t rca) {
    return r1_command(3, uint32_t(rca) << 16);
}

uint32_t SDMMC_CmdSwitch(uint32_t argument) {
    return r1_command(6, argument);
}

// Sends the same index as SDMMC_CmdSwitch. An SD card takes it as the bus width command only
// directly after SDMMC_CmdAppCommand.
uint32_t SDMMC_CmdBusWidth(uint32_t width) {
    return r1_command(6, width);
}

// The argument is passed unshifted, so the caller places the relative card address in the upper 16
// bits.
uint32_t SDMMC_CmdSelDesel(uint32_t address) {
    return r1_command(7, address);
}

uint32_t SDMMC_CmdOperCond() {
    send_command(8, OperCondArgument, WaitShort);
    return check_r7();
}

// Index 8 again, as in SDMMC_CmdOperCond, but an MMC card answers with R1 and then sends the
// register as a data block.
uint32_t SDMMC_CmdSendEXTCSD(uint32_t argument) {
    return r1_command(8, argument);
}

uint32_t SDMMC_CmdSendCSD(uint32_t argument) {
    send_command(9, argument, WaitLong);
    return check_r2();
}

uint32_t SDMMC_CmdStopTransfer() {
    // CMDSTOP marks the command that ends the data path; the block commands
    // that follow must not carry it.
    host_sdmmc_write(HostSdmmcRegCmd, host_sdmmc_read(HostSdmmcRegCmd) | SdmmcCmdCmdstop);
    // send_command preserves CMDTRANS, so it has to be cleared first or the stop command would
    // start another data transfer.
    host_sdmmc_write(HostSdmmcRegCmd, host_sdmmc_read(HostSdmmcRegCmd) & ~SdmmcCmdCmdtrans);
    uint32_t error = r1_command(12, 0, StopTimeoutMs);
    // The result is held in `error` so that CMDSTOP is cleared on failure too.
    host_sdmmc_write(HostSdmmcRegCmd, host_sdmmc_read(HostSdmmcRegCmd) & ~SdmmcCmdCmdstop);
    // A multi-block read up to the last block runs past it in the card.
    if(error == sd_error_bit(RovaHalSdErrorAddrOutOfRange)) error = 0;
    return error;
}

uint32_t SDMMC_CmdSendStatus(uint32_t argument) {
    return r1_command(13, argument);
}

// An application command: without SDMMC_CmdAppCommand just before it, index 13 is the plain status
// request of SDMMC_CmdSendStatus.
uint32_t SDMMC_CmdStatusRegister() {
    return r1_command(13, 0);
}

uint32_t SDMMC_CmdBlockLength(uint32_t length) {
    return r1_command(16, length);
}

// The address goes out unchanged: high-capacity cards expect a block number, standard-capacity
// cards a byte offset. The data path has to be set up separately with SDMMC_ConfigData.
uint32_t SDMMC_CmdReadSingleBlock(uint32_t address) {
    return r1_command(17, address);
}

uint32_t SDMMC_CmdReadMultiBlock(uint32_t address) {
    return r1_command(18, address);
}

uint32_t SDMMC_CmdWriteSingleBlock(uint32_t address) {
    return r1_command(24, address);
}

uint32_t SDMMC_CmdWriteMultiBlock(uint32_t address) {
    return r1_command(25, address);
}

// Needs SDMMC_CmdAppCommand before every attempt, including each repeat while the card powers up.
uint32_t SDMMC_CmdAppOperCommand(uint32_t argument) {
    send_command(41, argument, WaitShort);
    return check_r3();
}

uint32_t SDMMC_CmdSendSCR() {
    return r1_command(51, 0);
}

// Makes the card read the next command as an application command, for that one command only. The
// argument holds the relative card address in its upper 16 bits, or 0 before the card has one.
uint32_t SDMMC_CmdAppCommand(uint32_t argument) {
    return r1_command(55, argument);
}
