/*
 * The device's factory data: the four OTP records, the MCU unique id and what
 * is derived from them (model code, hardware version text, USB MAC). Filled
 * once by rova_hal_version_init before the scheduler; every getter is then
 * callable from any thread and never waits. A missing record is not an
 * error: each getter has its fallback.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "rova_hal/rova_hal_flash_otp.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ROVA_HAL_VERSION_UID_SIZE 12
#define ROVA_HAL_VERSION_PUBKEY_SIZE 56
#define ROVA_HAL_VERSION_SIGNATURE_SIZE 56

/* The first three bytes of a USB MAC derived from the unique id: a locally
 * administered prefix, so that it can never take a vendor's address. */
#define ROVA_HAL_VERSION_MAC_PREFIX_0 0x02
#define ROVA_HAL_VERSION_MAC_PREFIX_1 0x4F
#define ROVA_HAL_VERSION_MAC_PREFIX_2 0x56

typedef enum {
    RovaHalVersionColorUnknown = 0,
    RovaHalVersionColorWhite = 1,
} RovaHalVersionColor;

typedef enum {
    RovaHalVersionKeyCurveNone = 0,
    RovaHalVersionKeyCurveSecp224r1 = 1,
} RovaHalVersionKeyCurve;

typedef struct __attribute__((packed)) {
    RovaHalFlashOtpHeader header;
    uint32_t hw_timestamp; /* manufacturing time, Unix seconds */
    uint8_t u5_usb_mac[6];
    char hw_model[8]; /* not NUL-terminated */
    uint8_t hw_version;
    uint8_t hw_target;
    uint8_t hw_body;
    uint8_t hw_connect;
} Otp1Data;

typedef struct __attribute__((packed)) {
    RovaHalFlashOtpHeader header;
    uint32_t hw_timestamp_qc;
    uint8_t hw_color; /* RovaHalVersionColor */
    uint8_t hw_region;
} Otp2Data;

typedef struct __attribute__((packed)) {
    RovaHalFlashOtpHeader header;
    uint8_t hw_otp3_curve; /* RovaHalVersionKeyCurve */
    uint8_t hw_otp3_pkey[ROVA_HAL_VERSION_PUBKEY_SIZE];
} Otp3Data;

typedef struct __attribute__((packed)) {
    RovaHalFlashOtpHeader header;
    uint8_t hw_otp4_mcu_uid[ROVA_HAL_VERSION_UID_SIZE];
    uint8_t hw_otp1_signature[ROVA_HAL_VERSION_SIGNATURE_SIZE];
    uint8_t hw_otp2_signature[ROVA_HAL_VERSION_SIGNATURE_SIZE];
} Otp4Data;

/* Before the scheduler, once per boot. */
void rova_hal_version_init(void);

/* False for a value that names no block. */
bool rova_hal_version_is_otp_valid(RovaHalOtpBlock block);

/* OTP1; 0 without it. */
uint8_t rova_hal_version_get_hw_version(void);
uint8_t rova_hal_version_get_hw_target_otp(void);
uint8_t rova_hal_version_get_hw_body(void);
uint8_t rova_hal_version_get_hw_connect(void);
uint32_t rova_hal_version_get_hw_timestamp(void);
/* OTP1's target, or the build's own without OTP1. */
uint8_t rova_hal_version_get_hw_target(void);

/* OTP2; 0 without it. */
uint32_t rova_hal_version_get_hw_timestamp_qc(void);
RovaHalVersionColor rova_hal_version_get_hw_color(void);
uint8_t rova_hal_version_get_hw_region(void);

/* OTP3: 0 and NULL without it. */
RovaHalVersionKeyCurve rova_hal_version_get_sign_curve(void);
const uint8_t* rova_hal_version_get_sign_pubkey(void);
size_t rova_hal_version_get_sign_pubkey_size(void);

/* OTP4: NULL without it. */
const uint8_t* rova_hal_version_get_otp_mcu_uid(void);
const uint8_t* rova_hal_version_get_otp1_signature(void);
const uint8_t* rova_hal_version_get_otp2_signature(void);
size_t rova_hal_version_get_signature_size(void);

/* "Unknown" without OTP1. */
const char* rova_hal_version_get_model_code(void);
const char* rova_hal_version_get_name_ptr(void);
/* "version.Ftarget.Bbody.Cconnect", or "Unknown" without OTP1. */
const char* rova_hal_version_get_hw_version_code(void);
/* 6 bytes, never NULL: OTP1's, or one derived from the unique id. */
const uint8_t* rova_hal_version_get_usb_mac(void);
/* The MCU unique id, byte-reversed from its registers. */
const uint8_t* rova_hal_version_uid(void);
size_t rova_hal_version_uid_size(void);

const char* rova_hal_version_get_fcc_id(void);
const char* rova_hal_version_get_ic_id(void);

#ifdef __cplusplus
}
#endif
