/* The front display's power-enable line (PB12): an open-drain output that
 * the front display service drives and also watches through its external
 * interrupt. */
#pragma once

#include <stdbool.h>

#include "rova_hal/rova_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Arms the line's external interrupt on both edges with pull-up, then makes
 * the pin an open-drain output; the interrupt set-up stays. Any thread. */
void rova_hal_display_power_pin_init(void);

/* Releases the line (high through the pull-up) / drives it low. Any
 * thread. */
void rova_hal_display_power_enable(void);
void rova_hal_display_power_disable(void);

/* The level on the line, also while the pin drives it: whatever holds the
 * line low from outside shows. Any context. */
bool rova_hal_display_power_pin_read(void);

/* The edge callback runs in interrupt context. Attaching twice crashes. Any
 * thread. */
void rova_hal_display_power_pin_attach_callback(GpioExtiCallback cb, void* ctx);
void rova_hal_display_power_pin_interrupt_enable(void);
void rova_hal_display_power_pin_interrupt_disable(void);

#ifdef __cplusplus
}
#endif
