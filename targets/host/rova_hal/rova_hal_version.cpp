// The factory data, read from the OTP area and the unique-id registers.
#include "rova_hal/rova_hal_version.h"

#include "peripherals/host_otp.h"

#include "rova/core/log.h"
#include "version/version.h"

#include <cstdio>
#include <cstring>

namespace {

// Reads four OTP records and the chip's unique id once at init, then answers the getters from
// static copies. Each record has a validity flag, and getters for its fields return zero, null or
// an unknown value when the flag is clear. Init must run before the getters give real data.
// Returned pointers refer to the static copies, so callers do not free them.
constexpr const char* TAG = "RovaHalVersion";
constexpr const char* Unknown = "Unknown";

struct RovaHalVersionState {
    bool otp1_valid;
    bool otp2_valid;
    bool otp3_valid;
    bool otp4_valid;
    char model_code[8 + 1];
    char hw_version_code[19 + 1];
    uint8_t usb_mac[6];
    uint8_t hw_uid[ROVA_HAL_VERSION_UID_SIZE];
};

RovaHalVersionState state;
// Copies of the records: the area is read once, at init.
Otp1Data otp1;
// A rejected record still leaves its bytes here, so these copies may be used only after checking
// the matching flag in state.
Otp2Data otp2;
Otp3Data otp3;
Otp4Data otp4;

// Accepts a record that is not entirely 0xFF, carries the magic and names the block it was read
// from, so a record stored in the wrong block is rejected. The scan stops at the first byte that
// is not 0xFF.
template <typename Record> bool read_record(RovaHalOtpBlock block, Record& record) {
    const uint8_t* data = rova_hal_flash_otp_get_block_data(block);
    memcpy(&record, data, sizeof(record));
    bool blank = true;
    for(size_t i = 0; i < sizeof(record) && blank; i++)
        blank = data[i] == 0xFF;
    // The header's version byte is not checked: every revision is read alike.
    return !blank && record.header.magic == ROVA_HAL_FLASH_OTP_MAGIC && record.header.index == block;
}

// Stores the id in reverse byte order: the first register byte becomes the last byte of hw_uid.
void read_uid() {
    const uint8_t* registers = host_otp_uid();
    for(size_t i = 0; i < ROVA_HAL_VERSION_UID_SIZE; i++)
        state.hw_uid[i] = registers[ROVA_HAL_VERSION_UID_SIZE - 1 - i];
}

void derive_usb_mac() {
    if(state.otp1_valid) {
        memcpy(state.usb_mac, otp1.u5_usb_mac, sizeof(state.usb_mac));
        return;
    }
    // Bits 16-23 and 0-7 of the id's first word, bits 16-23 of its second.
    const uint8_t* registers = host_otp_uid();
    // Takes the raw register order, not the reversed hw_uid. With little-endian words, byte 2 is
    // bits 16-23 of the first word and byte 6 the same bits of the second.
    const uint8_t mac[6] = {ROVA_HAL_VERSION_MAC_PREFIX_0,
                            ROVA_HAL_VERSION_MAC_PREFIX_1,
                            ROVA_HAL_VERSION_MAC_PREFIX_2,
                            registers[2],
                            registers[0],
                            registers[6]};
    memcpy(state.usb_mac, mac, sizeof(mac));
}

// "empty" covers every rejected record, including one that holds data with a wrong magic or index.
const char* validity(bool valid) {
    return valid ? "valid" : "empty";
}

} // namespace

void rova_hal_version_init(void) {
    host_otp_attach();
    // Zeroing first also supplies the terminator after a model code that fills all eight
    // characters.
    state = {};
    read_uid();
    state.otp1_valid = read_record(RovaHalOtpBlockOtp1, otp1);
    state.otp2_valid = read_record(RovaHalOtpBlockOtp2, otp2);
    state.otp3_valid = read_record(RovaHalOtpBlockOtp3, otp3);
    state.otp4_valid = read_record(RovaHalOtpBlockOtp4, otp4);
    if(state.otp1_valid) {
        memcpy(state.model_code, otp1.hw_model, sizeof(otp1.hw_model));
        // The longest result, "255.F255.B255.C255", is 18 characters and fits the 20-byte buffer
        // with its terminator.
        snprintf(state.hw_version_code, sizeof(state.hw_version_code), "%hhu.F%hhu.B%hhu.C%hhu", otp1.hw_version,
                 otp1.hw_target, otp1.hw_body, otp1.hw_connect);
    } else {
        strcpy(state.model_code, Unknown);
        strcpy(state.hw_version_code, Unknown);
    }
    // Must follow the OTP1 read, whose flag decides between the stored address and the derived
    // one.
    derive_usb_mac();
    ROVA_LOG_I(TAG, "OTP1: %s, OTP2: %s, OTP3: %s, OTP4: %s", validity(state.otp1_valid), validity(state.otp2_valid),
               validity(state.otp3_valid), validity(state.otp4_valid));
}

bool rova_hal_version_is_otp_valid(RovaHalOtpBlock block) {
    switch(block) {
    case RovaHalOtpBlockOtp1:
        return state.otp1_valid;
    case RovaHalOtpBlockOtp2:
        return state.otp2_valid;
    case RovaHalOtpBlockOtp3:
        return state.otp3_valid;
    case RovaHalOtpBlockOtp4:
        return state.otp4_valid;
    }
    // Reached for a value that names none of the four blocks.
    return false;
}

uint8_t rova_hal_version_get_hw_version(void) {
    return state.otp1_valid ? otp1.hw_version : 0;
}

uint8_t rova_hal_version_get_hw_target_otp(void) {
    return state.otp1_valid ? otp1.hw_target : 0;
}

uint8_t rova_hal_version_get_hw_body(void) {
    return state.otp1_valid ? otp1.hw_body : 0;
}

uint8_t rova_hal_version_get_hw_connect(void) {
    return state.otp1_valid ? otp1.hw_connect : 0;
}

uint32_t rova_hal_version_get_hw_timestamp(void) {
    return state.otp1_valid ? otp1.hw_timestamp : 0;
}

// Falls back to the target the firmware was built for, unlike the _otp getter, which returns 0 so
// that a caller can tell the record is not valid.
uint8_t rova_hal_version_get_hw_target(void) {
    return state.otp1_valid ? otp1.hw_target : version_get_target(version_get());
}

uint32_t rova_hal_version_get_hw_timestamp_qc(void) {
    return state.otp2_valid ? otp2.hw_timestamp_qc : 0;
}

RovaHalVersionColor rova_hal_version_get_hw_color(void) {
    return state.otp2_valid ? RovaHalVersionColor(otp2.hw_color) : RovaHalVersionColorUnknown;
}

uint8_t rova_hal_version_get_hw_region(void) {
    return state.otp2_valid ? otp2.hw_region : 0;
}

RovaHalVersionKeyCurve rova_hal_version_get_sign_curve(void) {
    return state.otp3_valid ? RovaHalVersionKeyCurve(otp3.hw_otp3_curve) : RovaHalVersionKeyCurveNone;
}

const uint8_t* rova_hal_version_get_sign_pubkey(void) {
    return state.otp3_valid ? otp3.hw_otp3_pkey : nullptr;
}

// The size is constant even when the key pointer is null, so callers must test the pointer, not
// the size.
size_t rova_hal_version_get_sign_pubkey_size(void) {
    return ROVA_HAL_VERSION_PUBKEY_SIZE;
}

const uint8_t* rova_hal_version_get_otp_mcu_uid(void) {
    return state.otp4_valid ? otp4.hw_otp4_mcu_uid : nullptr;
}

const uint8_t* rova_hal_version_get_otp1_signature(void) {
    return state.otp4_valid ? otp4.hw_otp1_signature : nullptr;
}

const uint8_t* rova_hal_version_get_otp2_signature(void) {
    return state.otp4_valid ? otp4.hw_otp2_signature : nullptr;
}

// One size for both signatures, also returned when OTP4 is invalid and their pointers are null.
size_t rova_hal_version_get_signature_size(void) {
    return ROVA_HAL_VERSION_SIGNATURE_SIZE;
}

const char* rova_hal_version_get_model_code(void) {
    return state.model_code;
}

// Shares the model code's buffer, so the name reads "Unknown" when OTP1 is invalid.
const char* rova_hal_version_get_name_ptr(void) {
    return state.model_code;
}

const char* rova_hal_version_get_hw_version_code(void) {
    return state.hw_version_code;
}

const uint8_t* rova_hal_version_get_usb_mac(void) {
    return state.usb_mac;
}

const uint8_t* rova_hal_version_uid(void) {
    return state.hw_uid;
}

size_t rova_hal_version_uid_size(void) {
    return ROVA_HAL_VERSION_UID_SIZE;
}

const char* rova_hal_version_get_fcc_id(void) {
    return "2BOVR-OR1";
}

const char* rova_hal_version_get_ic_id(void) {
    return "33411-OR1";
}
