/* GPIO: pin configuration, reads and writes, and the 16 external-interrupt
 * lines with at most one callback each. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The register block of one GPIO port (A..J). */
typedef struct GpioPortRegisters GpioPortRegisters;
#define GPIO_PORT_COUNT 10
extern GpioPortRegisters gpio_ports[GPIO_PORT_COUNT];

typedef struct {
    GpioPortRegisters* port;
    uint16_t pin; /* exactly one bit set */
} GpioPin;

typedef enum {
    GpioModeInput = 0,
    GpioModeOutputPushPull = 1,
    GpioModeOutputOpenDrain = 2,
    GpioModeAltFunctionPushPull = 3,
    GpioModeAltFunctionOpenDrain = 4,
    GpioModeAnalog = 5,
    GpioModeInterruptRise = 6,
    GpioModeInterruptFall = 7,
    GpioModeInterruptRiseFall = 8,
    GpioModeEventRise = 9,
    GpioModeEventFall = 10,
    GpioModeEventRiseFall = 11,
} GpioMode;

typedef enum {
    GpioPullNo = 0,
    GpioPullUp = 1,
    GpioPullDown = 2,
} GpioPull;

typedef enum {
    GpioSpeedLow = 0,
    GpioSpeedMedium = 1,
    GpioSpeedHigh = 2,
    GpioSpeedVeryHigh = 3,
} GpioSpeed;

/* The chip's alternate-function numbers, named by what this board uses them
 * for. */
typedef enum {
    GpioAltFn0System = 0,
    GpioAltFn1 = 1,
    GpioAltFn2 = 2,
    GpioAltFn3 = 3,
    GpioAltFn4I2C = 4,
    GpioAltFn5Spi = 5,
    GpioAltFn6 = 6,
    GpioAltFn7Usart = 7,
    GpioAltFn8Uart = 8,
    GpioAltFn9 = 9,
    GpioAltFn10 = 10,
    GpioAltFn11 = 11,
    GpioAltFn12Sdmmc = 12,
    GpioAltFn13Sai = 13,
    GpioAltFn14 = 14,
    GpioAltFn15EventOut = 15,
    GpioAltFnUnused = 16,
} GpioAltFn;

typedef void (*GpioExtiCallback)(void* context);

/* Port clocks on and the 16 external-interrupt lines enabled at level 10.
 * Before the scheduler. */
void rova_hal_resources_init_early(void);
void rova_hal_resources_deinit_early(void);

/* Configuration. Any thread; a bad port, pin mask, speed or mode crashes. */
void rova_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn);
/* Without an alternate function: the two alternate-function modes crash. */
void rova_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed);
/* No pull, low speed. */
void rova_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode);

/* External-interrupt callbacks, run in interrupt context at level 10. One
 * callback per pin number, shared by all ports: adding to a filled slot
 * crashes. Enabling and disabling keep the callback; there is no removal.
 * Any thread. */
void rova_hal_gpio_add_int_callback(const GpioPin* gpio, GpioExtiCallback cb, void* ctx);
void rova_hal_gpio_enable_int_callback(const GpioPin* gpio);
void rova_hal_gpio_disable_int_callback(const GpioPin* gpio);

/* The pin's bit number, 16 when no bit is set. */
uint8_t rova_hal_gpio_get_pin_num(const GpioPin* gpio);

/* The port's set/reset and input registers. Any context. */
void rova_hal_gpio_write(const GpioPin* gpio, bool state);
bool rova_hal_gpio_read(const GpioPin* gpio);

#ifdef __cplusplus
}
#endif
