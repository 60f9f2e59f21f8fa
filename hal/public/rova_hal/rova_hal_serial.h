/* Serial ports: configuration, polled and per-byte interrupt transfers, and
 * whole buffers by DMA. A port is used by the one owner that acquired it
 * from serial control (rova_hal_serial_control.h); every call here is made
 * by that owner, and crashes on a NULL handle or, where it needs one, a port
 * that is not initialised. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    RovaHalSerialIdUsart1 = 0,
    RovaHalSerialIdUsart2 = 1,
    RovaHalSerialIdUsart3 = 2,
    RovaHalSerialIdUart4 = 3,
    RovaHalSerialIdUart5 = 4,
    RovaHalSerialIdUsart6 = 5,
    RovaHalSerialIdMax = 6,
} RovaHalSerialId;

typedef struct {
    RovaHalSerialId id;
    bool in_use;
} RovaHalSerialHandle;

typedef enum {
    RovaHalSerialDirectionNone = 0,
    RovaHalSerialDirectionTx = 1,
    RovaHalSerialDirectionRx = 2,
    RovaHalSerialDirectionTxRx = 3,
} RovaHalSerialDirection;

typedef enum {
    RovaHalSerialPinTx = 0,
    RovaHalSerialPinRx = 1,
    RovaHalSerialPinRts = 2,
    RovaHalSerialPinCts = 3,
} RovaHalSerialPin;

typedef enum {
    RovaHalSerialConfigDataBits7 = 0,
    RovaHalSerialConfigDataBits8 = 1,
    RovaHalSerialConfigDataBits9 = 2,
} RovaHalSerialConfigDataBits;

typedef enum {
    RovaHalSerialConfigParityNone = 0,
    RovaHalSerialConfigParityEven = 1,
    RovaHalSerialConfigParityOdd = 2,
} RovaHalSerialConfigParity;

typedef enum {
    RovaHalSerialConfigStopBits_0_5 = 0,
    RovaHalSerialConfigStopBits_1 = 1,
    RovaHalSerialConfigStopBits_1_5 = 2,
    RovaHalSerialConfigStopBits_2 = 3,
} RovaHalSerialConfigStopBits;

typedef enum {
    RovaHalSerialHwFlowControlNone = 0,
    RovaHalSerialHwFlowControlRts = 1,
    RovaHalSerialHwFlowControlCts = 2,
    RovaHalSerialHwFlowControlRtsCts = 3,
} RovaHalSerialHwFlowControl;

typedef enum {
    RovaHalSerialAutoBaudRateModeStartBit = 0,
    RovaHalSerialAutoBaudRateModeFallingEdge = 1,
    RovaHalSerialAutoBaudRateMode0x7FFrame = 2,
    RovaHalSerialAutoBaudRateMode0x55Frame = 3,
} RovaHalSerialAutoBaudRateMode;

typedef enum {
    RovaHalSerialRxEventData = 1,
    RovaHalSerialRxEventIdle = 2,
    RovaHalSerialRxEventFrameError = 4,
    RovaHalSerialRxEventNoiseError = 8,
    RovaHalSerialRxEventParityError = 16,
    RovaHalSerialRxEventOverrunError = 32,
} RovaHalSerialRxEvent;

typedef enum {
    RovaHalSerialTxEventComplete = 1,
} RovaHalSerialTxEvent;

/* Both run in interrupt context. */
typedef void (*RovaHalSerialRxCallback)(RovaHalSerialHandle* handle, RovaHalSerialRxEvent events, void* context);
typedef void (*RovaHalSerialTxCallback)(RovaHalSerialHandle* handle, RovaHalSerialTxEvent event, void* context);

/* 8N1 at `baud_rate`, both directions, no flow control, FIFOs flushed.
 * Crashes when the port is initialised already. */
void rova_hal_serial_init(RovaHalSerialHandle* handle, uint32_t baud_rate);
void rova_hal_serial_deinit(RovaHalSerialHandle* handle);

void rova_hal_serial_set_transfer_direction(RovaHalSerialHandle* handle, RovaHalSerialDirection direction);
void rova_hal_serial_set_config(RovaHalSerialHandle* handle, RovaHalSerialConfigDataBits data_bits,
                                RovaHalSerialConfigParity parity, RovaHalSerialConfigStopBits stop_bits);

/* 10 to 20,000,000 baud. */
bool rova_hal_serial_is_baud_rate_supported(RovaHalSerialHandle* handle, uint32_t baud_rate);
/* An unsupported rate crashes. */
void rova_hal_serial_set_baud_rate(RovaHalSerialHandle* handle, uint32_t baud_rate);
/* The rate the divider gives, which may differ a little from the one set. */
uint32_t rova_hal_serial_get_baud_rate(RovaHalSerialHandle* handle);
/* Detects the peer's rate from its next frame; yields up to `timeout_ms`.
 * False on a detection error or when nothing was detected in time. */
bool rova_hal_serial_set_auto_baud_rate(RovaHalSerialHandle* handle, RovaHalSerialAutoBaudRateMode mode,
                                        uint32_t timeout_ms);
/* A port without RTS and CTS pins ignores this. */
void rova_hal_serial_set_hw_flow_control(RovaHalSerialHandle* handle, RovaHalSerialHwFlowControl flow);

void rova_hal_serial_suspend(RovaHalSerialHandle* handle);
void rova_hal_serial_resume(RovaHalSerialHandle* handle);
bool rova_hal_serial_is_enabled(RovaHalSerialHandle* handle);

/* Polled send of a non-empty buffer; waits for room before each byte and
 * writes no byte once `timeout_ms` (RovaWaitForever: none) has run out.
 * Returns the bytes written. Threads; also interrupts with room to send. */
size_t rova_hal_serial_tx(RovaHalSerialHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout_ms);
/* Waits until the last transfer has left. */
bool rova_hal_serial_tx_wait_complete(RovaHalSerialHandle* handle, uint32_t timeout_ms);
/* Polled receive; also from the receive callback. */
bool rova_hal_serial_rx_available(RovaHalSerialHandle* handle);
uint8_t rova_hal_serial_rx(RovaHalSerialHandle* handle);

/* Per-byte receive interrupt, and the line errors when `report_errors`. */
void rova_hal_serial_async_rx_start(RovaHalSerialHandle* handle, bool report_errors);
void rova_hal_serial_async_rx_stop(RovaHalSerialHandle* handle);
void rova_hal_serial_set_rx_callback(RovaHalSerialHandle* handle, RovaHalSerialRxCallback callback, void* context);
void rova_hal_serial_set_tx_callback(RovaHalSerialHandle* handle, RovaHalSerialTxCallback callback, void* context);

/* Two GPDMA channels (none free crashes). A finished receive block calls the
 * receive callback with Data, each finished send the transmit callback with
 * Complete. A send started while another runs follows it on the line back to
 * back, in order; more than eight waiting crashes. */
void rova_hal_serial_dma_init(RovaHalSerialHandle* handle);
void rova_hal_serial_dma_tx(RovaHalSerialHandle* handle, const uint8_t* buffer, size_t size);
void rova_hal_serial_dma_rx_start(RovaHalSerialHandle* handle, uint8_t* buffer, size_t size);

void rova_hal_serial_clear(RovaHalSerialHandle* handle, RovaHalSerialDirection direction);
/* The level of one of the port's pins; a pin above 3 crashes. */
bool rova_hal_serial_get_pin_state(RovaHalSerialHandle* handle, RovaHalSerialPin pin);

#ifdef __cplusplus
}
#endif
