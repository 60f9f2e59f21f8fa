// The LED driver: encoding, configuration and frame transfers over
// OCTOSPI1.
#include "front_display/front_display_driver.h"

#include "front_display_driver_internal.h"
#include "front_display/front_display_encoder.h"

#include "rova_hal/rova_hal_bus.h"
#include "rova_hal/rova_hal_dma.h"
#include "rova_hal/rova_hal_dma_channel.h"
#include "rova_hal/rova_hal_gpio.h"
#include "rova_hal/rova_hal_octospi.h"
#include "rova_hal/rova_hal_resources.h"

#include "rova/rova.h"

#include <atomic>
#include <climits>

namespace {

constexpr uint32_t WarmUpFrames = 10;
constexpr uint32_t VsyncCommands = 10;
constexpr uint8_t VsyncByte = 0xA8; // latch high on three of its four clocks
constexpr uint32_t WarmUpIntervalMs = 5;

struct FrontDisplayDriver {
    std::array<uint8_t, FrontDisplaySpiFrameBytes> spi_buf;
    FrontDisplayGammaLut gamma_lut;
    FrontDisplayIndexLut index_lut;
    uint32_t dma_channel;
    // Counted in the transfer's interrupts, read by the service thread.
    std::atomic<uint32_t> refresh_count;
    std::atomic<uint32_t> vsync_count;
    // A transfer armed and not yet completed.
    std::atomic<bool> transfer_armed;
    FrontDisplayCallback load_done_callback;
    void* callback_context;
};

FrontDisplayDriver driver;

struct ChipRegister {
    LedDriverCommand command;
    std::array<uint16_t, 3> data; // data[0..2], the same for every chip
};

constexpr ChipRegister chip_configuration[] = {
    {LedDriverCmdWriteCfg1, {0x1730, 0x1730, 0x1730}},
    {LedDriverCmdWriteCfg2, {0x7FFF, 0x73FF, 0x5FFF}},
    {LedDriverCmdWriteCfg3, {0x41F7, 0x41F7, 0x41F7}},
    {LedDriverCmdWriteCfg4, {0x4001, 0x4001, 0x4001}},
    {LedDriverCmdEnOp, {0, 0, 0}},
};

const GpioPin* const octospi_pins[] = {
    &gpio_front_display_dclk_ospi_clk,
    &gpio_front_display_sdi_ospi_d0,
    &gpio_front_display_le_ospi_d1,
};

constexpr RovaHalDmaTransfer octospi_transfer = {
    .request = ROVA_HAL_DMA_REQUEST_OCTOSPI1,
    .trigger = ROVA_HAL_DMA_NO_TRIGGER,
    .block_request = true,
    .source_increment = true,
    .source_burst = 64,
    .destination_burst = 64,
    .priority = RovaHalDmaPriorityHigh,
};

void arm_transfer(uint32_t length) {
    rova_hal_dma_channel_reset_suspend(driver.dma_channel);
    rova_hal_dma_channel_set_block(driver.dma_channel, driver.spi_buf.data(), rova_hal_octospi1_data_register(),
                                   length);
}

void transfer_now(uint32_t length) {
    arm_transfer(length);
    rova_hal_dma_channel_enable(driver.dma_channel);
    while(rova_hal_dma_channel_is_enabled(driver.dma_channel)) {
    }
    rova_hal_dma_channel_clear_complete(driver.dma_channel);
}

void encode_black_frame() {
    static constexpr std::array<uint8_t, FrontDisplayFrameBytes> black{};
    front_display_encode_frame(driver.spi_buf, black, driver.index_lut, driver.gamma_lut);
}

void send_synchronised() {
    driver.transfer_armed = true;
    rova_hal_dma_channel_clear_complete(driver.dma_channel);
    rova_hal_dma_channel_enable_complete_interrupt(driver.dma_channel);
    arm_transfer(FrontDisplaySpiFrameBytes);
    front_display_scan_data_sync_enable();
}

void transfer_complete_isr(void*) {
    rova_hal_dma_channel_disable_complete_interrupt(driver.dma_channel);
    driver.transfer_armed = false;
    uint32_t count = driver.refresh_count;
    if(count < WarmUpFrames) {
        driver.refresh_count = count + 1;
    } else if(count == WarmUpFrames) {
        front_display_scan_output_enable(true);
        driver.refresh_count = count + 1;
    } else {
        // Saturates: a wrap would bring the warm-up back and swallow the
        // callbacks the service waits for.
        if(count < UINT32_MAX) driver.refresh_count = count + 1;
        if(driver.load_done_callback) driver.load_done_callback(driver.callback_context);
    }
}

void octospi_init() {
    rova_hal_bus_enable(RovaHalBusOCTOSPI1);
    rova_hal_bus_enable(RovaHalBusOCTOSPIM);
    for(const GpioPin* pin : octospi_pins)
        rova_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn10);
    const RovaHalOctospiIndirectWrite config = {
        .data_lines = 2,
        .device_size = 31,
        .clock_prescaler = 7,
        .data_length = 0xFFFFFFFF,
        .dma_requests = true,
    };
    rova_hal_octospi1_init_indirect_write(&config);
    rova_hal_octospim_port1_enable(true, true);
}

void dma_init() {
    rova_check(rova_hal_dma_allocate_gpdma_channel(&driver.dma_channel));
    rova_hal_dma_channel_configure(driver.dma_channel, &octospi_transfer);
    rova_hal_interrupt_set_isr_ex(rova_hal_dma_get_gpdma_interrupt_id(driver.dma_channel),
                                  RovaHalInterruptPriorityHighest, transfer_complete_isr, nullptr);
}

void write_configuration() {
    for(const ChipRegister& reg : chip_configuration) {
        front_display_encode_register(
            std::span<uint8_t, FrontDisplaySpiRegisterBytes>(driver.spi_buf.data(), FrontDisplaySpiRegisterBytes),
            reg.command, reg.data);
        transfer_now(FrontDisplaySpiRegisterBytes);
    }
}

} // namespace

void front_display_driver_init(uint8_t initial_brightness) {
    driver.spi_buf.fill(0);
    driver.dma_channel = 0;
    driver.refresh_count = 0;
    driver.vsync_count = 0;
    driver.transfer_armed = false;
    driver.load_done_callback = nullptr;
    driver.callback_context = nullptr;
    front_display_build_index_lut(driver.index_lut);
    front_display_build_gamma_lut(initial_brightness, driver.gamma_lut);
    octospi_init();
    dma_init();
    write_configuration();
    encode_black_frame();
    transfer_now(FrontDisplaySpiFrameBytes);
}

void front_display_driver_start(void) {
    encode_black_frame();
    do {
        rova_delay_ms(WarmUpIntervalMs);
        send_synchronised();
    } while(driver.refresh_count < WarmUpFrames);
    // The transfer that switches the rows on is the one armed last, still
    // waiting for its start point. On a busy system that one may have
    // completed already, as the tenth: then nothing would be left to switch
    // the rows on, and the first frame would be taken for it and never
    // reported. So the start ends only once the rows are on, arming one more
    // when nothing is in flight. The scan's start point comes every row, so
    // this waits a few milliseconds.
    while(driver.refresh_count <= WarmUpFrames) {
        if(!driver.transfer_armed) send_synchronised();
        rova_delay_ms(1);
    }
}

void front_display_driver_send_frame(const uint8_t* frame_buf) {
    rova_check(frame_buf);
    front_display_encode_frame(driver.spi_buf,
                               std::span<const uint8_t, FrontDisplayFrameBytes>(frame_buf, FrontDisplayFrameBytes),
                               driver.index_lut, driver.gamma_lut);
    send_synchronised();
}

void front_display_driver_set_brightness(uint8_t brightness) {
    front_display_build_gamma_lut(brightness, driver.gamma_lut);
}

void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context) {
    driver.load_done_callback = callback;
    driver.callback_context = context;
}

void front_display_driver_deinit(void) {
    rova_hal_dma_free_gpdma_channel(driver.dma_channel);
    rova_hal_octospi1_deinit();
    rova_hal_bus_disable(RovaHalBusOCTOSPI1);
    rova_hal_bus_disable(RovaHalBusOCTOSPIM);
    for(const GpioPin* pin : octospi_pins)
        rova_hal_gpio_init(pin, GpioModeInput, GpioPullDown, GpioSpeedLow);
}

void front_display_driver_on_start_point(void) {
    if(driver.vsync_count < VsyncCommands) {
        rova_hal_octospi1_write_byte(VsyncByte);
        driver.vsync_count = driver.vsync_count + 1;
    }
    rova_hal_dma_channel_enable(driver.dma_channel);
}

uint32_t front_display_driver_refresh_count(void) {
    return driver.refresh_count;
}

uint32_t front_display_driver_vsync_count(void) {
    return driver.vsync_count;
}
