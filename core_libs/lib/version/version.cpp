// The version record, placed in read-only memory by the build.
#include "version/version.h"

#include "rova/core/check.h"

#include "version_info.h"

namespace {

// The build target number of this firmware: the hardware layer falls back
// to it when the device's OTP record names none.
constexpr uint8_t BuildTarget = 7;

// The initialisers are positional, so their order has to follow the fields of Version: two swapped
// strings would still compile, and the getters would return the wrong text.
constexpr Version firmware_version = {
    VERSION_MAGIC,
    1,
    1,
    VERSION_GIT_HASH,
    VERSION_GIT_BRANCH,
    VERSION_BUILD_DATE,
    VERSION_RELEASE,
    BuildTarget,
    VERSION_BUILD_DIRTY != 0,
    VERSION_ORIGIN,
    VERSION_GIT_ORIGIN,
};

// Field getters resolve NULL here; any other pointer is used as it is, without a look at its
// magic.
const Version* record(const Version* v) {
    return v ? v : &firmware_version;
}

} // namespace

// The record has static storage, so the pointer stays valid for the whole run and must not be
// freed.
const Version* version_get(void) {
    return &firmware_version;
}

const char* version_get_githash(const Version* v) {
    return record(v)->git_hash;
}

const char* version_get_gitbranch(const Version* v) {
    return record(v)->git_branch;
}

const char* version_get_gitbranchnum(const Version* v) {
    (void)v;
    return "0";
}

const char* version_get_builddate(const Version* v) {
    return record(v)->build_date;
}

const char* version_get_version(const Version* v) {
    return record(v)->version;
}

uint8_t version_get_target(const Version* v) {
    return record(v)->target;
}

bool version_get_dirty_flag(const Version* v) {
    return record(v)->build_is_dirty;
}

const char* version_get_firmware_origin(const Version* v) {
    return record(v)->firmware_origin;
}

const char* version_get_git_origin(const Version* v) {
    return record(v)->git_origin;
}

void sl_rps_format_nwp_version(RovaString* string, const SlRpsNwpVersion* data) {
    rova_check(string);
    rova_check(data);
    // Security comes before patch, and build is last, unlike the field order. The unpadded hex ids
    // cannot be split again: chip 0x1A with ROM 0x0B and chip 0x01 with ROM 0xAB both print "1ab".
    rova_string_printf(string, "%x%x.%u.%u.%u.%u.%u.%u", data->chip_id, data->rom_id, data->major, data->minor,
                       data->security, data->patch, data->customer_id, data->build);
}
