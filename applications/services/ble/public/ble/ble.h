/* The BLE service "BleSrv" (record "ble"): drives the co-processor's
 * Bluetooth LE peripheral over intercom channel Ble. The co-processor holds
 * the radio, advertising, pairing and the GATT database; this service tells
 * it to initialise, enable, disable and forget pairings, follows its status,
 * and mirrors the six GATT services whose values live on the device. */
#pragma once

#include "rova/rova.h"
#include "intercom_protocol/ble_frame.h"
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Exists only while the service runs: check rova_record_exists first. */
#define RECORD_BLE "ble"

typedef struct Ble Ble;

typedef uint8_t BleUartChannel;
enum {
    BleUartChannelNordic = 0, /* the HTTP API */
    BleUartChannelHM10 = 1,   /* the state stream */
};

/* A remote change of a characteristic: runs on "BleSrv"; copy what you keep. */
typedef void (*BleUpdateCallback)(size_t size, const uint8_t* data, void* context);
/* A local change was acknowledged by the co-processor: runs on "BleSrv". */
typedef void (*BleTransmissionDoneCallback)(void* context);

/* The service thread's body (row "BleSrv" of the service table). */
int32_t ble_srv(void* context);

/* The blocking calls below run one system command each and wait for the
 * co-processor's answer; a command the co-processor never answers fails
 * after 5 s (BLE_COMMAND_TIMEOUT_MS), so no caller waits longer than that
 * and the commands queued before it. Any thread but "BleSrv"; a NULL
 * service or output stops the system. */
#define BLE_COMMAND_TIMEOUT_MS 5000

/* GetStatus: on success the co-processor's 19-byte answer. */
bool ble_get_state(Ble* ble, BleState* state);
/* Enable: advertising starts; the setting "enabled" becomes true. */
bool ble_start(Ble* ble);
/* Disable: advertising stops; the setting "enabled" becomes false. */
bool ble_stop(Ble* ble);
/* Forgets the pairing when a peer is connectable or connected; false
 * without sending anything otherwise. */
bool ble_forget(Ble* ble);

/* The local status, without asking the co-processor. Any thread, no wait. */
BleServiceStatus ble_get_local_status(Ble* ble);

/* The status pubsub: every message is a BleState. Callbacks run on "BleSrv"
 * and must only copy and post. Any thread. */
RovaPubSub* ble_get_pubsub(Ble* ble);

/* The UART services (channel Nordic: service 4, HM10: service 5). A channel
 * of 2 or more stops the system. Any thread.
 * Writes the Tx characteristic: waits up to 250 ms for the previous write
 * to be acknowledged; false when it was not, when the value is longer than
 * 237 bytes, or while the services are not initialised. */
bool ble_uart_tx_data(Ble* ble, BleUartChannel channel, const uint8_t* data, size_t size);
/* The update callback of the Rx characteristic; NULL clears it. */
void ble_uart_set_rx_callback(Ble* ble, BleUartChannel channel, BleUpdateCallback callback, void* context);
/* The transmission-done callback of the Tx characteristic; NULL clears it. */
void ble_uart_set_tx_done_callback(Ble* ble, BleUartChannel channel, BleTransmissionDoneCallback callback,
                                   void* context);
/* The update callback of the Nordic service's counter ("Uart Cnt"). */
void ble_uart_set_session_callback(Ble* ble, BleUpdateCallback callback, void* context);
/* Writes "Uart Cnt" as a little-endian uint32; the rules of
 * ble_uart_tx_data apply. */
bool ble_uart_session_set_value(Ble* ble, uint32_t value);

#ifdef __cplusplus
}
#endif
