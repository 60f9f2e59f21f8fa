// The storage-card host on SDMMC1: identification of an eMMC (then of an SD
// card), its bus and speed set-up, and block reads and writes by the
// controller's internal DMA with interrupt-driven completion.
#include "rova_hal/rova_hal_sdmmc.h"
#include "rova_hal_sdmmc_internal.h"

#include "peripherals/host_sdmmc.h"

#include "rova/core/check.h"
#include "rova/core/event_flag.h"
#include "rova/core/kernel.h"
#include "rova/core/log.h"
#include "rova_hal/rova_hal_bus.h"
#include "rova_hal/rova_hal_clock.h"
#include "rova_hal/rova_hal_gpio.h"
#include "rova_hal/rova_hal_interrupt.h"
#include "rova_hal/rova_hal_resources.h"
#include "timer/precise_timer.h"

#include <atomic>
#include <cstring>

// Brings up the memory card on SDMMC1 and moves 512-byte blocks to and from it. Call
// rova_hal_sdmmc_init first, then rova_hal_sdmmc_init_card, which fills the shared sdmmc record,
// then the block functions. Each transfer goes through transfer, which starts the DMA, waits for
// the bits that sdmmc_isr posts in dma_context and then polls the card until it is ready again.
// Inner steps return a word of error bits, 0 for success, which the public functions turn into a
// RovaHalSdError. Nothing here takes a lock, so set-up and transfers must not overlap.
#define TAG "RovaHalSDMMC"

namespace {

// PLL1's P output, the kernel clock the set-up selects.
constexpr uint32_t KernelClockHz = 160000000;
constexpr uint32_t BlockSize = 512;
// Must stay the base-2 logarithm of BlockSize (2^9 = 512): the controller gets the exponent, while
// lengths and buffer steps use the size.
constexpr uint32_t BlockSizeLog2 = 9;
// Counted in card bus clocks, so the time it stands for changes with the bus speed.
constexpr uint32_t DataTimeoutClocks = 5000000;
constexpr uint32_t StateTimeoutMs = 5000;
constexpr uint32_t PowerOnWaitMs = 135;
// A number of polls, not a time: how long it lasts depends on how fast the card answers each
// command.
constexpr uint32_t MaxTrials = 65535;
constexpr uint32_t IdentificationClockHz = 400000;

constexpr uint32_t MmcOcrArgument = 0xC0FF8000;
constexpr uint32_t SdOcrArgument = 0xC1100000;
constexpr uint32_t OcrReady = 1u << 31;
constexpr uint32_t OcrHighCapacity = 1u << 30;
// The host assigns an eMMC its relative address, whereas an SD card reports its own (see
// sd_init_card).
constexpr uint32_t MmcRca = 2;

// EXT_CSD bytes.
constexpr unsigned ExtCsdPowerClassDdr52 = 238;
// The first of four bytes, least significant first, holding the number of 512-byte sectors.
constexpr unsigned ExtCsdSecCount = 212;
constexpr unsigned ExtCsdPowerClass52 = 200;
constexpr unsigned ExtCsdPowerClass26 = 201;
constexpr unsigned ExtCsdDeviceType = 196;
constexpr unsigned ExtCsdPowerClass = 187;
constexpr uint8_t DeviceTypeHighSpeed = 1u << 1;
constexpr uint8_t DeviceTypeDdr = 1u << 2;

// CMD6 arguments: write byte `index` of EXT_CSD.
constexpr uint32_t SwitchBusWidth1 = 0x03B70000;
// The value to write sits in bits 15..8 and the byte's index in bits 23..16: 0xB7 is 183, the bus
// width byte, and it receives 1 here.
constexpr uint32_t SwitchBusWidth4 = 0x03B70100;
constexpr uint32_t SwitchBusWidth8 = 0x03B70200;
constexpr uint32_t SwitchBusWidth4Ddr = 0x03B70500;
constexpr uint32_t SwitchBusWidth8Ddr = 0x03B70600;
constexpr uint32_t SwitchHsTimingOn = 0x03B90100;
constexpr uint32_t SwitchHsTimingOff = 0x03B90000;
constexpr uint32_t SwitchPowerClass = 0x03BB0000;

// Power-class speeds.
constexpr uint32_t SpeedNormal = 1;
constexpr uint32_t SpeedHigh = 2;
constexpr uint32_t SpeedDdr = 4;

// Also used as bits of the error word, so sdmmc_isr copies them from the status register without a
// table.
constexpr uint32_t DataErrorFlags = SdmmcStaDcrcfail | SdmmcStaDtimeout | SdmmcStaTxunderr | SdmmcStaRxoverr;
constexpr uint32_t DataInterrupts = DataErrorFlags | SdmmcStaDataend;

// Completion bits.
constexpr uint32_t CompletionDone = 1;
constexpr uint32_t CompletionError = 2;
// DMA context states: odd while a transfer runs.
constexpr uint32_t StateMultiBlock = 3;
// Any new running state must be odd too, since the interrupt handler tests only bit 0 to tell a
// running transfer from an idle context, which is 0.
constexpr uint32_t StateSingleBlock = 5;
// This is 0xFFFFFFFE, which has the CompletionError bit set, so a caller must compare with it
// before testing single bits.
constexpr uint32_t CompletionTimeout = uint32_t(-2);

// The decoded CSD.
struct CardCSDInfo {
    uint8_t csd_structure;
    uint8_t sys_spec_version;
    uint8_t taac;
    uint8_t nsac;
    uint8_t max_bus_clk_frequency;
    uint16_t card_command_classes;
    // An exponent, as the card sends it: 9 stands for 2^9 = 512 bytes.
    uint8_t rd_block_len;
    bool part_block_read;
    bool wr_block_misalignment;
    bool rd_block_misalignment;
    bool dsr_implemented;
    // The raw size field, not a byte or block count. It is 22 bits wide for a high-capacity SD
    // card and 12 bits for the other kinds; capacity passes it on for conversion.
    uint32_t device_size;
    uint8_t device_size_mul;
    bool erase_block_enable;
    uint8_t erase_sector_size;
    uint8_t wr_protect_group_size;
    bool wr_protect_group_enable;
    uint8_t wr_speed_factor;
    uint8_t max_wr_block_length;
    bool write_block_partial;
    bool copy_flag;
    bool perm_wr_protect;
    bool temp_wr_protect;
    uint8_t file_format;
};

// The decoded SD status.
struct CardStatus {
    uint8_t data_bus_width;
    bool secured_mode;
    uint16_t card_type;
    uint32_t protected_area_size;
    uint8_t speed_class;
    uint8_t performance_move;
    uint8_t allocation_unit_size;
    uint16_t erase_size;
    uint8_t erase_timeout;
    uint8_t erase_offset;
    // A non-zero grade, or a non-zero UHS allocation unit below, makes sdmmc_init_sdcard class the
    // card as ultra high speed.
    uint8_t uhs_speed_grade;
    uint8_t uhs_allocation_unit_size;
    uint8_t video_speed_class;
};

// What is known about the one card. The set-up rewrites it step by step, so a failed set-up can
// leave it partly filled; card_alive tells whether the whole sequence succeeded.
struct SdMmc {
    CardCSDInfo csd;
    CardStatus status;
    RovaHalSdInfo info;
    uint32_t card_rca;
    // True only from a completed set-up until the next failed transfer or new set-up. Atomic
    // because it can be read while another thread is in a transfer.
    std::atomic<bool> card_alive;
    // The last EXT_CSD read from an eMMC. An SD card set-up does not refresh it, so its content
    // means something only for the MMC types.
    alignas(4) uint8_t ext_csd_reg[512];
    // Raw response words, the first holding bits 127..96; register_bits relies on that order.
    uint32_t cid[4];
    uint32_t csd_raw[4];
};

// Shared by the thread that starts a transfer and the interrupt handler that ends it. The thread
// sets it up while the data interrupts are masked.
struct SdMmcDmaContext {
    uint32_t* rx_buffer;
    uint32_t rx_size;
    const uint32_t* tx_buffer;
    uint32_t tx_size;
    volatile uint32_t state;
    // Collects error bits over one transfer. The handler fills it before it posts CompletionError,
    // so the waiting thread reads the final word.
    volatile uint32_t hal_error;
    // Null without an RTOS; completion bits then go to event_flags instead, and the waiter polls
    // them.
    RovaEventFlag* event;
    std::atomic<uint32_t> event_flags;
};

SdMmc sdmmc{};
SdMmcDmaContext dma_context{};
// Unaligned buffers go through here one block at a time.
alignas(4) uint8_t bounce_buffer[BlockSize];

// Bits `high`..`low` of a 128-bit register held as RESP1..RESP4.
uint32_t register_bits(const uint32_t (&words)[4], unsigned high, unsigned low) {
    // The loop counts from high + 1 and decrements after the test, so `low` may be 0 without the
    // unsigned counter wrapping. A field may cross words: bits 73..62 take ten bits from words[1]
    // and two from words[2]. Fields wider than 32 bits would lose their top bits.
    uint32_t value = 0;
    for(unsigned bit = high + 1; bit-- > low;)
        value = value << 1 | ((words[3 - bit / 32] >> (bit % 32)) & 1);
    return value;
}

// Bits of a register read from the data lines, most significant byte first.
uint32_t data_bits(const uint8_t* data, size_t size, unsigned high, unsigned low) {
    // Bit 0 is the lowest bit of the last byte. For bit 50 of the 8-byte SCR, 50 / 8 = 6 gives
    // data[1], and 50 % 8 = 2 gives its mask 0x04.
    uint32_t value = 0;
    for(unsigned bit = high + 1; bit-- > low;)
        value = value << 1 | ((data[size - 1 - bit / 8] >> (bit % 8)) & 1);
    return value;
}

// Addressed commands carry the card's address in the upper 16 bits, so address 2 becomes
// 0x00020000. Valid only once card_rca has been set during identification.
uint32_t rca_argument() {
    return sdmmc.card_rca << 16;
}

// These types are addressed by block number, the others by byte; start_transfer depends on it.
bool is_high_capacity(RovaHalSdType type) {
    return type == RovaHalSdTypeHCXC || type == RovaHalSdTypeMMCHighCapacity;
}

uint32_t clkcr() {
    return host_sdmmc_read(HostSdmmcRegClkcr);
}

// `value` must lie within `mask`, because bits outside it are or-ed in and never cleared. The read
// and the write are separate accesses, so the interrupt handler must not change this register.
void set_clkcr_bits(uint32_t mask, uint32_t value) {
    host_sdmmc_write(HostSdmmcRegClkcr, (clkcr() & ~mask) | value);
}

uint32_t bus_width_of(uint32_t widbus) {
    return widbus == SdmmcClkcrWidbus8 ? 8 : widbus == SdmmcClkcrWidbus4 ? 4 : 1;
}

// Needs csd_raw and also info.type, which the power-on step sets: the type decides where the size
// field lies.
void decode_csd() {
    const uint32_t(&r)[4] = sdmmc.csd_raw;
    CardCSDInfo& csd = sdmmc.csd;
    csd.csd_structure = uint8_t(register_bits(r, 127, 126));
    csd.sys_spec_version = uint8_t(register_bits(r, 125, 122));
    csd.taac = uint8_t(register_bits(r, 119, 112));
    csd.nsac = uint8_t(register_bits(r, 111, 104));
    csd.max_bus_clk_frequency = uint8_t(register_bits(r, 103, 96));
    csd.card_command_classes = uint16_t(register_bits(r, 95, 84));
    csd.rd_block_len = uint8_t(register_bits(r, 83, 80));
    csd.part_block_read = register_bits(r, 79, 79);
    csd.wr_block_misalignment = register_bits(r, 78, 78);
    csd.rd_block_misalignment = register_bits(r, 77, 77);
    csd.dsr_implemented = register_bits(r, 76, 76);
    // SD's CSD version 2.0 (high capacity) has a 22-bit size and no multiplier.
    const bool sd_v2 = sdmmc.info.type == RovaHalSdTypeHCXC;
    csd.device_size = sd_v2 ? register_bits(r, 69, 48) : register_bits(r, 73, 62);
    csd.device_size_mul = sd_v2 ? 0 : uint8_t(register_bits(r, 49, 47));
    csd.erase_block_enable = register_bits(r, 46, 46);
    csd.erase_sector_size = uint8_t(register_bits(r, 45, 39));
    csd.wr_protect_group_size = uint8_t(register_bits(r, 38, 32));
    csd.wr_protect_group_enable = register_bits(r, 31, 31);
    csd.wr_speed_factor = uint8_t(register_bits(r, 28, 26));
    csd.max_wr_block_length = uint8_t(register_bits(r, 25, 22));
    csd.write_block_partial = register_bits(r, 21, 21);
    csd.copy_flag = register_bits(r, 14, 14);
    csd.perm_wr_protect = register_bits(r, 13, 13);
    csd.temp_wr_protect = register_bits(r, 12, 12);
    csd.file_format = uint8_t(register_bits(r, 11, 10));
}

void decode_cid() {
    const uint32_t(&r)[4] = sdmmc.cid;
    RovaHalSdInfo& info = sdmmc.info;
    info.manufacturer_id = uint8_t(register_bits(r, 127, 120));
    info.oem_id[0] = char(register_bits(r, 119, 112));
    info.oem_id[1] = char(register_bits(r, 111, 104));
    info.oem_id[2] = 0;
    // Five characters of eight bits, going down from bit 103: i = 0 reads 103..96 and i = 4 reads
    // 71..64. The terminator follows in element 5.
    for(unsigned i = 0; i < 5; i++)
        info.product_name[i] = char(register_bits(r, 103 - 8 * i, 96 - 8 * i));
    info.product_name[5] = 0;
    info.product_revision_major = uint8_t(register_bits(r, 63, 60));
    info.product_revision_minor = uint8_t(register_bits(r, 59, 56));
    info.product_serial_number = register_bits(r, 55, 24);
    info.manufacturing_year = uint16_t(register_bits(r, 19, 12) + 2000);
    info.manufacturing_month = uint8_t(register_bits(r, 11, 8));
}

// Bit 511 is the top bit of the first byte received, so the bus width in bits 511..510 comes from
// the two highest bits of raw[0].
void decode_sd_status(const uint8_t (&raw)[64]) {
    CardStatus& s = sdmmc.status;
    s.data_bus_width = uint8_t(data_bits(raw, 64, 511, 510));
    s.secured_mode = data_bits(raw, 64, 509, 509);
    s.card_type = uint16_t(data_bits(raw, 64, 495, 480));
    s.protected_area_size = data_bits(raw, 64, 479, 448);
    s.speed_class = uint8_t(data_bits(raw, 64, 447, 440));
    s.performance_move = uint8_t(data_bits(raw, 64, 439, 432));
    s.allocation_unit_size = uint8_t(data_bits(raw, 64, 431, 428));
    s.erase_size = uint16_t(data_bits(raw, 64, 423, 408));
    s.erase_timeout = uint8_t(data_bits(raw, 64, 407, 402));
    s.erase_offset = uint8_t(data_bits(raw, 64, 401, 400));
    s.uhs_speed_grade = uint8_t(data_bits(raw, 64, 399, 396));
    s.uhs_allocation_unit_size = uint8_t(data_bits(raw, 64, 395, 392));
    s.video_speed_class = uint8_t(data_bits(raw, 64, 391, 384));
}

// Gathers the size inputs of both card kinds and lets the type select among them. SEC_COUNT bytes
// 00 00 E9 00 give 0x00E90000, or 15269888 sectors. An eMMC needs its EXT_CSD and CSD read
// beforehand. The result is the bound that transfer checks addresses against.
void capacity() {
    RovaHalSdInfo& info = sdmmc.info;
    uint32_t sec_count = 0;
    for(unsigned i = 0; i < 4; i++)
        sec_count |= uint32_t(sdmmc.ext_csd_reg[ExtCsdSecCount + i]) << (8 * i);
    info.logical_block_count = rova_hal_sdmmc_block_count(
        {info.type, sdmmc.csd.device_size, sdmmc.csd.device_size_mul, sdmmc.csd.rd_block_len, sec_count});
    info.logical_block_size = BlockSize;
}

// Low-speed set-up, both card kinds: 400 kHz on one data line, then the 74
// clocks a card needs after power-up.
void low_speed_setup() {
    // A card set up again after a failure starts at single data rate and
    // default timing, whatever the last set-up left.
    set_clkcr_bits(SdmmcClkcrDdr | SdmmcClkcrBusspeed, 0);
    // The divider is 160000000 / 800000 = 200, as the controller divides by twice the field. Bus
    // width 0 is the single data line, the only one a card uses before it is told otherwise.
    SDMMC_Init({.negedge = false,
                .power_save = false,
                .bus_width = 0,
                .flow_control = true,
                .clock_div = KernelClockHz / (2 * IdentificationClockHz)});
    SDMMC_PowerState_ON();
    // 74 clocks at 400 kHz are 74000000 / 400000 = 185 microseconds, and they must pass after the
    // clock starts and before the first command.
    rova_delay_us(74000000 / IdentificationClockHz);
}

// A register the card sends on the data lines (EXT_CSD, SD status, SCR),
// read through the FIFO. `logged` names the SCR's read, which logs its data
// errors.
uint32_t read_register(uint32_t (*command)(uint32_t), uint32_t argument, uint8_t* out, uint32_t size,
                       uint32_t block_size_log2, bool logged) {
    // The data path is stopped, then configured, and only then is the command marked as one that
    // starts a data transfer. The order matters because the card may begin sending right after its
    // response.
    host_sdmmc_write(HostSdmmcRegDctrl, 0);
    SDMMC_ConfigData(
        {.timeout = DataTimeoutClocks, .length = size, .block_size_log2 = block_size_log2, .to_host = true});
    host_sdmmc_write(HostSdmmcRegCmd, host_sdmmc_read(HostSdmmcRegCmd) | SdmmcCmdCmdtrans);
    uint32_t error = command(argument);
    if(error) {
        // The mark must not stay in the command register, or the next plain command would count as
        // a data command too.
        host_sdmmc_write(HostSdmmcRegCmd, 0);
        host_sdmmc_write(HostSdmmcRegIcr, SdmmcStaticFlags);
        return error;
    }
    uint32_t taken = 0;
    const PreciseTimer timer = precise_timer_create(StateTimeoutMs * 1000);
    uint32_t sta = host_sdmmc_read(HostSdmmcRegSta);
    while(!(sta & (SdmmcStaRxoverr | SdmmcStaDcrcfail | SdmmcStaDtimeout | SdmmcStaDataend))) {
        // Half full means at least eight words are waiting, so eight can be read without testing
        // the status each time. The `taken < size` tests keep the copy inside `out`. The SCR's 8
        // bytes never fill half the FIFO, so they are picked up by the loop after the end of data.
        if((sta & SdmmcStaRxfifohf) && taken < size) {
            for(unsigned i = 0; i < 8 && taken < size; i++, taken += 4) {
                const uint32_t word = SDMMC_ReadFIFO();
                memcpy(out + taken, &word, std::min<uint32_t>(4, size - taken));
            }
        }
        if(precise_timer_is_expired(timer)) {
            if(logged) ROVA_LOG_E(TAG, "SDMMC_ReadFIFO failed with timeout");
            host_sdmmc_write(HostSdmmcRegCmd, 0);
            host_sdmmc_write(HostSdmmcRegIcr, SdmmcStaticFlags);
            return sd_error_bit(RovaHalSdErrorTimeout);
        }
        sta = host_sdmmc_read(HostSdmmcRegSta);
    }
    host_sdmmc_write(HostSdmmcRegCmd, 0);
    // More than one flag may be set; the timeout is reported before a CRC failure, and that before
    // an overrun.
    if(sta & SdmmcStaDtimeout) {
        if(logged) ROVA_LOG_E(TAG, "SDTIMEOUT");
        error = SdErrorBitDataTimeout;
    } else if(sta & SdmmcStaDcrcfail) {
        if(logged) ROVA_LOG_E(TAG, "SDCRCFAIL");
        error = SdErrorBitDataCrcFail;
    } else if(sta & SdmmcStaRxoverr) {
        if(logged) ROVA_LOG_E(TAG, "SDRXOVERR");
        error = SdErrorBitRxOverrun;
    }
    // What the FIFO still holds after the end of the data.
    while(!error && taken < size && !(host_sdmmc_read(HostSdmmcRegSta) & SdmmcStaRxfifoe)) {
        const uint32_t word = SDMMC_ReadFIFO();
        memcpy(out + taken, &word, std::min<uint32_t>(4, size - taken));
        taken += 4;
    }
    // Empties the FIFO and clears the flags on success and on data errors alike, so the next
    // transfer does not start with leftovers.
    host_sdmmc_write(HostSdmmcRegDctrl, SdmmcDctrlFiforst);
    host_sdmmc_write(HostSdmmcRegIcr, SdmmcStaticFlags);
    // The controller signalled the end but fewer bytes than asked for arrived. Reported as a data
    // timeout, so success means that `out` is filled completely.
    if(!error && taken < size) error = SdErrorBitDataTimeout;
    return error;
}

// Overwrites the cached copy as bytes arrive, so after an error the copy may mix old and new
// content. The card must be selected.
uint32_t read_ext_csd() {
    return read_register(SDMMC_CmdSendEXTCSD, 0, sdmmc.ext_csd_reg, sizeof(sdmmc.ext_csd_reg), BlockSizeLog2, false);
}

// CMD13 until Transfer state, for at most `timeout_ms`.
uint32_t wait_for_transfer_state(uint32_t timeout_ms) {
    // Asks at least once, and checks the time only after an answer that shows another state, so a
    // card that is ready succeeds even with a timeout of 0. The loop does not yield the processor.
    const PreciseTimer timer = precise_timer_create(timeout_ms * 1000);
    while(true) {
        const uint32_t error = SDMMC_CmdSendStatus(rca_argument());
        if(error) {
            ROVA_LOG_E(TAG, "SDMMC_CmdSendStatus failed with error 0x%08lx", (unsigned long)error);
            ROVA_LOG_E(TAG, "sdmmc_send_status failed with error 0x%08x", unsigned(error));
            return error;
        }
        if(sd_r1_state(SDMMC_GetResponse(1)) == SdCardStateTransfer) return 0;
        if(precise_timer_is_expired(timer)) {
            ROVA_LOG_E(TAG, "sdmmc_get_card_state failed");
            return sd_error_bit(RovaHalSdErrorTimeout);
        }
    }
}

// After a CMD6 switch: CMD13 until the card is ready for data again.
uint32_t wait_switch_done(RovaHalSdError switch_error) {
    // The card can accept a switch command and still refuse the change, which shows only in its
    // later status. That is why the switch error bit is judged once the card is ready. The caller
    // names the error this refusal is reported as.
    for(uint32_t count = 0;; count++) {
        if(count == MaxTrials) return sd_error_bit(RovaHalSdErrorTimeout);
        const uint32_t error = SDMMC_CmdSendStatus(rca_argument());
        if(error) return error;
        const uint32_t status = SDMMC_GetResponse(1);
        if(status & SdR1ReadyForData) return status & SdR1SwitchError ? sd_error_bit(switch_error) : 0;
    }
}

// Moves the card to the power class that its EXT_CSD lists for a width and speed, before either is
// raised. A single data line needs no change.
uint32_t mmc_update_power_class(uint32_t width, uint32_t speed) {
    if(width != 4 && width != 8) return 0;
    const unsigned index = speed == SpeedDdr    ? ExtCsdPowerClassDdr52
                           : speed == SpeedHigh ? ExtCsdPowerClass52
                                                : ExtCsdPowerClass26;
    uint8_t wanted = sdmmc.ext_csd_reg[index];
    // One byte holds two classes, the upper half for 8 lines and the lower half for 4. From 0x53
    // an 8-bit bus gets class 5 and a 4-bit bus class 3, sent as 0x03BB0300.
    wanted = width == 8 ? uint8_t(wanted >> 4) : uint8_t(wanted & 0x0F);
    if((sdmmc.ext_csd_reg[ExtCsdPowerClass] & 0x0F) == wanted) return 0;
    uint32_t error = SDMMC_CmdSwitch(SwitchPowerClass | uint32_t(wanted) << 8);
    if(!error) {
        for(uint32_t count = 0;; count++) {
            if(count == MaxTrials) {
                error = sd_error_bit(RovaHalSdErrorTimeout);
                break;
            }
            error = SDMMC_CmdSendStatus(rca_argument());
            if(error || (SDMMC_GetResponse(1) & SdR1ReadyForData)) break;
        }
    }
    // What the card holds now, whether the switch took or not.
    const uint32_t read_error = read_ext_csd();
    // The switch's own error takes precedence. The fresh read also keeps the comparison above
    // correct on the next call.
    return error ? error : read_error;
}

// Double data rate is tested first because mmc_config_speed_bus_mode enables it on top of high
// speed, leaving both bits set.
uint32_t current_speed() {
    const uint32_t value = clkcr();
    return value & SdmmcClkcrDdr ? SpeedDdr : value & SdmmcClkcrBusspeed ? SpeedHigh : SpeedNormal;
}

// Power class first, then the card's width, and the controller's width last. Status polls in
// between use the command line, so they work while the two sides differ on data width.
uint32_t mmc_wide_bus_operation(uint32_t width) {
    uint32_t argument = 0;
    uint32_t widbus = 0;
    switch(width) {
    case 1:
        argument = SwitchBusWidth1;
        break;
    case 4:
        argument = SwitchBusWidth4;
        widbus = SdmmcClkcrWidbus4;
        break;
    case 8:
        argument = SwitchBusWidth8;
        widbus = SdmmcClkcrWidbus8;
        break;
    default:
        return sd_error_bit(RovaHalSdErrorParam);
    }
    uint32_t error = mmc_update_power_class(width, current_speed());
    if(error) return error;
    error = SDMMC_CmdSwitch(argument);
    if(error) return error;
    error = wait_switch_done(RovaHalSdErrorGeneralUnknownErr);
    if(error) return error;
    set_clkcr_bits(SdmmcClkcrWidbusMask, widbus);
    return 0;
}

uint32_t mmc_high_speed(bool on) {
    const uint32_t width = bus_width_of(clkcr() & SdmmcClkcrWidbusMask);
    if(on) {
        uint32_t error = mmc_update_power_class(width, SpeedHigh);
        if(error) return error;
        error = SDMMC_CmdSwitch(SwitchHsTimingOn);
        if(error) return error;
        error = wait_switch_done(RovaHalSdErrorUnsupportedFeature);
        if(error) return error;
        // 160000000 / 104000000 + 1 = 2, and the bus runs at 160 MHz / (2 x 2) = 40 MHz, below the
        // 52 MHz limit of high-speed timing. The + 1 makes up for the integer division rounding
        // down.
        const uint32_t divider = KernelClockHz <= 52000000 ? 0 : KernelClockHz / 104000000 + 1;
        SDMMC_Init({.negedge = false,
                    .power_save = true,
                    .bus_width = clkcr() & SdmmcClkcrWidbusMask,
                    .flow_control = true,
                    .clock_div = divider});
        set_clkcr_bits(SdmmcClkcrBusspeed, SdmmcClkcrBusspeed);
        return 0;
    }
    uint32_t error = SDMMC_CmdSwitch(SwitchHsTimingOff);
    if(error) return error;
    error = wait_switch_done(RovaHalSdErrorUnsupportedFeature);
    if(error) return error;
    SDMMC_Init({.negedge = false,
                .power_save = false,
                .bus_width = clkcr() & SdmmcClkcrWidbusMask,
                .flow_control = true,
                .clock_div = KernelClockHz / (2 * IdentificationClockHz)});
    set_clkcr_bits(SdmmcClkcrBusspeed, 0);
    return 0;
}

// Requires high-speed timing to be on already and a width of 4 or 8; any width other than 8 is
// sent as 4. The controller turns to double data rate only after the card has confirmed the
// switch.
uint32_t mmc_ddr(uint32_t width) {
    uint32_t error = mmc_update_power_class(width, SpeedDdr);
    if(error) return error;
    error = SDMMC_CmdSwitch(width == 8 ? SwitchBusWidth8Ddr : SwitchBusWidth4Ddr);
    if(error) return error;
    error = wait_switch_done(RovaHalSdErrorUnsupportedFeature);
    if(error) return error;
    set_clkcr_bits(SdmmcClkcrDdr, SdmmcClkcrDdr);
    return 0;
}

uint32_t mmc_config_speed_bus_mode() {
    const uint8_t device_type = sdmmc.ext_csd_reg[ExtCsdDeviceType];
    const uint32_t width = bus_width_of(clkcr() & SdmmcClkcrWidbusMask);
    uint32_t error = 0;
    if((width == 4 || width == 8) && (device_type & DeviceTypeDdr)) {
        error = mmc_high_speed(true);
        // Double data rate needs a divided kernel clock, so a divider of 0 leaves the card at high
        // speed with single data rate. With the 160 MHz kernel clock the divider is 2 and the
        // switch goes ahead.
        if(!error && (clkcr() & SdmmcClkcrClkdivMask) != 0) error = mmc_ddr(width);
    } else if(device_type & DeviceTypeHighSpeed) {
        error = mmc_high_speed(true);
    }
    // No block may be moved until the card is back in Transfer state, and info.speed is recorded
    // only after that. It is read back from the controller, so double data rate counts as high
    // speed too.
    if(!error) error = wait_for_transfer_state(StateTimeoutMs);
    if(!error) sdmmc.info.speed = (clkcr() & SdmmcClkcrBusspeed) ? RovaHalSdSpeedHigh : RovaHalSdSpeedNormal;
    return error;
}

uint32_t mmc_power_on() {
    low_speed_setup();
    uint32_t error = SDMMC_CmdGoIdleState();
    if(error) return error;
    uint32_t ocr = 0;
    // The card answers busy with the ready bit clear while it powers up, so the command is
    // repeated with the same argument. An SD card does not answer this command, which ends the
    // eMMC attempt.
    for(uint32_t count = 0; !(ocr & OcrReady); count++) {
        if(count == MaxTrials) return sd_error_bit(RovaHalSdErrorInvalidVoltRange);
        error = SDMMC_CmdOpCondition(MmcOcrArgument);
        if(error) return error;
        ocr = SDMMC_GetResponse(1);
    }
    // The top byte holds the ready bit and the sector-addressing bit: 0xC0 means both, 0x80 means
    // ready with byte addressing.
    if((ocr >> 24) == 0xC0) {
        ROVA_LOG_D(TAG, "Found high capacity MMC");
        sdmmc.info.type = RovaHalSdTypeMMCHighCapacity;
    } else {
        ROVA_LOG_D(TAG, "Found low capacity MMC");
        sdmmc.info.type = RovaHalSdTypeMMCLowCapacity;
    }
    return 0;
}

// The order follows the card's states: CID, then address, then CSD while the card is not yet
// selected, then selection, and only then EXT_CSD, which travels on the data lines. Decoding waits
// until everything has been read, as capacity needs both registers.
uint32_t mmc_init_card() {
    if(SDMMC_GetPowerState() == 0) return sd_error_bit(RovaHalSdErrorRequestNotApplicable);
    uint32_t error = SDMMC_CmdSendCID();
    if(error) return error;
    for(unsigned i = 0; i < 4; i++)
        sdmmc.cid[i] = SDMMC_GetResponse(i + 1);
    error = SDMMC_CmdSetRelAddMmc(MmcRca);
    if(error) return error;
    sdmmc.card_rca = MmcRca;
    error = SDMMC_CmdSendCSD(rca_argument());
    if(error) return error;
    for(unsigned i = 0; i < 4; i++)
        sdmmc.csd_raw[i] = SDMMC_GetResponse(i + 1);
    error = SDMMC_CmdSelDesel(rca_argument());
    if(error) return error;
    error = SDMMC_CmdSendStatus(rca_argument());
    if(error) return error;
    error = read_ext_csd();
    if(error) return error;
    decode_csd();
    decode_cid();
    capacity();
    return SDMMC_CmdSendStatus(rca_argument());
}

uint32_t sdmmc_init_mmc() {
    // Clears what an earlier card or attempt left, so the type found by the power-on step is the
    // only one later steps can see.
    sdmmc.info = RovaHalSdInfo{};
    uint32_t error = mmc_power_on();
    if(error) {
        ROVA_LOG_E(TAG, "sdmmc_mmc_power_on failed with error 0x%08x", unsigned(error));
        ROVA_LOG_E(TAG, "sdmmc_init_mmc failed");
        return error;
    }
    error = mmc_init_card();
    if(error) {
        ROVA_LOG_E(TAG, "sdmmc_mmc_init_card failed with error 0x%08x", unsigned(error));
        ROVA_LOG_E(TAG, "sdmmc_init_mmc failed");
        return error;
    }
    error = SDMMC_CmdBlockLength(BlockSize);
    if(error) {
        ROVA_LOG_E(TAG, "SDMMC_CmdBlockLength failed with error 0x%08x", unsigned(error));
        ROVA_LOG_E(TAG, "sdmmc_init_mmc failed");
        return error;
    }
    // Must precede the speed set-up, which takes the width from the controller and offers double
    // data rate only on 4 or 8 lines.
    error = mmc_wide_bus_operation(4);
    if(error) {
        ROVA_LOG_E(TAG, "sdmmc_mmc_wide_bus_mode failed");
        return error;
    }
    error = mmc_config_speed_bus_mode();
    if(error) {
        ROVA_LOG_E(TAG, "sdmmc_mmc_config_speed_bus_mode failed");
        return error;
    }
    return 0;
}

uint32_t sd_power_on() {
    low_speed_setup();
    uint32_t error = SDMMC_CmdGoIdleState();
    if(error) return error;
    error = SDMMC_CmdOperCond();
    // Cards older than version 2.00 do not know CMD8 and stay silent, so a missing response here
    // is an answer, not a failure. The card is reset again before going on. Other errors end the
    // attempt.
    if(error == SdErrorBitCmdRspTimeout) {
        ROVA_LOG_D(TAG, "No response to CMD8, assume SD card v1.x");
        sdmmc.info.version = RovaHalSdVersion1;
        error = SDMMC_CmdGoIdleState();
        if(error) return error;
    } else if(error) {
        ROVA_LOG_E(TAG, "Error sending CMD8");
        return error;
    } else {
        ROVA_LOG_D(TAG, "Response to CMD8, assume SD card v2.x");
        sdmmc.info.version = RovaHalSdVersion2;
        if(SDMMC_CmdAppCommand(0)) return sd_error_bit(RovaHalSdErrorUnsupportedFeature);
    }
    uint32_t ocr = 0;
    for(uint32_t count = 0; !(ocr & OcrReady); count++) {
        if(count == MaxTrials) return sd_error_bit(RovaHalSdErrorInvalidVoltRange);
        // Each application command needs its own CMD55 prefix, so both are sent on every round.
        // The address is 0 because the card has none yet.
        error = SDMMC_CmdAppCommand(0);
        if(error) return error;
        if(SDMMC_CmdAppOperCommand(SdOcrArgument)) return sd_error_bit(RovaHalSdErrorUnsupportedFeature);
        ocr = SDMMC_GetResponse(1);
    }
    sdmmc.info.type = ocr & OcrHighCapacity ? RovaHalSdTypeHCXC : RovaHalSdTypeSC;
    return 0;
}

uint32_t sd_init_card() {
    if(SDMMC_GetPowerState() == 0) return sd_error_bit(RovaHalSdErrorRequestNotApplicable);
    uint32_t error = SDMMC_CmdSendCID();
    if(error) return error;
    for(unsigned i = 0; i < 4; i++)
        sdmmc.cid[i] = SDMMC_GetResponse(i + 1);
    uint16_t rca = 0;
    const PreciseTimer timer = precise_timer_create(StateTimeoutMs * 1000);
    // The card proposes its own address. 0 is reserved for deselecting cards, so another is
    // requested until a usable one arrives or 5 seconds have passed.
    while(rca == 0) {
        if(precise_timer_is_expired(timer)) return sd_error_bit(RovaHalSdErrorTimeout);
        error = SDMMC_CmdSetRelAdd(&rca);
        if(error) return error;
    }
    sdmmc.card_rca = rca;
    error = SDMMC_CmdSendCSD(rca_argument());
    if(error) return error;
    for(unsigned i = 0; i < 4; i++)
        sdmmc.csd_raw[i] = SDMMC_GetResponse(i + 1);
    decode_csd();
    decode_cid();
    capacity();
    // Selecting the card comes last, because the CSD can be requested only while it is deselected.
    return SDMMC_CmdSelDesel(rca_argument());
}

uint32_t sd_get_card_status() {
    // Looks at the response of the previous command, so that must have been one that returns the
    // card status, such as the block length command just before the call in sdmmc_init_sdcard.
    if(SDMMC_GetResponse(1) & SdR1CardLocked) return sd_error_bit(RovaHalSdErrorLockUnlockFailed);
    uint32_t error = SDMMC_CmdBlockLength(64);
    if(error) return error;
    error = SDMMC_CmdAppCommand(rca_argument());
    if(error) return error;
    alignas(4) uint8_t raw[64] = {};
    // The status command takes no argument, so the lambda adapts it to the signature read_register
    // expects. The exponent 6 matches the 64 bytes, a single block.
    error = read_register([](uint32_t) { return SDMMC_CmdStatusRegister(); }, 0, raw, sizeof(raw), 6, false);
    if(error) return error;
    decode_sd_status(raw);
    // The 64-byte length was only for this register; the 512-byte one must be back before blocks
    // are read or written.
    return SDMMC_CmdBlockLength(BlockSize);
}

// Leaves the card at a block length of 8 bytes; sd_config_wide_bus_operation restores 512 whether
// this succeeds or not.
uint32_t sd_wide_bus_enable() {
    uint32_t error = SDMMC_CmdBlockLength(8);
    if(error) return error;
    error = SDMMC_CmdAppCommand(rca_argument());
    if(error) return error;
    alignas(4) uint8_t scr[8] = {};
    error = read_register([](uint32_t) { return SDMMC_CmdSendSCR(); }, 0, scr, sizeof(scr), 3, true);
    if(error) return error;
    // SD_BUS_WIDTHS, bits 51..48: bit 50 is the 4-bit bus.
    if(!data_bits(scr, sizeof(scr), 50, 50)) return sd_error_bit(RovaHalSdErrorRequestNotApplicable);
    error = SDMMC_CmdAppCommand(rca_argument());
    if(error) return error;
    // The argument 2 selects the 4-bit bus. The controller's side is changed afterwards by the
    // caller.
    return SDMMC_CmdBusWidth(2);
}

uint32_t sd_config_wide_bus_operation() {
    if(SDMMC_GetResponse(1) & SdR1CardLocked) {
        ROVA_LOG_E(TAG, "SD Card unlock failed");
        return sd_error_bit(RovaHalSdErrorLockUnlockFailed);
    }
    const uint32_t error = sd_wide_bus_enable();
    if(error) ROVA_LOG_E(TAG, "sdmmc_wide_bus_enable failed with error 0x%08x", unsigned(error));
    uint32_t divider = 0;
    if(KernelClockHz >= 50000000) {
        switch(sdmmc.info.speed) {
        case RovaHalSdSpeedUltraHigh:
            divider = 0;
            break;
        case RovaHalSdSpeedHigh:
            divider = KernelClockHz / 100000000;
            break;
        default:
            divider = KernelClockHz / 50000000;
            break;
        }
    }
    SDMMC_Init({.negedge = false,
                .power_save = true,
                .bus_width = SdmmcClkcrWidbus4,
                .flow_control = true,
                .clock_div = divider});
    // Runs even if the wide bus was refused, so the card gets its normal block length back; the
    // earlier error is still returned at the end.
    const uint32_t length_error = SDMMC_CmdBlockLength(BlockSize);
    if(length_error) {
        ROVA_LOG_E(TAG, "SDMMC_CmdBlockLength failed with error 0x%08lx", (unsigned long)length_error);
        return length_error;
    }
    return error;
}

uint32_t sdmmc_init_sdcard() {
    sdmmc.info = RovaHalSdInfo{};
    uint32_t error = sd_power_on();
    if(error) {
        ROVA_LOG_E(TAG, "sdmmc_power_on failed with error 0x%08x", unsigned(error));
        ROVA_LOG_E(TAG, "sdmmc_init_card failed");
        return error;
    }
    error = sd_init_card();
    if(error) {
        ROVA_LOG_E(TAG, "sdmmc_init_card failed with error 0x%08x", unsigned(error));
        ROVA_LOG_E(TAG, "sdmmc_init_card failed");
        return error;
    }
    error = SDMMC_CmdBlockLength(BlockSize);
    if(error) {
        ROVA_LOG_E(TAG, "SDMMC_CmdBlockLength failed with error 0x%08lx", (unsigned long)error);
        ROVA_LOG_E(TAG, "sdmmc_init_card failed");
        return error;
    }
    error = sd_get_card_status();
    if(error) {
        ROVA_LOG_E(TAG, "sd_mmc_get_card_status failed");
        return error;
    }
    // Must come after the SD status has been decoded and before sd_config_wide_bus_operation,
    // which picks the clock divider from info.speed. A standard-capacity card is held at normal
    // speed whatever its status says.
    if(sdmmc.info.type == RovaHalSdTypeSC)
        sdmmc.info.speed = RovaHalSdSpeedNormal;
    else if(sdmmc.status.uhs_speed_grade != 0 || sdmmc.status.uhs_allocation_unit_size != 0)
        sdmmc.info.speed = RovaHalSdSpeedUltraHigh;
    else
        sdmmc.info.speed = RovaHalSdSpeedHigh;
    error = sd_config_wide_bus_operation();
    if(error) {
        ROVA_LOG_E(TAG, "sdmmc_config_wide_bus_operation failed");
        return error;
    }
    error = wait_for_transfer_state(StateTimeoutMs);
    if(error) {
        ROVA_LOG_E(TAG, "sdmmc_wait_for_transfer_state failed");
        return error;
    }
    return 0;
}

// Also masks the DMA's buffer interrupt, which start_transfer never enables.
void mask_data_interrupts() {
    host_sdmmc_write(HostSdmmcRegMask, host_sdmmc_read(HostSdmmcRegMask) & ~(DataInterrupts | SdmmcStaIdmabtc));
}

// Called from the interrupt handler. Bits are or-ed in, so Done and Error can both be pending;
// transfer tests Error first.
void complete(SdMmcDmaContext& context, uint32_t bits) {
    if(context.event)
        rova_event_flag_set(context.event, bits);
    else
        context.event_flags.fetch_or(bits);
}

void sdmmc_isr(void* arg) {
    SdMmcDmaContext& context = *static_cast<SdMmcDmaContext*>(arg);
    const uint32_t sta = host_sdmmc_read(HostSdmmcRegSta);
    if(sta & SdmmcStaDataend) {
        host_sdmmc_write(HostSdmmcRegIcr, SdmmcStaDataend);
        // An end of data with no transfer running is only acknowledged.
        if(context.state & 1) {
            host_sdmmc_write(HostSdmmcRegDctrl, 0);
            host_sdmmc_write(HostSdmmcRegCmd, 0);
            host_sdmmc_write(HostSdmmcRegIdmaCtrl, 0);
            // A multi-block transfer is open-ended for the card until it gets the stop command; a
            // single block ends by itself. If the stop fails, Error is posted besides Done, so the
            // transfer counts as failed.
            if(context.state == StateMultiBlock) {
                const uint32_t error = SDMMC_CmdStopTransfer();
                if(error) {
                    context.hal_error = context.hal_error | error;
                    complete(context, CompletionError);
                }
            }
            host_sdmmc_write(HostSdmmcRegIcr, SdmmcStaticDataFlags);
            context.state = 0;
            complete(context, CompletionDone);
        }
    } else if(sta & DataErrorFlags) {
        // The status bits of the data errors are their bits in the error word.
        context.hal_error = context.hal_error | (sta & DataErrorFlags);
        // The flags are cleared and the FIFO emptied before the stop command, which brings the
        // card out of the transfer. The stop bit in the command register is set only around that
        // command, and the abort flag it raises is cleared after it.
        host_sdmmc_write(HostSdmmcRegIcr, SdmmcStaticFlags);
        host_sdmmc_write(HostSdmmcRegDctrl, host_sdmmc_read(HostSdmmcRegDctrl) | SdmmcDctrlFiforst);
        host_sdmmc_write(HostSdmmcRegCmd, host_sdmmc_read(HostSdmmcRegCmd) | SdmmcCmdCmdstop);
        context.hal_error = context.hal_error | SDMMC_CmdStopTransfer();
        host_sdmmc_write(HostSdmmcRegCmd, host_sdmmc_read(HostSdmmcRegCmd) & ~SdmmcCmdCmdstop);
        host_sdmmc_write(HostSdmmcRegIcr, SdmmcStaDabort);
        if((context.state & 1) && context.hal_error != 0) {
            host_sdmmc_write(HostSdmmcRegIdmaCtrl, 0);
            host_sdmmc_write(HostSdmmcRegDctrl, 0);
            host_sdmmc_write(HostSdmmcRegCmd, 0);
            // State returns to idle before the completion is posted, so the woken thread finds a
            // context it can reuse.
            context.state = 0;
            complete(context, CompletionError);
        }
    }
}

// Starts one DMA transfer of `blocks` from block `address`.
RovaHalSdError start_transfer(bool write, uint32_t* data, uint32_t address, uint32_t blocks) {
    if(reinterpret_cast<uintptr_t>(data) & 3)
        rova_crash(write ? "sdmmc_write_blocks_dma: data pointer is not aligned"
                         : "sdmmc_read_blocks_dma: data pointer is not aligned");
    SdMmcDmaContext& context = dma_context;
    // A completion left unmasked would run before the command's response
    // has been checked.
    mask_data_interrupts();
    host_sdmmc_write(HostSdmmcRegDctrl, 0);
    if(write) {
        context.tx_buffer = data;
        context.tx_size = blocks * BlockSize;
    } else {
        context.rx_buffer = data;
        context.rx_size = blocks * BlockSize;
    }
    SDMMC_ConfigData({.timeout = DataTimeoutClocks,
                      .length = blocks * BlockSize,
                      .block_size_log2 = BlockSizeLog2,
                      .to_host = !write});
    host_sdmmc_write(HostSdmmcRegCmd, host_sdmmc_read(HostSdmmcRegCmd) | SdmmcCmdCmdtrans);
    host_sdmmc_write_idma_base(data);
    host_sdmmc_write(HostSdmmcRegIdmaCtrl, SdmmcIdmaEn);
    // Block 100 goes out as 100 to a high-capacity card and as 51200 to a byte-addressed one.
    const uint32_t card_address = is_high_capacity(sdmmc.info.type) ? address : address * BlockSize;
    uint32_t error = 0;
    if(blocks > 1) {
        // The state is set before the command, since the data may end at any time after it.
        context.state = StateMultiBlock;
        error = write ? SDMMC_CmdWriteMultiBlock(card_address) : SDMMC_CmdReadMultiBlock(card_address);
    } else {
        context.state = StateSingleBlock;
        error = write ? SDMMC_CmdWriteSingleBlock(card_address) : SDMMC_CmdReadSingleBlock(card_address);
    }
    // The card refused the command, so no completion will follow. The DMA and the data mark are
    // taken back here, with the interrupts still masked.
    if(error) {
        context.state = 0;
        host_sdmmc_write(HostSdmmcRegIdmaCtrl, 0);
        host_sdmmc_write(HostSdmmcRegCmd, 0);
        host_sdmmc_write(HostSdmmcRegIcr, SdmmcStaticFlags);
        if(write)
            ROVA_LOG_E(TAG, "sdmmc_write_blocks_dma failed with error 0x%08lx", (unsigned long)error);
        else
            ROVA_LOG_E(TAG, "SDMMC_CmdReadSingle/MultiBlock failed with error 0x%08lx", (unsigned long)error);
        return rova_hal_sdmmc_translate_error(error);
    }
    // Only now can the handler run. If the transfer has already ended, its flag is still set in
    // the status register and the interrupt fires at once. A write watches for underrun, a read
    // for overrun.
    host_sdmmc_write(HostSdmmcRegMask, host_sdmmc_read(HostSdmmcRegMask) | SdmmcStaDcrcfail | SdmmcStaDtimeout |
                                           (write ? SdmmcStaTxunderr : SdmmcStaRxoverr) | SdmmcStaDataend);
    return RovaHalSdErrorNone;
}

// The completion bits, or CompletionTimeout after `timeout_ms`.
uint32_t wait_completion(uint32_t timeout_ms) {
    SdMmcDmaContext& context = dma_context;
    constexpr uint32_t Bits = CompletionDone | CompletionError;
    if(context.event) {
        const uint32_t result =
            rova_event_flag_wait(context.event, Bits, RovaFlagWaitAny, rova_ms_to_ticks(timeout_ms));
        return result & RovaFlagError ? CompletionTimeout : result & Bits;
    }
    // The cycle timer spans about 26 s: a longer wait takes several.
    constexpr uint32_t ChunkMs = 1000;
    for(uint32_t left = timeout_ms;;) {
        // A wait of 2500 ms runs as 1000, 1000 and 500. A timeout of 0 still looks at the flags
        // once before giving up.
        const uint32_t chunk = left < ChunkMs ? left : ChunkMs;
        const PreciseTimer timer = precise_timer_create(chunk * 1000);
        const bool done = precise_timer_wait_for(
            timer, [](void* arg) { return (static_cast<SdMmcDmaContext*>(arg)->event_flags.load() & Bits) != 0; },
            &context);
        // The flags are read again after the timer gives up, to catch a completion that arrived at
        // that moment. fetch_and takes the bits and clears them in one step, so none is lost or
        // seen twice.
        if(done || (context.event_flags.load() & Bits)) return context.event_flags.fetch_and(~Bits) & Bits;
        left -= chunk;
        if(left == 0) return CompletionTimeout;
    }
}

// Run before each DMA start: a late bit from a transfer that had timed out would otherwise end the
// next wait at once.
void clear_completion() {
    if(dma_context.event)
        rova_event_flag_clear(dma_context.event, CompletionDone | CompletionError);
    else
        dma_context.event_flags.fetch_and(~(CompletionDone | CompletionError));
}

RovaHalSdError transfer(bool write, uint8_t* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms) {
    if(count == 0) return RovaHalSdErrorNone;
    // The sum is made in 64 bits, so an address near the top of the 32-bit range cannot wrap and
    // pass. Before any card has been set up the block count is 0 and each non-empty request is
    // rejected. This return does not mark the card as lost.
    if(uint64_t(address) + count > sdmmc.info.logical_block_count) {
        ROVA_LOG_E(TAG, "Address out of range");
        return RovaHalSdErrorParam;
    }
    mask_data_interrupts();
    host_sdmmc_write(HostSdmmcRegIcr, SdmmcStaticFlags);
    rova_hal_interrupt_set_isr(RovaHalInterruptIdSdMmc1, sdmmc_isr, &dma_context);

    RovaHalSdError result = RovaHalSdErrorNone;
    while(count > 0) {
        const bool aligned = (reinterpret_cast<uintptr_t>(buffer) & 3) == 0;
        // An aligned buffer is moved in one DMA run; an unaligned one goes block by block. Steps
        // of 512 bytes keep the alignment, so the choice is the same in each round. The timeout
        // applies to each run, so 8 unaligned blocks may wait up to 8 times as long.
        const uint32_t blocks = aligned ? count : 1;
        uint32_t* data = aligned ? reinterpret_cast<uint32_t*>(buffer) : reinterpret_cast<uint32_t*>(bounce_buffer);
        if(!aligned && write) memcpy(bounce_buffer, buffer, BlockSize);
        clear_completion();
        dma_context.hal_error = 0;
        result = start_transfer(write, data, address, blocks);
        if(result != RovaHalSdErrorNone) {
            if(write)
                ROVA_LOG_E(TAG, "sdmmc_write_blocks_dma call failed for %lu blocks at 0x%08lx", (unsigned long)blocks,
                           (unsigned long)address);
            else
                ROVA_LOG_E(TAG, "sdmmc_read_blocks_dma call failed for %lu blocks at 0x%08lx", (unsigned long)blocks,
                           (unsigned long)address);
            break;
        }
        const uint32_t bits = wait_completion(timeout_ms);
        // Tested before the error bit, because the timeout value contains that bit.
        if(bits == CompletionTimeout) {
            ROVA_LOG_E(TAG, "DMA operation timeout for %lu blocks at 0x%08lx", (unsigned long)blocks,
                       (unsigned long)address);
            result = RovaHalSdErrorTimeout;
            break;
        }
        if(bits & CompletionError) {
            const uint32_t error = dma_context.hal_error;
            ROVA_LOG_E(TAG, "DMA operation error 0x%08lx for %lu blocks at 0x%08lx", (unsigned long)error,
                       (unsigned long)blocks, (unsigned long)address);
            result = rova_hal_sdmmc_translate_error(error);
            // A condition the word cannot name is still a failure.
            if(result == RovaHalSdErrorNone) result = RovaHalSdErrorOther;
            break;
        }
        if(!aligned && !write) memcpy(buffer, bounce_buffer, BlockSize);
        // The card programs (or ends the read) before it takes the next
        // command; a card that never gets there shows in the next transfer.
        const uint32_t state_error = wait_for_transfer_state(StateTimeoutMs);
        if(state_error) {
            if(write)
                ROVA_LOG_E(TAG, "sdmmc_wait_for_transfer_state failed after DMA for %lu blocks at 0x%08lx",
                           (unsigned long)blocks, (unsigned long)address);
            else
                ROVA_LOG_E(TAG, "sdmmc_wait_for_transfer_state failed after DMA for %lu blocks at 0x%08lx: %u",
                           (unsigned long)blocks, (unsigned long)address, unsigned(state_error));
        }
        buffer += blocks * BlockSize;
        address += blocks;
        count -= blocks;
    }
    if(result == RovaHalSdErrorNone) {
        rova_hal_interrupt_set_isr(RovaHalInterruptIdSdMmc1, nullptr, nullptr);
        return RovaHalSdErrorNone;
    }
    // Interrupts are masked and their flags cleared before the handler is removed, so none arrives
    // without one. The card then counts as absent until rova_hal_sdmmc_init_card succeeds again.
    mask_data_interrupts();
    host_sdmmc_write(HostSdmmcRegIcr, SdmmcStaticFlags);
    rova_hal_interrupt_set_isr(RovaHalInterruptIdSdMmc1, nullptr, nullptr);
    sdmmc.card_alive = false;
    return result;
}

} // namespace

void rova_hal_sdmmc_init(bool have_rtos) {
    // Allocated once and kept, so repeated calls do not create another flag. With `have_rtos`
    // false on the first call, completions are polled instead.
    if(have_rtos && !dma_context.event) dma_context.event = rova_event_flag_alloc();
    sdmmc.card_alive = false;
    ROVA_LOG_I(TAG, "Init OK");
}

RovaHalSdError rova_hal_sdmmc_init_card(void) {
    // Cleared first, so the card reads as absent during the whole set-up and after each failing
    // return.
    sdmmc.card_alive = false;
    const GpioPin* pins[] = {&gpio_sd_card_d0, &gpio_sd_card_d1, &gpio_sd_card_d2,
                             &gpio_sd_card_d3, &gpio_sd_card_ck, &gpio_sd_card_cmd};
    for(const GpioPin* pin : pins)
        rova_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn12Sdmmc);
    rova_hal_clock_select_pll1p(RovaHalClockHwSdMmc12);
    rova_hal_bus_enable(RovaHalBusSDMMC1);
    // The card's supply ramps up before the first command. Timed on the
    // cycle counter, like the driver's other waits: it is the hardware's
    // time, not the scheduler's.
    rova_delay_us(PowerOnWaitMs * 1000);
    // eMMC is tried first. Its failure is expected with an SD card in place, and the SD attempt
    // starts over with a reset, so nothing from the first attempt carries on. Only the second
    // attempt's error reaches the caller.
    uint32_t error = sdmmc_init_mmc();
    if(error) {
        ROVA_LOG_I(TAG, "MMC init failed, trying SD card");
        error = sdmmc_init_sdcard();
        if(error) {
            ROVA_LOG_E(TAG, "SD card init failed");
            const RovaHalSdError result = rova_hal_sdmmc_translate_error(error);
            // The set-up did fail, so a word that translates to no error is still reported as a
            // failure.
            return result == RovaHalSdErrorNone ? RovaHalSdErrorOther : result;
        }
    }
    sdmmc.card_alive = true;
    return RovaHalSdErrorNone;
}

// `address` and `count` are in 512-byte blocks. The buffer may be unaligned despite its type, and
// must hold count x 512 bytes until the call returns. A count of 0 succeeds without touching the
// card.
RovaHalSdError rova_hal_sdmmc_read_blocks(uint32_t* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms) {
    rova_check(buffer);
    return transfer(false, reinterpret_cast<uint8_t*>(buffer), address, count, timeout_ms);
}

RovaHalSdError rova_hal_sdmmc_write_blocks(const uint32_t* buffer, uint32_t address, uint32_t count,
                                           uint32_t timeout_ms) {
    rova_check(buffer);
    // The DMA only reads from a write's buffer.
    return transfer(true, reinterpret_cast<uint8_t*>(const_cast<uint32_t*>(buffer)), address, count, timeout_ms);
}

RovaHalSdError rova_hal_sdmmc_get_card_info(RovaHalSdInfo* info) {
    rova_check(info);
    // `info` is left untouched in this case.
    if(!sdmmc.card_alive) return RovaHalSdErrorCardAbsent;
    *info = sdmmc.info;
    return RovaHalSdErrorNone;
}

// Reports the result of the last set-up or transfer and sends nothing to the card, so a removed
// card shows only after a transfer has failed.
bool rova_hal_sd_alive(void) {
    return sdmmc.card_alive;
}
