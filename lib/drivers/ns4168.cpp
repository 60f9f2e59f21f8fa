// NS4168 amplifier: the enable line and its pulse code.
#include "drivers/ns4168.h"

#include "rova/core/check.h"
#include "rova/core/kernel.h"
#include "rova/core/memmgr.h"

#include <new>

NS4168* ns4168_alloc(const GpioPin* pin) {
    rova_check(pin);
    // Kept for the life of the system, like the other start-up objects.
    return new(memmgr_alloc_from_pool(sizeof(NS4168))) NS4168{pin};
}

void ns4168_init(NS4168* handle) {
    rova_check(handle);
    rova_hal_gpio_write(handle->gpio_pin, false);
    rova_hal_gpio_init_simple(handle->gpio_pin, GpioModeOutputPushPull);
}

void ns4168_power_on(NS4168* handle, Ns4168Hpf hpf) {
    rova_check(handle);
    rova_hal_gpio_write(handle->gpio_pin, false);
    rova_delay_us(120);
    rova_hal_gpio_write(handle->gpio_pin, true);
    for(int pulse = 1; pulse < int(hpf); pulse++) {
        rova_delay_us(5);
        rova_hal_gpio_write(handle->gpio_pin, false);
        rova_delay_us(5);
        rova_hal_gpio_write(handle->gpio_pin, true);
    }
    rova_delay_us(10000);
}

void ns4168_power_off(NS4168* handle) {
    rova_check(handle);
    rova_hal_gpio_write(handle->gpio_pin, false);
}
