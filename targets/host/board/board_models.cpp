// The board's wiring of the simulated world: which model sits on which bus
// and on which of the microcontroller's pins. The models name no pin of the
// board; the board hands each the lines it is wired to.
#include "chips/host_chips.h"
#include "chips/led_chain_model.h"
#include "peripherals/host_gpio.h"
#include "peripherals/host_i2c.h"
#include "peripherals/host_octospi.h"
#include "peripherals/host_row_scan.h"
#include "peripherals/host_sai.h"
#include "peripherals/host_sdmmc.h"
#include "peripherals/host_spi.h"
#include "peripherals/peer_wire_pins.h"
#include "rova/core/log.h"
#include "rova_hal/rova_hal_resources.h"
#include "sim_log/sim_log.h"

namespace board {
namespace {

// The models' lines go to the firmware's log, under their own tags.
void log_to_firmware(void*, const char* tag, const char* text) {
    rova_log_print_format(RovaLogLevelError, tag, "%s", text);
}

constinit HostGpioSimPin charger_interrupt{&gpio_bq25798_irq};
constinit HostGpioSimPin oled_cs{&gpio_back_display_cs};
constinit HostGpioSimPin oled_dc{&gpio_back_display_dc};
constinit HostGpioSimPin oled_vcc_en{&gpio_back_display_vcc_en};
constinit HostGpioSimPin oled_fr{&gpio_back_display_fr};
constinit HostGpioSimPin amplifier_enable{&gpio_audio_en};
constinit HostGpioSimPin front_power{&gpio_front_display_power_en};
constinit HostGpioSimPin coprocessor_reset{&gpio_917_rst};
constinit HostGpioSimPin coprocessor_boot{&gpio_917_swo};

void attach_models() {
    sim_log_set_sink(log_to_firmware, nullptr);
    // I2C1: the charger and the light sensor.
    host_chips_bq25798().attach_interrupt(charger_interrupt);
    host_i2c1.attach(Bq25798Model::Address, &host_chips_bq25798());
    host_i2c1.attach(Bh1730Model::Address, &host_chips_bh1730());
    // SPI1: the back display's controller.
    host_chips_ssd1320().attach({&oled_cs, &oled_dc, &oled_vcc_en, &oled_fr});
    host_spi1.attach(&host_chips_ssd1320());
    // SAI1: the amplifier, enabled by its own line.
    host_chips_ns4168().attach(amplifier_enable);
    host_sai_attach(&host_sai_sink());
    // OCTOSPI1 and the row scan: the front LED chain.
    led_chain_model_attach_power(front_power);
    host_octospi_attach(&led_chain_model_octospi());
    host_row_scan_attach(&led_chain_model_row_scan());
    // SDMMC1: the storage device.
    host_sdmmc_attach(&host_chips_sd_card());
    // The co-processor's reset and boot-strap lines.
    peer_wire_attach_pins(coprocessor_reset, coprocessor_boot);
}

} // namespace

} // namespace board

// The models are wired as the image loads, before main and before any test
// fixture, as a simulated board's runner brings its hardware models up
// before the CPU boots. The link names this symbol
// (targets/host/CMakeLists.txt), so every executable of the board carries
// it, whatever of the board it uses.
extern "C" const bool board_models_attached_at_load = [] {
    board::attach_models();
    return true;
}();
