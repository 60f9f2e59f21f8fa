// The front display's power-enable line.
#include "rova_hal/rova_hal_display_power.h"

#include "rova_hal/rova_hal_resources.h"

// Drives and watches the display's power line through one GPIO. The pin is open-drain with a
// pull-up, so writing false pulls the line low and writing true only releases it to rise.
void rova_hal_display_power_pin_init(void) {
    // Two passes over the same pin: both-edge interrupt mode first, output mode last, so that the
    // pin ends up as an output.
    rova_hal_gpio_init(&gpio_front_display_power_en, GpioModeInterruptRiseFall, GpioPullUp, GpioSpeedLow);
    rova_hal_gpio_init(&gpio_front_display_power_en, GpioModeOutputOpenDrain, GpioPullUp, GpioSpeedLow);
}

void rova_hal_display_power_enable(void) {
    rova_hal_gpio_write(&gpio_front_display_power_en, true);
}

void rova_hal_display_power_disable(void) {
    rova_hal_gpio_write(&gpio_front_display_power_en, false);
}

bool rova_hal_display_power_pin_read(void) {
    return rova_hal_gpio_read(&gpio_front_display_power_en);
}

void rova_hal_display_power_pin_attach_callback(GpioExtiCallback cb, void* ctx) {
    rova_hal_gpio_add_int_callback(&gpio_front_display_power_en, cb, ctx);
}

void rova_hal_display_power_pin_interrupt_enable(void) {
    rova_hal_gpio_enable_int_callback(&gpio_front_display_power_en);
}

void rova_hal_display_power_pin_interrupt_disable(void) {
    rova_hal_gpio_disable_int_callback(&gpio_front_display_power_en);
}
