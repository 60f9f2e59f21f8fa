// SPI1: the bus object, the back display's handle and polled transmission.
#include "rova_hal/rova_hal_spi.h"

#include "rova/core/check.h"
#include "rova/core/log.h"
#include "rova/core/mutex.h"
#include "peripherals/host_spi.h"
#include "rova_hal/rova_hal_bus.h"
#include "rova_hal/rova_hal_resources.h"

// Drives SPI1 through two layers of event callbacks: one for the bus (mutex and peripheral clock)
// and one for the back display's handle (pins, registers and chip select). Early init must run
// first, since it creates the mutex that acquire locks. A caller then acquires the handle,
// transmits any number of times and releases it. The bus's current_handle records who holds it,
// and transmit and release check it against the handle they are given.
#define TAG "RovaHalSpiConfig"

using namespace host_spi;

namespace {

void bus_event(RovaHalSpiBus* bus, RovaHalSpiBusEvent event) {
    switch(event) {
    case RovaHalSpiBusEventInit:
        bus->mutex = rova_mutex_alloc(RovaMutexTypeNormal);
        bus->current_handle = nullptr;
        break;
    case RovaHalSpiBusEventDeinit:
        rova_mutex_free(bus->mutex);
        bus->mutex = nullptr;
        break;
    case RovaHalSpiBusEventLock:
        // The holder coming back for the bus would wait on itself forever.
        rova_check(rova_mutex_get_owner(bus->mutex) != rova_thread_get_current_id());
        rova_check(rova_mutex_acquire(bus->mutex, RovaWaitForever) == RovaStatusOk);
        break;
    case RovaHalSpiBusEventUnlock:
        rova_check(rova_mutex_release(bus->mutex) == RovaStatusOk);
        break;
    case RovaHalSpiBusEventActivate:
        rova_hal_bus_enable(RovaHalBusSPI1);
        break;
    case RovaHalSpiBusEventDeactivate:
        rova_hal_bus_disable(RovaHalBusSPI1);
        break;
    }
}

void apply_preset(SpiTypeDef* spi, const RovaHalSpiBusCfg& cfg) {
    if(spi->read_cr1() & CR1_SPE) return; // the configuration is locked while enabled
    // For the back display preset this gives 0 for the prescaler, no CRC bit and 7 in the data
    // size field, which holds the frame length minus one, so frames are 8 bits.
    spi->write_cfg1(cfg.baud_prescaller << CFG1_MBR_SHIFT | (cfg.crc_mode ? CFG1_CRCEN : 0) |
                    (cfg.data_width & CFG1_DSIZE_MASK));
    // With software slave select, the internal select level must be high before CFG2 turns the
    // peripheral into a master; a low level there would raise a mode fault.
    if(cfg.nss_mode && cfg.mode) spi->write_cr1(spi->read_cr1() | CR1_SSI);
    spi->write_cfg2((cfg.nss_mode ? CFG2_SSM : 0) | (cfg.clk_polarity ? CFG2_CPOL : 0) |
                    (cfg.clk_phase ? CFG2_CPHA : 0) | (cfg.bit_order ? CFG2_LSBFRST : 0) |
                    (cfg.mode ? CFG2_MASTER : 0) | cfg.transfer_dir << CFG2_COMM_SHIFT);
    // Half-duplex direction: transmit when the transfer direction is 3.
    const uint32_t cr1 = spi->read_cr1();
    spi->write_cr1(cfg.transfer_dir == 3 ? (cr1 | CR1_HDDIR) : (cr1 & ~CR1_HDDIR));
    if(cfg.crc_mode) spi->write_crcpoly(cfg.crc_poly);
}

void back_display_event(RovaHalSpiBusHandle* handle, RovaHalSpiBusHandleEvent event) {
    SpiTypeDef* spi = handle->bus->spi;
    switch(event) {
    case RovaHalSpiBusHandleEventInit:
        // The output level is set high before the pin becomes an output, so the display is not
        // selected by a low pulse during init.
        rova_hal_gpio_write(handle->cs, true);
        rova_hal_gpio_init(handle->cs, GpioModeOutputPushPull, GpioPullUp, GpioSpeedMedium);
        rova_hal_gpio_init_ex(handle->mosi, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn5Spi);
        rova_hal_gpio_init_ex(handle->sck, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn5Spi);
        break;
    case RovaHalSpiBusHandleEventDeinit:
        break;
    case RovaHalSpiBusHandleEventActivate:
        apply_preset(spi, rova_hal_spi_preset_back_display);
        // The transfer start bit takes effect only on an enabled peripheral, so SPE is written
        // first and CSTART in a separate write.
        spi->write_cr1(spi->read_cr1() | CR1_SPE);
        if(rova_hal_spi_preset_back_display.mode) spi->write_cr1(spi->read_cr1() | CR1_CSTART);
        // Selected last, so the display sees no change of configuration or clock polarity while it
        // is listening.
        rova_hal_gpio_write(handle->cs, false);
        break;
    case RovaHalSpiBusHandleEventDeactivate:
        rova_hal_gpio_write(handle->cs, true);
        // Clearing SPE also unlocks the configuration, so the next acquire can apply its preset
        // instead of returning early.
        spi->write_cr1(spi->read_cr1() & ~CR1_SPE);
        break;
    }
}

} // namespace

const RovaHalSpiBusCfg rova_hal_spi_preset_back_display = {
    .mode = 1,
    .transfer_dir = 1, // simplex transmitter
    .data_width = 7,   // 8 bits
    .clk_polarity = 1,
    .clk_phase = 1,
    .nss_mode = 1,
    .baud_prescaller = 0, // /2
    .bit_order = 0,
    .crc_mode = 0,
    .crc_poly = 7,
};

RovaHalSpiBus rova_hal_spi_bus_1 = {
    .spi = &host_spi1,
    .callback = bus_event,
    .current_handle = nullptr,
    .mutex = nullptr,
};

RovaHalSpiBusHandle rova_hal_spi_bus_handle_back_display = {
    .bus = &rova_hal_spi_bus_1,
    .callback = back_display_event,
    .miso = nullptr,
    .mosi = &gpio_back_display_spi_sdin,
    .sck = &gpio_back_display_spi_sclk,
    .cs = &gpio_back_display_cs,
};

void rova_hal_spi_config_init_early(void) {
    rova_hal_spi_bus_1.callback(&rova_hal_spi_bus_1, RovaHalSpiBusEventInit);
    rova_hal_spi_bus_handle_back_display.callback(&rova_hal_spi_bus_handle_back_display, RovaHalSpiBusHandleEventInit);
}

void rova_hal_spi_config_init(void) {
    ROVA_LOG_I(TAG, "Init OK");
}

// Blocks until the bus is free. The lock comes first so that the clock, current_handle and
// registers change only under the mutex.
void rova_hal_spi_acquire(RovaHalSpiBusHandle* handle) {
    rova_check(handle);
    RovaHalSpiBus* bus = handle->bus;
    bus->callback(bus, RovaHalSpiBusEventLock);
    bus->callback(bus, RovaHalSpiBusEventActivate);
    rova_check(bus->current_handle == nullptr);
    bus->current_handle = handle;
    handle->callback(handle, RovaHalSpiBusHandleEventActivate);
}

void rova_hal_spi_release(RovaHalSpiBusHandle* handle) {
    rova_check(handle);
    RovaHalSpiBus* bus = handle->bus;
    rova_check(bus->current_handle == handle);
    handle->callback(handle, RovaHalSpiBusHandleEventDeactivate);
    // Cleared while the mutex is still held, because the next holder checks for null right after
    // locking.
    bus->current_handle = nullptr;
    bus->callback(bus, RovaHalSpiBusEventDeactivate);
    bus->callback(bus, RovaHalSpiBusEventUnlock);
}

bool rova_hal_spi_bus_tx(RovaHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout) {
    (void)timeout;
    rova_check(handle);
    rova_check(handle->bus->current_handle == handle);
    rova_check(buffer);
    // An empty transfer is refused, not treated as a success.
    rova_check(size);
    SpiTypeDef* spi = handle->bus->spi;
    {
        SpiTypeDef::Run run(*spi);
        size_t sent = 0;
        while(sent < size) {
            // A byte is written only when the FIFO reports room; otherwise the loop polls the
            // status again with sent unchanged.
            if(run.read_sr() & SR_TXP) run.write_txdr8(buffer[sent++]);
        }
        // TXP only means room in the FIFO. Waiting for TXC lets the last byte leave the wire
        // before a release raises chip select.
        while(!(run.read_sr() & SR_TXC)) {
        }
    }
    spi->write_ifcr(IFCR_OVRC);
    return true;
}
