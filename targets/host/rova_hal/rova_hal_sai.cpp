// SAI1 block A as the I2S master transmitter of the speaker, its DMA ring
// and the amplifier's enable sequence.
#include "rova_hal/rova_hal_sai.h"

#include "rova/core/check.h"
#include "rova/core/kernel.h"
#include "rova/core/log.h"
#include "drivers/ns4168.h"
#include "peripherals/host_sai.h"
#include "rova_hal/rova_hal_bus.h"
#include "rova_hal/rova_hal_clock.h"
#include "rova_hal/rova_hal_cpu.h"
#include "rova_hal_critical_internal.h"
#include "rova_hal/rova_hal_dma.h"
#include "rova_hal/rova_hal_interrupt.h"
#include "rova_hal/rova_hal_resources.h"

#include <cinttypes>

#define TAG "RovaHalSAI"

using namespace host_sai;

namespace {

struct SaiState {
    RovaHalSaiCallback callback;
    void* callback_context;
    uint32_t dma_channel;
    /* The sample buffer's address, also the word the DMA reloads its source
     * from. An address is 64 bits on the host, 32 on the device. */
    uintptr_t dma_data_ptr;
    uint32_t dma_data_size; /* bytes */
    NS4168* ns4168;
};

SaiState sai = {};

constexpr uint32_t FrameRate = 44100;
constexpr uint32_t MaxMckdiv = 63;

// How long SAIEN and the DMA suspension may take to follow.
uint32_t follow_iterations() {
    return rova_hal_cpu_get_cycles_per_us() * 1000000u / 7000u * 4u;
}

bool block_enable(bool enable) {
    const uint32_t cr1 = host_sai1.read_cr1();
    host_sai1.write_cr1(enable ? (cr1 | CR1_SAIEN) : (cr1 & ~CR1_SAIEN));
    for(uint32_t n = follow_iterations(); n > 0; n--) {
        if(bool(host_sai1.read_cr1() & CR1_SAIEN) == enable) return true;
    }
    return false;
}

void set_pins(RovaHalSaiPinDriver driver) {
    const GpioPin* pins[] = {&gpio_i2s_sck, &gpio_i2s_fs, &gpio_i2s_sd};
    for(const GpioPin* pin : pins) {
        if(driver == RovaHalSaiPinDriverPeripheral) {
            rova_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh, GpioAltFn13Sai);
        } else {
            rova_hal_gpio_init(pin, GpioModeOutputPushPull, GpioPullNo, GpioSpeedVeryHigh);
        }
    }
}

void rova_hal_sai_isr(void* context) {
    (void)context;
    const uint32_t csr = host_sai_dma.read_csr();
    if(csr & CSR_TCF) {
        host_sai_dma.write_cfcr(CSR_TCF);
        if(sai.callback) sai.callback(RovaHalSaiEventTransferComplete, sai.callback_context);
    }
    if(csr & CSR_HTF) {
        host_sai_dma.write_cfcr(CSR_HTF);
        if(sai.callback) sai.callback(RovaHalSaiEventHalfTransfer, sai.callback_context);
    }
    if(csr & CSR_TOF) {
        host_sai_dma.write_cfcr(CSR_TOF);
        rova_crash("SAI DMA trigger overrun");
    }
    if(csr & CSR_USEF) {
        host_sai_dma.write_cfcr(CSR_USEF);
        rova_crash("SAI DMA user setting error Hi");
    }
    if(csr & CSR_ULEF) {
        host_sai_dma.write_cfcr(CSR_ULEF);
        rova_crash("SAI DMA user setting error Lo");
    }
    if(csr & CSR_DTEF) {
        host_sai_dma.write_cfcr(CSR_DTEF);
        rova_crash("SAI DMA data transfer error");
    }
}

void init_dma() {
    rova_check(rova_hal_dma_allocate_gpdma_channel(&sai.dma_channel));
    host_sai_dma.set_channel(sai.dma_channel);
    host_sai_dma.write_ccr(CCR_TCIE | CCR_HTIE | CCR_TOIE | CCR_USEIE | CCR_ULEIE | CCR_DTEIE);
    rova_hal_interrupt_set_isr(rova_hal_dma_get_gpdma_interrupt_id(sai.dma_channel), rova_hal_sai_isr, nullptr);
}

void start_dma() {
    rova_check(sai.dma_data_ptr && sai.dma_data_size);
    rova_check(!(host_sai_dma.read_ccr() & CCR_EN));
    // Memory to the block's data register; at each block end the linked
    // list reloads only the source address, from dma_data_ptr, so the buffer
    // plays as a ring without software.
    host_sai_dma.program(sai.dma_data_ptr, sai.dma_data_size, RequestSai1A, &sai.dma_data_ptr);
    host_sai_dma.write_ccr(host_sai_dma.read_ccr() | CCR_EN);
}

bool stop_dma() {
    if(!(host_sai_dma.read_ccr() & CCR_EN)) return true;
    host_sai_dma.write_ccr(host_sai_dma.read_ccr() | CCR_SUSP);
    bool suspended = false;
    for(uint32_t n = follow_iterations(); n > 0 && !suspended; n--) {
        suspended = host_sai_dma.read_csr() & CSR_SUSPF;
    }
    if(!suspended) return false;
    // Keep the interrupt enables for the next start.
    const uint32_t enables =
        host_sai_dma.read_ccr() & (CCR_TCIE | CCR_HTIE | CCR_TOIE | CCR_USEIE | CCR_ULEIE | CCR_DTEIE);
    host_sai_dma.write_ccr(CCR_RESET);
    host_sai_dma.write_ccr(enables);
    return true;
}

void configure_block(uint32_t mckdiv) {
    // Master transmitter, free protocol, 16-bit data, sampled on the
    // falling edge, mono; frame = kernel clock / (256 x MCKDIV).
    host_sai1.write_cr1(4u << CR1_DS_SHIFT | CR1_CKSTR | CR1_MONO | mckdiv << CR1_MCKDIV_SHIFT);
    host_sai1.cr2 = 0; // FIFO threshold empty, no companding
    // Standard I2S: 32-bit frame, sync active low for 16 bits, channel
    // identification, one bit early.
    host_sai1.frcr = 31u | 15u << FRCR_FSALL_SHIFT | FRCR_FSDEF | FRCR_FSOFF;
    // Two 16-bit slots, both enabled, no first-bit offset.
    host_sai1.slotr = 1u << SLOTR_SLOTSZ_SHIFT | 1u << SLOTR_NBSLOT_SHIFT | 0xFFFFu << SLOTR_SLOTEN_SHIFT;
    host_sai1.pdmcr = 0;
}

// Eight silent frames by hand: the amplifier locks onto a running clock.
void clock_silent_frames() {
    rova_hal_gpio_write(&gpio_i2s_sd, false);
    for(int frame = 0; frame < 8; frame++) {
        rova_hal_gpio_write(&gpio_i2s_fs, frame % 2 == 1);
        for(int bit = 0; bit < 16; bit++) {
            rova_hal_gpio_write(&gpio_i2s_sck, true);
            rova_delay_us(22);
            rova_hal_gpio_write(&gpio_i2s_sck, false);
            rova_delay_us(22);
        }
    }
}

} // namespace

uint32_t rova_hal_sai_mckdiv(uint32_t kernel_hz) {
    const uint32_t tenths = uint32_t(uint64_t(kernel_hz) * 10u / (FrameRate * 256u));
    return tenths / 10 + (tenths % 10 == 9 ? 1 : 0);
}

bool rova_hal_sai_init(void) {
    rova_hal_clock_select_pll1p(RovaHalClockHwSAI1);
    rova_hal_bus_enable(RovaHalBusSAI1);
    set_pins(RovaHalSaiPinDriverPeripheral);
    sai.ns4168 = ns4168_alloc(&gpio_audio_en);
    ns4168_init(sai.ns4168);

    if(!block_enable(false)) {
        ROVA_LOG_E(TAG, "rova_hal_sai_disable failed");
        return false;
    }

    host_sai1.gcr = 0;
    const uint32_t kernel_hz = rova_hal_clock_get_freq(RovaHalClockHwSAI1);
    const uint32_t mckdiv = rova_hal_sai_mckdiv(kernel_hz);
    rova_check(mckdiv <= MaxMckdiv);
    // A divider field of 0 divides by one.
    const uint32_t real_freq = kernel_hz / (256u * (mckdiv ? mckdiv : 1u));
    ROVA_LOG_I(TAG, "mckdiv: %" PRIu32 ", real_freq: %" PRIu32, mckdiv, real_freq);
    ROVA_LOG_I(TAG, "error: %.2f%%", (double(real_freq) - FrameRate) * 100.0 / FrameRate);
    configure_block(mckdiv);

    init_dma();
    host_sai1.write_cr1(host_sai1.read_cr1() | CR1_DMAEN);
    ROVA_LOG_I(TAG, "rova_hal_sai_init done");
    return true;
}

void rova_hal_sai_set_buffer(int16_t* buffer, uint32_t buffer_depth) {
    rova_check(buffer);
    rova_check(buffer_depth);
    sai.dma_data_ptr = reinterpret_cast<uintptr_t>(buffer);
    sai.dma_data_size = buffer_depth * 2;
}

void rova_hal_sai_set_callback(RovaHalSaiCallback callback, void* context) {
    RovaHalCriticalSection critical;
    sai.callback = callback;
    sai.callback_context = context;
}

void rova_hal_sai_start(void) {
    RovaHalCriticalSection critical;
    start_dma();
    rova_check(block_enable(true));
}

void rova_hal_sai_stop(void) {
    RovaHalCriticalSection critical;
    rova_check(block_enable(false));
    rova_check(stop_dma());
}

void rova_hal_sai_enable_amplifier(void) {
    RovaHalCriticalSection critical;
    ns4168_power_on(sai.ns4168, Ns4168Hpf_65Hz);
    set_pins(RovaHalSaiPinDriverManual);
    clock_silent_frames();
    set_pins(RovaHalSaiPinDriverPeripheral);
}

void rova_hal_sai_disable_amplifier(void) {
    RovaHalCriticalSection critical;
    ns4168_power_off(sai.ns4168);
}
