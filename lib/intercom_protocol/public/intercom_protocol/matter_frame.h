/* The records of intercom channel Matter, shared by both ends of the link:
 * every frame is exactly 538 bytes, little-endian, the type at offset 0,
 * the payload from offset 2; bytes past the payload are zero. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MATTER_INTERCOM_FRAME_SIZE 538
#define MATTER_CD_MAX_SIZE 512

typedef uint8_t MatterIntercomFrameType;
enum {
    MatterIntercomFrameTypeInitialization = 0, /* to the co-processor */
    MatterIntercomFrameTypeBackendReady = 1,   /* from it */
    MatterIntercomFrameTypeSwitchState = 2,    /* both ways */
    MatterIntercomFrameTypeSwitchStartupMode = 3,
    MatterIntercomFrameTypeReset = 4,
    MatterIntercomFrameTypeCommission = 5,
    MatterIntercomFrameTypePairingCodes = 6,
    MatterIntercomFrameTypeCommissionStatus = 7,
    MatterIntercomFrameTypeFabricCountUpdate = 8,
    MatterIntercomFrameTypeCount = 9,
};

typedef struct __attribute__((packed)) {
    uint8_t hardware_version_num;
    char hardware_version_str[20];
    uint8_t padding;
    uint8_t cd_data[MATTER_CD_MAX_SIZE];
    uint16_t cd_length;
} MatterInitializationPayload;

typedef struct __attribute__((packed)) {
    uint8_t success;
    char qr_code[256];
    char manual_code[27];
} MatterPairingCodesPayload;

typedef struct __attribute__((packed)) {
    MatterIntercomFrameType type;
    uint8_t padding;
    union {
        MatterInitializationPayload initialization;
        MatterPairingCodesPayload pairing_codes;
        uint8_t switch_state;      /* MatterSwitchState */
        uint8_t startup_mode;      /* MatterSwitchStartupMode */
        uint8_t commission_status; /* MatterCommissioningStatus */
        uint8_t fabric_count;
        uint8_t bytes[MATTER_INTERCOM_FRAME_SIZE - 2];
    };
} MatterIntercomFrame;

#ifdef __cplusplus
static_assert(sizeof(MatterIntercomFrame) == MATTER_INTERCOM_FRAME_SIZE);
static_assert(offsetof(MatterIntercomFrame, initialization.cd_data) == 24);
static_assert(offsetof(MatterIntercomFrame, initialization.cd_length) == 536);
static_assert(offsetof(MatterIntercomFrame, pairing_codes.manual_code) == 259);
#endif

#ifdef __cplusplus
}
#endif
