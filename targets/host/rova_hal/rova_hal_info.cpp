// The MCU's device-information properties.
#include "rova_hal/rova_hal_info.h"

#include "rova_hal/rova_hal_version.h"

#include "rova/core/check.h"
#include "rova/core/string.h"
#include "version/version.h"

#include <cinttypes>
#include <initializer_list>

namespace {

// Reused for every property of one listing, on the caller's stack.
struct PropertyContext {
    // Both strings belong to rova_hal_info_get. The callback receives pointers into them, and
    // their content lasts only until the next property is built, so a receiver that keeps the text
    // must copy it.
    RovaString* key;
    RovaString* value;
    PropertyValueCallback out;
    char sep;
    // Passed to the callback with every property; true only for the final one of a listing.
    bool last;
    void* context;
};

// Builds the key from its parts and reports it with whatever ctx.value holds, so the value must be
// filled in first. With '.' as separator, {"u5", "usb", "mac"} becomes "u5.usb.mac".
void emit(PropertyContext& ctx, std::initializer_list<const char*> parts) {
    rova_string_reset(ctx.key);
    for(const char* part : parts) {
        // An empty key means that this is the first part, which gets no separator in front.
        if(!rova_string_empty(ctx.key)) rova_string_push_back(ctx.key, ctx.sep);
        rova_string_cat_str(ctx.key, part);
    }
    ctx.out(rova_string_get_cstr(ctx.key), rova_string_get_cstr(ctx.value), ctx.last, ctx.context);
}

void emit_text(PropertyContext& ctx, std::initializer_list<const char*> parts, const char* text) {
    rova_string_set_str(ctx.value, text);
    emit(ctx, parts);
}

void emit_bool(PropertyContext& ctx, std::initializer_list<const char*> parts, bool value) {
    emit_text(ctx, parts, value ? "true" : "false");
}

void emit_int(PropertyContext& ctx, std::initializer_list<const char*> parts, int value) {
    rova_string_printf(ctx.value, "%d", value);
    emit(ctx, parts);
}

// Kept apart from emit_int because a value above 2147483647, possible for a 32-bit timestamp,
// would not fit an int.
void emit_u32(PropertyContext& ctx, std::initializer_list<const char*> parts, uint32_t value) {
    rova_string_printf(ctx.value, "%" PRIu32, value);
    emit(ctx, parts);
}

// Lower-case hex, two digits a byte; "null" for a record that is absent.
void emit_hex(PropertyContext& ctx, std::initializer_list<const char*> parts, const uint8_t* bytes, size_t size) {
    if(!bytes) {
        // An absent record still produces its property, so the set of keys does not depend on the
        // device's contents.
        emit_text(ctx, parts, "null");
        return;
    }
    rova_string_reset(ctx.value);
    for(size_t i = 0; i < size; i++)
        rova_string_cat_printf(ctx.value, "%02x", bytes[i]);
    emit(ctx, parts);
}

// Expects a version record that is not null; rova_hal_info_get has checked it.
void emit_firmware(PropertyContext& ctx, const Version* v) {
    emit_text(ctx, {"u5", "firmware", "commit"}, version_get_githash(v));
    emit_text(ctx, {"u5", "firmware", "branch"}, version_get_gitbranch(v));
    emit_bool(ctx, {"u5", "firmware", "commit", "dirty"}, version_get_dirty_flag(v));
    emit_text(ctx, {"u5", "firmware", "version"}, version_get_version(v));
    emit_text(ctx, {"u5", "firmware", "builddate"}, version_get_builddate(v));
    emit_int(ctx, {"u5", "firmware", "target"}, version_get_target(v));
    uint16_t major = 0;
    uint16_t minor = 0;
    rova_hal_info_get_api_version(&major, &minor);
    emit_int(ctx, {"u5", "firmware", "api", "major"}, major);
    emit_int(ctx, {"u5", "firmware", "api", "minor"}, minor);
    emit_text(ctx, {"u5", "firmware", "origin", "fork"}, version_get_firmware_origin(v));
    emit_text(ctx, {"u5", "firmware", "origin", "git"}, version_get_git_origin(v));
}

void emit_hardware(PropertyContext& ctx) {
    const uint8_t* mac = rova_hal_version_get_usb_mac();
    // The colons belong to the value and are independent of the separator chosen for keys.
    rova_string_printf(ctx.value, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    emit(ctx, {"u5", "usb", "mac"});
    emit_hex(ctx, {"u5", "hardware", "uid"}, rova_hal_version_uid(), rova_hal_version_uid_size());
}

// Each block reports its valid flag first, and its fields follow whatever the flag says, so a
// reader has to consult the flag before relying on them.
void emit_otp(PropertyContext& ctx) {
    emit_bool(ctx, {"u5", "otp1", "valid"}, rova_hal_version_is_otp_valid(RovaHalOtpBlockOtp1));
    emit_text(ctx, {"u5", "otp1", "model"}, rova_hal_version_get_model_code());
    emit_int(ctx, {"u5", "otp1", "version"}, rova_hal_version_get_hw_version());
    emit_int(ctx, {"u5", "otp1", "target"}, rova_hal_version_get_hw_target_otp());
    emit_int(ctx, {"u5", "otp1", "body"}, rova_hal_version_get_hw_body());
    emit_int(ctx, {"u5", "otp1", "connect"}, rova_hal_version_get_hw_connect());
    emit_text(ctx, {"u5", "otp1", "version_code"}, rova_hal_version_get_hw_version_code());
    emit_u32(ctx, {"u5", "otp1", "timestamp"}, rova_hal_version_get_hw_timestamp());

    emit_bool(ctx, {"u5", "otp2", "valid"}, rova_hal_version_is_otp_valid(RovaHalOtpBlockOtp2));
    emit_int(ctx, {"u5", "otp2", "color"}, rova_hal_version_get_hw_color());
    emit_int(ctx, {"u5", "otp2", "region"}, rova_hal_version_get_hw_region());
    emit_u32(ctx, {"u5", "otp2", "timestamp"}, rova_hal_version_get_hw_timestamp_qc());

    emit_bool(ctx, {"u5", "otp3", "valid"}, rova_hal_version_is_otp_valid(RovaHalOtpBlockOtp3));
    emit_int(ctx, {"u5", "otp3", "curve"}, rova_hal_version_get_sign_curve());
    emit_hex(ctx, {"u5", "otp3", "pubkey"}, rova_hal_version_get_sign_pubkey(),
             rova_hal_version_get_sign_pubkey_size());

    // Both signatures in this block are printed with this one size.
    size_t signature_size = rova_hal_version_get_signature_size();
    emit_bool(ctx, {"u5", "otp4", "valid"}, rova_hal_version_is_otp_valid(RovaHalOtpBlockOtp4));
    emit_hex(ctx, {"u5", "otp4", "mcu_uid"}, rova_hal_version_get_otp_mcu_uid(), rova_hal_version_uid_size());
    emit_hex(ctx, {"u5", "otp4", "otp1_sig"}, rova_hal_version_get_otp1_signature(), signature_size);
    // Has to stand directly before the final property. A property added after it would also be
    // marked last, so new ones belong above this line.
    ctx.last = true;
    emit_hex(ctx, {"u5", "otp4", "otp2_sig"}, rova_hal_version_get_otp2_signature(), signature_size);
}

} // namespace

// Lists the properties one callback at a time, synchronously, so context need only live for this
// call. Without a version record it returns before any callback, and the caller then sees no
// property marked last.
void rova_hal_info_get(PropertyValueCallback callback, char sep, void* context) {
    rova_check(callback);
    const Version* v = version_get();
    if(!v) return;
    PropertyContext ctx = {rova_string_alloc(), rova_string_alloc(), callback, sep, false, context};
    emit_firmware(ctx, v);
    emit_hardware(ctx);
    // Must remain the final section, because it is the one that sets ctx.last.
    emit_otp(ctx);
    rova_string_free(ctx.key);
    rova_string_free(ctx.value);
}

// Both pointers are required. The version reported here is 0.0, which emit_firmware also lists.
void rova_hal_info_get_api_version(uint16_t* major, uint16_t* minor) {
    rova_check(major && minor);
    *major = 0;
    *minor = 0;
}
