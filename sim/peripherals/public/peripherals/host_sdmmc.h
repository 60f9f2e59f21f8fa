// Host-facing half of SDMMC1: the controller's registers, its command and
// data path state machines with the internal DMA, and the completion
// interrupt; behind it, on the CMD and DAT lines, one card (HostSdmmcCard).
//
// A command runs when the command register is written with CPSMEN: the card
// answers at once and the status register holds the outcome. A command with
// CMDTRANS starts the data path as well: with the internal DMA on, the whole
// transfer between the card and memory happens there and then; with it off,
// received data waits in the FIFO. Interrupts are level-triggered: whenever a
// write leaves a status bit set whose mask bit is set, SDMMC1's line is
// raised on the writer's thread (outside interrupts and critical sections;
// inside them the line is raised by the next write that finds it so).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

enum HostSdmmcReg : uint8_t {
    HostSdmmcRegPower = 0,
    HostSdmmcRegClkcr,
    HostSdmmcRegArg,
    HostSdmmcRegCmd,
    HostSdmmcRegRespCmd,
    HostSdmmcRegResp1,
    HostSdmmcRegResp2,
    HostSdmmcRegResp3,
    HostSdmmcRegResp4,
    HostSdmmcRegDtimer,
    HostSdmmcRegDlen,
    HostSdmmcRegDctrl,
    HostSdmmcRegDcount,
    HostSdmmcRegSta,
    HostSdmmcRegIcr,
    HostSdmmcRegMask,
    HostSdmmcRegIdmaCtrl,
    HostSdmmcRegFifo,
    HostSdmmcRegCount,
};

// POWER
constexpr uint32_t SdmmcPowerPwrctrlMask = 3u << 0;
constexpr uint32_t SdmmcPowerOn = 3u << 0;
constexpr uint32_t SdmmcPowerCycle = 2u << 0;
// CLKCR
constexpr uint32_t SdmmcClkcrClkdivMask = 0x3FFu;
constexpr uint32_t SdmmcClkcrPwrsav = 1u << 12;
constexpr uint32_t SdmmcClkcrWidbusMask = 3u << 14;
constexpr uint32_t SdmmcClkcrWidbus4 = 1u << 14;
constexpr uint32_t SdmmcClkcrWidbus8 = 2u << 14;
constexpr uint32_t SdmmcClkcrNegedge = 1u << 16;
constexpr uint32_t SdmmcClkcrHwfcEn = 1u << 17;
constexpr uint32_t SdmmcClkcrDdr = 1u << 18;
constexpr uint32_t SdmmcClkcrBusspeed = 1u << 19;
// CMD
constexpr uint32_t SdmmcCmdIndexMask = 0x3Fu;
constexpr uint32_t SdmmcCmdCmdtrans = 1u << 6;
constexpr uint32_t SdmmcCmdCmdstop = 1u << 7;
constexpr uint32_t SdmmcCmdWaitrespMask = 3u << 8;
constexpr uint32_t SdmmcCmdWaitrespShort = 1u << 8;
constexpr uint32_t SdmmcCmdWaitrespShortNoCrc = 2u << 8;
constexpr uint32_t SdmmcCmdWaitrespLong = 3u << 8;
constexpr uint32_t SdmmcCmdCpsmen = 1u << 12;
// DCTRL
constexpr uint32_t SdmmcDctrlDten = 1u << 0;
constexpr uint32_t SdmmcDctrlDtdir = 1u << 1; // card to host
constexpr uint32_t SdmmcDctrlDtmodeMask = 3u << 2;
constexpr uint32_t SdmmcDctrlDblocksizeShift = 4;
constexpr uint32_t SdmmcDctrlDblocksizeMask = 0xFu << 4;
constexpr uint32_t SdmmcDctrlFiforst = 1u << 13;
// STA, ICR and MASK share the positions of the flags.
constexpr uint32_t SdmmcStaCcrcfail = 1u << 0;
constexpr uint32_t SdmmcStaDcrcfail = 1u << 1;
constexpr uint32_t SdmmcStaCtimeout = 1u << 2;
constexpr uint32_t SdmmcStaDtimeout = 1u << 3;
constexpr uint32_t SdmmcStaTxunderr = 1u << 4;
constexpr uint32_t SdmmcStaRxoverr = 1u << 5;
constexpr uint32_t SdmmcStaCmdrend = 1u << 6;
constexpr uint32_t SdmmcStaCmdsent = 1u << 7;
constexpr uint32_t SdmmcStaDataend = 1u << 8;
constexpr uint32_t SdmmcStaDhold = 1u << 9;
constexpr uint32_t SdmmcStaDbckend = 1u << 10;
constexpr uint32_t SdmmcStaDabort = 1u << 11;
constexpr uint32_t SdmmcStaDpsmact = 1u << 12;
constexpr uint32_t SdmmcStaCpsmact = 1u << 13;
constexpr uint32_t SdmmcStaTxfifohe = 1u << 14;
constexpr uint32_t SdmmcStaRxfifohf = 1u << 15;
constexpr uint32_t SdmmcStaTxfifof = 1u << 16;
constexpr uint32_t SdmmcStaRxfifof = 1u << 17;
constexpr uint32_t SdmmcStaTxfifoe = 1u << 18;
constexpr uint32_t SdmmcStaRxfifoe = 1u << 19;
constexpr uint32_t SdmmcStaBusyd0 = 1u << 20;
constexpr uint32_t SdmmcStaBusyd0end = 1u << 21;
constexpr uint32_t SdmmcStaIdmate = 1u << 27;
constexpr uint32_t SdmmcStaIdmabtc = 1u << 28;
// The flags ICR clears (everything but the live FIFO, path and busy bits).
constexpr uint32_t SdmmcStaticFlags = 0x1FE00FFFu;
constexpr uint32_t SdmmcStaticDataFlags = SdmmcStaDcrcfail | SdmmcStaDtimeout | SdmmcStaTxunderr | SdmmcStaRxoverr |
                                          SdmmcStaDataend | SdmmcStaDhold | SdmmcStaDbckend | SdmmcStaDabort |
                                          SdmmcStaIdmate | SdmmcStaIdmabtc;
constexpr uint32_t SdmmcStaticCmdFlags =
    SdmmcStaCcrcfail | SdmmcStaCtimeout | SdmmcStaCmdrend | SdmmcStaCmdsent | SdmmcStaBusyd0end;
// IDMACTRL
constexpr uint32_t SdmmcIdmaEn = 1u << 0;
constexpr uint32_t SdmmcIdmaBmode = 1u << 1;

// What a card answers to one command.
struct HostSdmmcResponse {
    bool answered = false;  // false: silence, the controller times out
    bool crc_ok = true;     // false for R3, whose CRC field is all ones
    bool long_form = false; // R2: 136 bits
    uint8_t index = 0x3F;   // the command index the response carries
    uint32_t words[4] = {}; // RESP1..RESP4: bits 127..96 .. 31..0 (short: words[0])
};

// The data phase's outcome, as the controller sees it on DAT0..3.
enum class HostSdmmcData : uint8_t {
    Ok,
    CrcError, // a block's CRC failed (read) or the card's CRC status said so (write)
    Timeout,  // the card sent nothing, or no CRC status (write)
};

// A card on the bus, at the command level. Its calls come on the thread that
// writes SDMMC1's registers, one at a time.
class HostSdmmcCard {
  public:
    virtual ~HostSdmmcCard() = default;
    // The card's supply (the board's, as the card sits in the slot): a card
    // powered off loses what it has not programmed; powered on, it starts in
    // Idle state. POWER only drives the bus lines.
    virtual void power(bool on) = 0;
    virtual HostSdmmcResponse command(uint8_t index, uint32_t argument) = 0;
    // The data phase of the last data command: the card sends `out.size()`
    // bytes (a block read, a register), or receives `in` (a block write).
    // `moved` is how many bytes crossed the bus before an error.
    virtual HostSdmmcData read_data(std::span<uint8_t> out, size_t& moved) = 0;
    virtual HostSdmmcData write_data(std::span<const uint8_t> in, size_t& moved) = 0;
};

// The card in the slot: nullptr leaves it empty (every command times out).
// Board, as its image loads; tests.
void host_sdmmc_attach(HostSdmmcCard* card);

// Register access for the firmware-facing half. One thread at a time
// drives the controller; the interrupt handler runs on it.
uint32_t host_sdmmc_read(HostSdmmcReg reg);
void host_sdmmc_write(HostSdmmcReg reg, uint32_t value);
// IDMABASE0: the memory the internal DMA moves data from or to.
void host_sdmmc_write_idma_base(void* base);

// Back to reset values, the card kept (tests).
void host_sdmmc_reset();
// What the controller was set to, for tests: the card clock in Hz from the
// kernel clock and CLKCR (0 while powered off).
uint32_t host_sdmmc_card_clock_hz(uint32_t kernel_clock_hz);
// Commands sent since reset with this index, or of all (-1). Tests.
uint32_t host_sdmmc_commands_sent(int index = -1);
