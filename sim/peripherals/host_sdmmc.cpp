// SDMMC1, host-facing half: the register file, the command path, the data
// path through the FIFO or the internal DMA, and the completion interrupt.
#include "peripherals/host_sdmmc.h"
#include "sim_log/sim_log.h"

#include "cmsis/cmsis_host.h"
#include "cmsis/cmsis_host_cpu.h"
#include "peripherals/host_interrupt.h"

#include <array>
#include <mutex>
#include <vector>

namespace {

// Writable bits of the registers the firmware sets.
constexpr uint32_t ClkcrMask = 0x003FF3FFu;
constexpr uint32_t CmdMask = 0x0001FFFFu;
constexpr uint32_t DctrlMask = 0x00003FFFu;
constexpr uint32_t DlenMask = 0x01FFFFFFu;
constexpr uint32_t MaskMask = 0x1FFFFFFFu;
constexpr uint32_t FifoHalf = 32;
constexpr uint32_t FifoFull = 64;

struct Controller {
    std::mutex mutex;
    std::array<uint32_t, HostSdmmcRegCount> regs{};
    uint8_t* idma_base = nullptr;
    HostSdmmcCard* card = nullptr;
    // Received data the FIFO still holds, and how much of it was read.
    std::vector<uint8_t> fifo;
    size_t fifo_read = 0;
    std::array<uint32_t, 64> commands{};
};

Controller controller;

bool powered(const Controller& c) {
    return (c.regs[HostSdmmcRegPower] & SdmmcPowerPwrctrlMask) == SdmmcPowerOn;
}

uint32_t status(const Controller& c) {
    uint32_t sta = c.regs[HostSdmmcRegSta];
    const size_t held = c.fifo.size() - c.fifo_read;
    if(held >= FifoHalf) sta |= SdmmcStaRxfifohf;
    if(held >= FifoFull) sta |= SdmmcStaRxfifof;
    if(held == 0) sta |= SdmmcStaRxfifoe | SdmmcStaTxfifoe;
    return sta;
}

// The data phase of a command that carries one (CMDTRANS).
void run_data_path(Controller& c) {
    const uint32_t dctrl = c.regs[HostSdmmcRegDctrl];
    const size_t length = c.regs[HostSdmmcRegDlen];
    const bool to_host = dctrl & SdmmcDctrlDtdir;
    const bool dma = c.regs[HostSdmmcRegIdmaCtrl] & SdmmcIdmaEn;
    size_t moved = 0;
    HostSdmmcData result = HostSdmmcData::Timeout;
    if(length == 0 || !c.card) {
        result = HostSdmmcData::Timeout;
    } else if(dma && !c.idma_base) {
        c.regs[HostSdmmcRegSta] |= SdmmcStaIdmate;
        return;
    } else if(to_host) {
        std::span<uint8_t> out;
        if(dma) {
            out = {c.idma_base, length};
        } else {
            c.fifo.assign(length, 0);
            c.fifo_read = 0;
            out = c.fifo;
        }
        result = c.card->read_data(out, moved);
        if(!dma) c.fifo.resize(moved);
    } else if(dma) {
        result = c.card->write_data({c.idma_base, length}, moved);
    } else {
        // Nothing fills the FIFO for a write: the card starves.
        c.regs[HostSdmmcRegSta] |= SdmmcStaTxunderr;
        return;
    }
    c.regs[HostSdmmcRegDcount] = uint32_t(length - moved);
    switch(result) {
    case HostSdmmcData::Ok:
        c.regs[HostSdmmcRegSta] |= SdmmcStaDataend | SdmmcStaDbckend;
        break;
    case HostSdmmcData::CrcError:
        c.regs[HostSdmmcRegSta] |= SdmmcStaDcrcfail;
        break;
    case HostSdmmcData::Timeout:
        c.regs[HostSdmmcRegSta] |= SdmmcStaDtimeout;
        break;
    }
}

void run_command(Controller& c, uint32_t cmd) {
    const uint8_t index = uint8_t(cmd & SdmmcCmdIndexMask);
    c.commands[index]++;
    const uint32_t wait = cmd & SdmmcCmdWaitrespMask;
    HostSdmmcResponse response;
    if(powered(c) && c.card) response = c.card->command(index, c.regs[HostSdmmcRegArg]);
    if(wait == 0) {
        c.regs[HostSdmmcRegSta] |= SdmmcStaCmdsent;
        return;
    }
    if(!response.answered) {
        c.regs[HostSdmmcRegSta] |= SdmmcStaCtimeout;
        return;
    }
    c.regs[HostSdmmcRegRespCmd] = response.index & SdmmcCmdIndexMask;
    c.regs[HostSdmmcRegResp1] = response.words[0];
    c.regs[HostSdmmcRegResp2] = response.long_form ? response.words[1] : 0;
    c.regs[HostSdmmcRegResp3] = response.long_form ? response.words[2] : 0;
    c.regs[HostSdmmcRegResp4] = response.long_form ? response.words[3] : 0;
    // A response read with the CRC check (short or long) fails it when the
    // card's CRC field is not a CRC; "no CRC" still reports the failure, the
    // driver chooses to ignore it.
    c.regs[HostSdmmcRegSta] |= response.crc_ok ? SdmmcStaCmdrend : SdmmcStaCcrcfail;
    if(cmd & SdmmcCmdCmdtrans) run_data_path(c);
}

// Whether the line may be raised here: an interrupt never runs inside
// another one or inside a critical section of the writer.
bool may_raise() {
    return cmsis_host_cpu_lock_depth() == 0 && __get_IPSR() == 0;
}

} // namespace

void host_sdmmc_attach(HostSdmmcCard* card) {
    const SimLogDeferred deferred;
    std::lock_guard lock(controller.mutex);
    // The board's supply feeds the card in the slot.
    if(controller.card) controller.card->power(false);
    controller.card = card;
    if(card) card->power(true);
}

uint32_t host_sdmmc_read(HostSdmmcReg reg) {
    Controller& c = controller;
    const SimLogDeferred deferred;
    std::lock_guard lock(c.mutex);
    switch(reg) {
    case HostSdmmcRegSta:
        return status(c);
    case HostSdmmcRegFifo: {
        uint32_t word = 0;
        for(unsigned i = 0; i < 4 && c.fifo_read < c.fifo.size(); i++)
            word |= uint32_t(c.fifo[c.fifo_read++]) << (8 * i);
        return word;
    }
    case HostSdmmcRegIcr:
        return 0;
    default:
        return reg < HostSdmmcRegCount ? c.regs[reg] : 0;
    }
}

void host_sdmmc_write(HostSdmmcReg reg, uint32_t value) {
    Controller& c = controller;
    bool raise = false;
    {
        const SimLogDeferred deferred;
        std::lock_guard lock(c.mutex);
        switch(reg) {
        case HostSdmmcRegPower:
            // The controller's drivers on the lines, not the card's supply.
            c.regs[reg] = value & SdmmcPowerPwrctrlMask;
            break;
        case HostSdmmcRegClkcr:
            c.regs[reg] = value & ClkcrMask;
            break;
        case HostSdmmcRegArg:
        case HostSdmmcRegDtimer:
            c.regs[reg] = value;
            break;
        case HostSdmmcRegDlen:
            c.regs[reg] = value & DlenMask;
            break;
        case HostSdmmcRegCmd:
            c.regs[reg] = value & CmdMask;
            if(value & SdmmcCmdCpsmen) run_command(c, value & CmdMask);
            // The state machine takes the command; CPSMEN does not stay set.
            c.regs[reg] &= ~SdmmcCmdCpsmen;
            break;
        case HostSdmmcRegDctrl:
            c.regs[reg] = value & DctrlMask & ~SdmmcDctrlFiforst;
            if(value & SdmmcDctrlFiforst) {
                c.fifo.clear();
                c.fifo_read = 0;
            }
            break;
        case HostSdmmcRegIcr:
            c.regs[HostSdmmcRegSta] &= ~(value & SdmmcStaticFlags);
            break;
        case HostSdmmcRegMask:
            c.regs[reg] = value & MaskMask;
            break;
        case HostSdmmcRegIdmaCtrl:
            c.regs[reg] = value & (SdmmcIdmaEn | SdmmcIdmaBmode);
            break;
        default:
            // Responses, the data counter, the status and the FIFO (writes
            // to it feed nothing here) are read-only.
            break;
        }
        raise = (c.regs[HostSdmmcRegSta] & c.regs[HostSdmmcRegMask]) != 0 && may_raise();
    }
    if(raise) host_interrupt_raise(RovaHalInterruptIdSdMmc1);
}

void host_sdmmc_write_idma_base(void* base) {
    const SimLogDeferred deferred;
    std::lock_guard lock(controller.mutex);
    controller.idma_base = static_cast<uint8_t*>(base);
}

void host_sdmmc_reset() {
    Controller& c = controller;
    const SimLogDeferred deferred;
    std::lock_guard lock(c.mutex);
    c.regs.fill(0);
    c.idma_base = nullptr;
    c.fifo.clear();
    c.fifo_read = 0;
    c.commands.fill(0);
}

uint32_t host_sdmmc_card_clock_hz(uint32_t kernel_clock_hz) {
    const SimLogDeferred deferred;
    std::lock_guard lock(controller.mutex);
    if(!powered(controller)) return 0;
    const uint32_t divider = controller.regs[HostSdmmcRegClkcr] & SdmmcClkcrClkdivMask;
    return divider == 0 ? kernel_clock_hz : kernel_clock_hz / (2 * divider);
}

uint32_t host_sdmmc_commands_sent(int index) {
    const SimLogDeferred deferred;
    std::lock_guard lock(controller.mutex);
    if(index >= 0) return index < 64 ? controller.commands[size_t(index)] : 0;
    uint32_t total = 0;
    for(uint32_t count : controller.commands)
        total += count;
    return total;
}
