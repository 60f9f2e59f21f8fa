/* Audio output: block A of SAI1 as a 44.1 kHz, 16-bit mono I2S master
 * transmitter fed by one GPDMA channel that plays a caller's sample buffer
 * as an endless ring, and the NS4168 amplifier's enable line. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    RovaHalSaiEventHalfTransfer = 0,
    RovaHalSaiEventTransferComplete = 1,
} RovaHalSaiEvent;

/* Interrupt context: hand the event on and return. */
typedef void (*RovaHalSaiCallback)(RovaHalSaiEvent event, void* context);

typedef enum {
    RovaHalSaiPinDriverPeripheral = 0, /* SAI1, alternate function 13 */
    RovaHalSaiPinDriverManual = 1,     /* plain push-pull outputs */
} RovaHalSaiPinDriver;

/* Once, on "Init": clocks, pins, amplifier off, block A and its DMA channel.
 * False when the block could not be disabled first. */
bool rova_hal_sai_init(void);
/* `buffer_depth` samples of int16_t; NULL or 0 stops the system. */
void rova_hal_sai_set_buffer(int16_t* buffer, uint32_t buffer_depth);
void rova_hal_sai_set_callback(RovaHalSaiCallback callback, void* context);
/* Masked; failing to enable or disable stops the system. */
void rova_hal_sai_start(void);
void rova_hal_sai_stop(void);
/* Masked for about 16 ms: the pulse code for 65 Hz, then eight silent
 * frames clocked by hand. */
void rova_hal_sai_enable_amplifier(void);
void rova_hal_sai_disable_amplifier(void);

/* The master clock divider for a kernel clock in Hz: the tenths of
 * kernel / (44100 x 256), rounded down except that a tenths digit of 9
 * rounds up. */
uint32_t rova_hal_sai_mckdiv(uint32_t kernel_hz);

#ifdef __cplusplus
}
#endif
