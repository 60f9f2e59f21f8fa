/* The general-purpose and advanced timers TIM5 and TIM8 as the front
 * display's row scan uses them: time base, output-compare channels,
 * capture/compare flags and interrupts, and TIM5's interrupt vector. Any
 * thread, or an interrupt for the flag and interrupt-enable calls. */
#pragma once

#include "rova_hal/rova_hal_interrupt.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    RovaHalTim5 = 0,
    RovaHalTim8 = 1,
} RovaHalTim;

/* Slave-mode trigger inputs (the internal trigger selection field). */
#define ROVA_HAL_TIM_ITR_TIM5 0x08

typedef struct {
    uint16_t prescaler;   /* counter clock = timer clock / (prescaler + 1) */
    uint32_t auto_reload; /* period - 1 */
    bool auto_reload_preload;
    uint8_t repetition;        /* update events every repetition + 1 periods */
    bool one_pulse;            /* stop at the update event */
    bool trgo_update;          /* update event as trigger output */
    bool slave_trigger;        /* slave mode Trigger: a trigger starts the counter */
    uint8_t trigger_selection; /* ROVA_HAL_TIM_ITR_* */
} RovaHalTimBase;

typedef enum {
    RovaHalTimOcToggle = 0,
    RovaHalTimOcPwm1 = 1,
} RovaHalTimOcMode;

typedef struct {
    RovaHalTimOcMode mode;
    uint32_t compare;
    bool preload;
    bool polarity_low;  /* inverted output */
    bool complementary; /* output on the complementary pin instead of the main one */
} RovaHalTimOutputCompare;

/* Registers of the timer back to reset values, counter stopped. */
void rova_hal_tim_reset(RovaHalTim tim);
void rova_hal_tim_configure(RovaHalTim tim, const RovaHalTimBase* base);
/* channel 1..4 */
void rova_hal_tim_configure_channel(RovaHalTim tim, uint8_t channel, const RovaHalTimOutputCompare* oc);
void rova_hal_tim_enable_main_output(RovaHalTim tim);
void rova_hal_tim_counter_enable(RovaHalTim tim);
void rova_hal_tim_counter_disable(RovaHalTim tim);

void rova_hal_tim_clear_cc_flag(RovaHalTim tim, uint8_t channel);
void rova_hal_tim_enable_cc_interrupt(RovaHalTim tim, uint8_t channel);
void rova_hal_tim_disable_cc_interrupt(RovaHalTim tim, uint8_t channel);

/* Installs TIM5's vector at NVIC level `level` (0 is the highest; above the
 * kernel's limit such a handler must not call the kernel) and enables the
 * line; NULL disables the line in the interrupt controller. Thread
 * context. */
void rova_hal_tim5_set_isr(uint8_t level, RovaHalInterruptISR isr, void* context);

#ifdef __cplusplus
}
#endif
