// The row scan: TIM5's row clock, TIM8's grey-scale bursts, and a circular
// DMA that feeds the row shift registers through SPI2.
#include "front_display/front_display_driver.h"

#include "front_display_driver_internal.h"

#include "rova_hal/rova_hal_bus.h"
#include "rova_hal/rova_hal_dma.h"
#include "rova_hal/rova_hal_dma_channel.h"
#include "rova_hal/rova_hal_gpio.h"
#include "rova_hal/rova_hal_resources.h"
#include "rova_hal/rova_hal_spi2.h"
#include "rova_hal/rova_hal_tim.h"

#include "rova/rova.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr size_t ScanRows = 24;
using ScanTable = std::array<uint8_t, ScanRows>;

// Row decoder enables and address bits on the shift-register outputs, one
// byte a row; bit 0x20 blanks every row.
constexpr ScanTable scan_table_active = {0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A, 0x06,
                                         0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01};
constexpr uint8_t ScanBlank = 0x20;

constexpr uint8_t Tim5NvicLevel = 0;
constexpr uint8_t StartPointChannel = 1;

// The DMA reads the node and the table by address for as long as the scan runs, so both need
// static storage.
struct FrontDisplayScan {
    RovaHalDmaLinkNode dma_link_node;
    uint32_t dma_channel;
    // Read by the DMA on every pass, while the service may rewrite it.
    uint8_t scan_order_table[ScanRows];
};

FrontDisplayScan scan;

// Stores byte by byte, so the DMA reads either the old or the new value of a row. A pass under way
// may mix old and new rows.
void write_table(const uint8_t* bytes) {
    for(size_t i = 0; i < ScanRows; i++)
        __atomic_store_n(&scan.scan_order_table[i], bytes[i], __ATOMIC_RELAXED);
}

// Runs above the kernel, so it must not call kernel services. It fires once per armed frame: it
// starts the frame's transfer and then turns its own interrupt off, or the following rows would
// start it again.
void tim5_isr(void*) {
    rova_hal_tim_clear_cc_flag(RovaHalTim5, StartPointChannel);
    front_display_driver_on_start_point();
    rova_hal_tim_disable_cc_interrupt(RovaHalTim5, StartPointChannel);
}

// End of a pass over the table: the next row's channel-1 match is the
// start point of the armed frame.
void scan_dma_isr(void*) {
    rova_hal_dma_channel_disable_complete_interrupt(scan.dma_channel);
    // Channel 1 matches on each row, armed or not, so its flag is usually set already. Without the
    // clear the interrupt would fire at once, in the middle of a row.
    rova_hal_tim_clear_cc_flag(RovaHalTim5, StartPointChannel);
    rova_hal_tim_enable_cc_interrupt(RovaHalTim5, StartPointChannel);
}

void row_timer_init() {
    rova_hal_bus_enable(RovaHalBusTIM5);
    rova_hal_tim_reset(RovaHalTim5);
    // One row lasts 180 counts of 16 timer clocks, 2880 in all, and a pass over the 24 rows lasts
    // 69120. The update at the end of each row is passed on as a trigger to both TIM8 and the row
    // DMA.
    const RovaHalTimBase base = {.prescaler = 15,
                                 .auto_reload = 179,
                                 .auto_reload_preload = true,
                                 .repetition = 0,
                                 .one_pulse = false,
                                 .trgo_update = true,
                                 .slave_trigger = false,
                                 .trigger_selection = 0};
    rova_hal_tim_configure(RovaHalTim5, &base);
    // Only the match itself is used, as the moment within a row, at count 170, when an armed frame
    // may start.
    const RovaHalTimOutputCompare start_point = {
        .mode = RovaHalTimOcToggle, .compare = 170, .preload = false, .polarity_low = false, .complementary = false};
    rova_hal_tim_configure_channel(RovaHalTim5, 1, &start_point);
    // Low for counts 0..175, high for 176..179: the row latch.
    const RovaHalTimOutputCompare latch = {
        .mode = RovaHalTimOcPwm1, .compare = 176, .preload = false, .polarity_low = true, .complementary = false};
    rova_hal_tim_configure_channel(RovaHalTim5, 2, &latch);
    rova_hal_tim_enable_main_output(RovaHalTim5);
    rova_hal_gpio_init_ex(&gpio_front_display_scan_latch, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium,
                          GpioAltFn2);
    rova_hal_tim5_set_isr(Tim5NvicLevel, tim5_isr, nullptr);
}

void gclk_timer_init() {
    rova_hal_bus_enable(RovaHalBusTIM8);
    rova_hal_tim_reset(RovaHalTim8);
    // 138 periods of 2 counts per trigger, then stopped until the next.
    const RovaHalTimBase base = {.prescaler = 9,
                                 .auto_reload = 1,
                                 .auto_reload_preload = false,
                                 .repetition = 137,
                                 .one_pulse = true,
                                 .trgo_update = false,
                                 .slave_trigger = true,
                                 .trigger_selection = ROVA_HAL_TIM_ITR_TIM5};
    rova_hal_tim_configure(RovaHalTim8, &base);
    const RovaHalTimOutputCompare gclk = {
        .mode = RovaHalTimOcPwm1, .compare = 1, .preload = true, .polarity_low = true, .complementary = true};
    rova_hal_tim_configure_channel(RovaHalTim8, 4, &gclk);
    rova_hal_tim_enable_main_output(RovaHalTim8);
    rova_hal_gpio_init_ex(&gpio_front_display_gclk, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium,
                          GpioAltFn3);
}

void row_spi_init() {
    rova_hal_bus_enable(RovaHalBusSPI2);
    rova_hal_gpio_init_ex(&gpio_front_display_scan_clk, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium,
                          GpioAltFn5Spi);
    rova_hal_gpio_init_ex(&gpio_front_display_scan_sdi, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium,
                          GpioAltFn3);
    const RovaHalSpi2Config config = {.baud_divider = 8,
                                      .data_bits = 8,
                                      .msb_first = true,
                                      .clock_polarity = false,
                                      .clock_phase = false,
                                      .transmit_only = true,
                                      .software_slave_select = true,
                                      .tx_dma = true};
    rova_hal_spi2_init_master(&config);
    // Puts the blanking byte into the shift registers before the DMA takes over, so no row is
    // selected by chance.
    rova_hal_spi2_write(ScanBlank);
}

void scan_dma_init() {
    rova_check(rova_hal_dma_allocate_gpdma_channel(&scan.dma_channel));
    // The node names itself as its successor, so the channel starts over after 24 bytes with no
    // help from software. TIM5's update paces it, which keeps the table in step with the row
    // clock.
    scan.dma_link_node = RovaHalDmaLinkNode{
        .transfer = {.request = ROVA_HAL_DMA_REQUEST_SPI2_TX,
                     .trigger = ROVA_HAL_DMA_TRIGGER_TIM5_TRGO,
                     .block_request = false,
                     .source_increment = true,
                     .source_burst = 1,
                     .destination_burst = 1,
                     .priority = RovaHalDmaPriorityHigh},
        .source = scan.scan_order_table,
        .destination = rova_hal_spi2_tx_register(),
        .block_length = ScanRows,
        .next = &scan.dma_link_node,
    };
    rova_hal_dma_channel_link(scan.dma_channel, &scan.dma_link_node);
    rova_hal_interrupt_set_isr_ex(rova_hal_dma_get_gpdma_interrupt_id(scan.dma_channel),
                                  RovaHalInterruptPriorityKamiSama, scan_dma_isr, nullptr);
    // Enabled ahead of the row clock, so the channel is ready when front_display_scan_start sets
    // TIM5 counting.
    rova_hal_dma_channel_enable(scan.dma_channel);
}

// An input with a pull-down leaves the line low and undriven while the scan is stopped.
void park_pin(const GpioPin* pin) {
    rova_hal_gpio_init(pin, GpioModeInput, GpioPullDown, GpioSpeedLow);
}

} // namespace

void front_display_scan_init(void) {
    scan.dma_link_node = RovaHalDmaLinkNode{};
    scan.dma_channel = 0;
    uint8_t blank[ScanRows];
    std::fill(std::begin(blank), std::end(blank), ScanBlank);
    // The table must be blank before scan_dma_init lets the DMA read it. The rows then stay dark
    // through the warm-up, until the driver switches them on.
    write_table(blank);
    row_timer_init();
    gclk_timer_init();
    row_spi_init();
    scan_dma_init();
}

// Starting TIM5 is enough, since TIM8 and the row DMA follow its trigger. Call it after
// front_display_scan_init and before front_display_driver_start, which waits for start points.
void front_display_scan_start(void) {
    rova_hal_tim_counter_enable(RovaHalTim5);
}

// Changes only the table; the timers and the DMA run on, so the new state takes hold row by row
// within one pass. It is called from the service's thread and from the frame transfer's interrupt.
void front_display_scan_output_enable(bool enable) {
    if(enable) {
        write_table(scan_table_active.data());
    } else {
        uint8_t blank[ScanRows];
        std::fill(std::begin(blank), std::end(blank), ScanBlank);
        write_table(blank);
    }
}

// Call it once the frame's DMA block is set up. The next end of a pass enables TIM5's match, and
// that match starts the frame.
void front_display_scan_data_sync_enable(void) {
    // Passes end all the time, so an old completion flag is normally waiting. Left set, it would
    // raise the interrupt at once instead of at the end of a pass.
    rova_hal_dma_channel_clear_complete(scan.dma_channel);
    rova_hal_dma_channel_enable_complete_interrupt(scan.dma_channel);
}

void front_display_scan_deinit(void) {
    // The DMA stops first, as it reads the table and writes to SPI2, which is shut down next.
    rova_hal_dma_channel_disable(scan.dma_channel);
    rova_hal_dma_free_gpdma_channel(scan.dma_channel);
    rova_hal_spi2_deinit();
    rova_hal_bus_disable(RovaHalBusSPI2);
    rova_hal_tim_reset(RovaHalTim8);
    rova_hal_bus_disable(RovaHalBusTIM8);
    rova_hal_tim_counter_disable(RovaHalTim5);
    rova_hal_tim_reset(RovaHalTim5);
    rova_hal_bus_disable(RovaHalBusTIM5);
    // The handler is removed only after TIM5 has been stopped and reset, so no match can arrive
    // without one.
    rova_hal_tim5_set_isr(Tim5NvicLevel, nullptr, nullptr);
    for(const GpioPin* pin : {&gpio_front_display_scan_latch, &gpio_front_display_gclk, &gpio_front_display_scan_clk,
                              &gpio_front_display_scan_sdi})
        park_pin(pin);
}
