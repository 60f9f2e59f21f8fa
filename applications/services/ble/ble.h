/* The BLE service's calls that the factory reset and the status bar make;
 * the service itself comes with the connectivity work. */
#pragma once

#include <rova.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Exists only while the service runs: check rova_record_exists first. */
#define RECORD_BLE "ble"

typedef struct Ble Ble;

typedef uint8_t BleServiceStatus;
enum {
    BleServiceStatusReset = 0,
    BleServiceStatusInitialization = 1,
    BleServiceStatusReady = 2,       /* initialised, BLE disabled */
    BleServiceStatusAdvertising = 3, /* enabled */
    BleServiceStatusConnectable = 4, /* a phone is paired */
    BleServiceStatusConnected = 5,   /* ... and connected */
    BleServiceStatusError = 6,
    BleServiceStatusCount = 7,
};

#define BLE_REMOTE_DEVICE_ADDRESS_SIZE 18

/* 19 bytes, also the payload of the co-processor's status frames. */
typedef struct __attribute__((packed)) {
    BleServiceStatus status;
    char remote_device_address[BLE_REMOTE_DEVICE_ADDRESS_SIZE]; /* NUL-terminated, empty when none */
} BleState;

/* The status pubsub: every message is a BleState. Any thread; a NULL
 * service stops the system. */
RovaPubSub* ble_get_pubsub(Ble* ble);

/* Forgets the pairing when a peer is connectable or connected; blocks for
 * the co-processor's answer. */
bool ble_forget(Ble* ble);

#ifdef __cplusplus
}
#endif
