/* Driver of the NS4168 class-D amplifier's enable line. The line also picks
 * the amplifier's high-pass corner by the number of pulses it gets when the
 * amplifier is switched on. */
#pragma once

#include "rova_hal/rova_hal_gpio.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const GpioPin* gpio_pin;
} NS4168;

/* Pulse count of each high-pass corner. */
typedef enum {
    Ns4168Hpf_28Hz = 1,
    Ns4168Hpf_40Hz = 3,
    Ns4168Hpf_65Hz = 4,
    Ns4168Hpf_120Hz = 5,
    Ns4168Hpf_240Hz = 6,
    Ns4168Hpf_458Hz = 7,
    Ns4168Hpf_910Hz = 8,
    Ns4168Hpf_1820Hz = 9,
    Ns4168Hpf_3500Hz = 10,
    Ns4168Hpf_6600Hz = 11,
    Ns4168Hpf_20Hz = 12,
} Ns4168Hpf;

/* The handle lives as long as the system; never freed. */
NS4168* ns4168_alloc(const GpioPin* pin);
/* Pin low, then a push-pull output: the amplifier off. */
void ns4168_init(NS4168* handle);
/* 120 us low, then `hpf` rising edges (5 us low / 5 us high after the
 * first), then 10 ms high. Spins: call with interrupts masked so that no
 * pulse stretches. */
void ns4168_power_on(NS4168* handle, Ns4168Hpf hpf);
void ns4168_power_off(NS4168* handle);

#ifdef __cplusplus
}
#endif
