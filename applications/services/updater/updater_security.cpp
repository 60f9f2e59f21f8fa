// The bundle's security flags against the device's, and the session file
// that tells the update stage what to install.
#include "updater_internal.h"

#include "json_config/json_config.h"
#include "sl_info/sl_info.h"
#include "sl_updater/updater_rps.h"

#include <cinttypes>
#include <cstring>

// Compares the signing and encryption state a bundle's manifest declares with what the device
// reports, and turns the manifest's paths into a small JSON session file. Verification gathers the
// device's bits through one mapping table and then compares them with the manifest's in a single
// step. The session half has separate steps: compose fills a plain config from the manifest, save
// writes it out, and delete takes the file away again. Nothing is kept here between calls.
#define TAG "UpdaterSrv"

namespace {

// Covers exactly the four bits the table below can set; a row with a higher flag would not count
// in the comparison until this is widened.
constexpr uint32_t SecurityFlagsMask = 0xF;

struct SlInfoSecurityMapping {
    const char* key;
    const char* enabled_value; // NULL: any value but "none"
    uint32_t flag;
};

constexpr SlInfoSecurityMapping security_mappings[] = {
    {"sl_nwp_signature", "true", 0x1},
    {"sl_m4_signature", "true", 0x2},
    {"sl_nwp_encrypt", nullptr, 0x4},
    {"sl_m4_encrypt", "true", 0x8},
};

constexpr const char* SessionKeyU5 = "do_update_u5_firmware";
constexpr const char* SessionKey917 = "do_update_917_firmware";
constexpr const char* SessionKeyRadio = "do_update_917_radio_stack";
constexpr const char* SessionKeyResources = "do_update_resources";

bool path_present(const UpdateManifest* manifest, UpdateManifestPath which) {
    const RovaString* path = updater_manifest_get_path(manifest, which);
    return path && !rova_string_empty(path);
}

// With an enabled_value the match is exact, so "True" or "1" does not count as "true". Without
// one, "none" alone means off: any other text, even an empty one, sets the flag.
bool flag_enabled(const SlInfoSecurityMapping& row, const char* value) {
    if(row.enabled_value) return strcmp(value, row.enabled_value) == 0;
    return strcmp(value, "none") != 0;
}

} // namespace

// Returns false as soon as one key is not ready. *flags_out is written even then, but holds just
// the bits gathered so far, so callers must look at the result first.
bool updater_get_active_security_flags(uint32_t* flags_out) {
    rova_check(flags_out);
    auto* info = static_cast<SlInfo*>(rova_record_open(RECORD_SL_INFO));
    uint32_t mask = 0;
    bool complete = true;
    for(const SlInfoSecurityMapping& row : security_mappings) {
        const char* value = nullptr;
        const SlInfoStatus status = sl_info_get_value(info, row.key, &value);
        if(status == SlInfoStatusNotReady) {
            complete = false;
            // Leaves the loop instead of returning, so that the record is still closed below.
            break;
        }
        // A key that ends in any other status leaves its bit clear, which reads the same as a
        // disabled feature.
        if(status == SlInfoStatusOk && flag_enabled(row, value)) mask |= row.flag;
    }
    rova_record_close(RECORD_SL_INFO);
    *flags_out = mask;
    return complete;
}

UpdaterStatus updater_verify_security_flags(const UpdateManifest* manifest) {
    rova_check(manifest);
    const uint32_t bundle = updater_manifest_get_security_flags(manifest);
    uint32_t device = 0;
    // Without the co-processor's facts the bundle cannot be judged: refuse it
    // now (the next attempt finds them) rather than install blind.
    if(!updater_get_active_security_flags(&device)) {
        ROVA_LOG_W(TAG, "SL info not ready, cannot check security flags; try again later");
        return UpdaterStatusInstallationPrepareSecurityMismatch;
    }
    // XOR keeps the bits that differ, so a mismatch in either direction refuses the bundle.
    // Manifest 0x3 against device 0x7 leaves 0x4 and is refused; 0x13 against 0x3 leaves 0x10,
    // which the mask drops, and passes.
    if(((bundle ^ device) & SecurityFlagsMask) != 0) {
        ROVA_LOG_E(TAG, "Security mismatch: manifest=0x%" PRIx32 ", device=0x%" PRIx32, bundle, device);
        return UpdaterStatusInstallationPrepareSecurityMismatch;
    }
    ROVA_LOG_I(TAG, "Security flags OK (0x%" PRIx32 ")", bundle);
    return UpdaterStatusOk;
}

void updater_session_config_compose(const UpdateManifest* manifest, UpdaterSessionConfig* config) {
    rova_check(manifest);
    rova_check(config);
    config->do_update_u5_firmware = path_present(manifest, UpdateManifestPathDfu);
    config->do_update_917_firmware = path_present(manifest, UpdateManifestPath917);
    // The presence test has to come first: it short-circuits, so the path is not turned into a C
    // string when it is NULL or empty.
    config->do_update_917_radio_stack = path_present(manifest, UpdateManifestPath917Radio) &&
                                        updater_nwp_session_is_current_version(rova_string_get_cstr(
                                            updater_manifest_get_path(manifest, UpdateManifestPath917Radio)));
    config->do_update_resources = path_present(manifest, UpdateManifestPathResources);
}

bool updater_session_config_save(const UpdaterSessionConfig* config) {
    rova_check(config);
    JsonConfig* json = json_config_alloc();
    const JsonConfigStatus opened = json_config_open(json, UPDATER_SESSION_FILE_PATH);
    // A missing file is the normal first case and is created by the save; any other open error
    // skips the writes and makes the save fail.
    const bool usable = opened == JsonConfigStatusOk || opened == JsonConfigStatusMissing;
    if(usable) {
        json_config_write_bool(json, SessionKeyU5, config->do_update_u5_firmware);
        json_config_write_bool(json, SessionKey917, config->do_update_917_firmware);
        json_config_write_bool(json, SessionKeyRadio, config->do_update_917_radio_stack);
        json_config_write_bool(json, SessionKeyResources, config->do_update_resources);
    }
    // Runs on the failure path too, since it releases the handle. Its status is also the outcome
    // of the write, so success cannot be reported before this call.
    const JsonConfigStatus written = json_config_free(json);
    return usable && written == JsonConfigStatusOk;
}

bool updater_session_config_delete(void) {
    auto* storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    const FS_Error error = storage_common_remove(storage, UPDATER_SESSION_FILE_PATH);
    rova_record_close(RECORD_STORAGE);
    // A file that is already gone counts as deleted, so the call can be repeated.
    return error == FSE_OK || error == FSE_NOT_EXIST;
}
