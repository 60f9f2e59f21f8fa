/* The records of intercom channel Ble, shared by both ends of the link.
 * Every message starts with one 14-byte header and is exactly
 * 14 + data_size bytes; all fields little-endian and packed. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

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

/* The largest message either side sends: what one intercom frame holds
 * less the room the co-processor keeps for its own framing. */
#define BLE_INTERCOM_MESSAGE_MAX 1004

typedef uint8_t BleIntercomFrameSource;
enum {
    BleIntercomFrameSourceUnknown = 0,
    BleIntercomFrameSourceSystem = 1,
    BleIntercomFrameSourceService = 2,
};

typedef uint8_t BleIntercomFrameType;
enum {
    BleIntercomFrameTypeUnknown = 0,
    BleIntercomFrameTypeRequest = 1,
    BleIntercomFrameTypeResponse = 2,
};

typedef uint8_t BleSystemCommand;
enum {
    BleCommandUnknown = 0,
    BleCommandInit = 1,
    BleCommandDeinit = 2,
    BleCommandEnable = 3,
    BleCommandDisable = 4,
    BleCommandGetStatus = 5,
    BleCommandSetStatus = 6,
    BleCommandForgetPairing = 7,
    BleCommandCount = 8,
};

typedef uint8_t BleServiceCommandEnum;
enum {
    BleServiceCommandInit = 1,
    BleServiceCommandDeinit = 2,
    BleServiceCommandRun = 3, /* device-internal, never sent */
    BleServiceCommandUpdate = 4,
};

typedef uint16_t BleServiceIndex;
enum {
    BleServiceIndexGenericAccess = 0,
    BleServiceIndexGenericAttribute = 1,
    BleServiceIndexDeviceInfo = 2,
    BleServiceIndexBattery = 3,
    BleServiceIndexNordicUart = 4,
    BleServiceIndexHm10Uart = 5,
    BleServiceIndexCount = 6,
};

typedef struct __attribute__((packed)) {
    uint8_t result;  /* outcome of a response; 1 on requests */
    uint8_t command; /* BleSystemCommand or BleServiceCommandEnum */
    uint16_t service_index;
    uint32_t num; /* the sending service's frame counter; 0 for system commands */
    BleIntercomFrameSource source;
    BleIntercomFrameType frame_type;
    uint32_t data_size;
} BleIntercomFrameHeader;

/* One characteristic in a Service frame's payload, after its uint32
 * char_count; followed by data_size value bytes (none for a Response). */
typedef struct __attribute__((packed)) {
    uint16_t index;
    uint16_t data_size;
    BleIntercomFrameType frame_type; /* Request carries a value, Response acknowledges */
    uint32_t seq_num;
} BleCharacteristicData;

/* A characteristic value holds at most this many bytes. */
#define BLE_CHARACTERISTIC_MAX_SIZE 255

#ifdef __cplusplus
static_assert(sizeof(BleIntercomFrameHeader) == 14);
static_assert(sizeof(BleCharacteristicData) == 9);
static_assert(sizeof(BleState) == 19);
#endif

#ifdef __cplusplus
}
#endif
