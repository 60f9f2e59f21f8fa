/*
 * Decides whether a radio stack image needs installing by comparing version texts. The version
 * bytes come from two fixed offsets in the file and are formatted as a string, while the running
 * version is taken from the info service as text. When either side cannot be read, the answer is
 * to install.
 */
#include "sl_updater/updater_rps.h"

#include "sl_info/sl_info.h"
#include "version/version.h"

namespace {

bool read_at(File* file, uint32_t offset, void* out, size_t size) {
    if(!storage_file_seek(file, offset, true)) return false;
    // A short read counts as failure, so a truncated file never yields a half-filled version.
    return storage_file_read(file, out, size) == size;
}

bool running_nwp_version(const char** value) {
    auto* info = static_cast<SlInfo*>(rova_record_open(RECORD_SL_INFO));
    const bool found = sl_info_get_value(info, "sl_nwp_firmware", value) == SlInfoStatusOk;
    rova_record_close(RECORD_SL_INFO);
    return found;
}

bool bundle_nwp_version(const char* path, RovaString* out) {
    auto* storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    bool read = false;
    if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        UpdaterRpsFwVersion version{};
        UpdaterRpsExtFwVersion ext{};
        read = updater_rps_read_version(file, &version, &ext);
        // The fields of both records are interleaved in the order the formatter takes. The structs
        // start zeroed, so building this before the check is harmless; a failed read formats
        // nothing.
        const SlRpsNwpVersion nwp{version.major,    version.minor, ext.patch,   version.build,
                                  version.security, ext.rom_id,    ext.chip_id, ext.customer_id};
        if(read) sl_rps_format_nwp_version(out, &nwp);
    }
    storage_file_close(file);
    storage_file_free(file);
    rova_record_close(RECORD_STORAGE);
    return read;
}

} // namespace

bool updater_rps_read_version(File* rps_file, UpdaterRpsFwVersion* version, UpdaterRpsExtFwVersion* ext_version) {
    rova_check(rps_file);
    rova_check(version);
    rova_check(ext_version);
    return read_at(rps_file, UPDATER_RPS_VERSION_OFFSET, version, sizeof(*version)) &&
           read_at(rps_file, UPDATER_RPS_EXT_VERSION_OFFSET, ext_version, sizeof(*ext_version));
}

bool updater_nwp_session_is_current_version(const char* nwp_rps_path) {
    rova_check(nwp_rps_path);
    const char* running = nullptr;
    // Without a running version there is nothing to compare, so the file is not even opened.
    if(!running_nwp_version(&running)) return true;
    RovaString* bundle = rova_string_alloc();
    // The comparison runs only after a successful read, so an empty string is not compared.
    const bool differs = !bundle_nwp_version(nwp_rps_path, bundle) || !rova_string_equal_str(bundle, running);
    rova_string_free(bundle);
    return differs;
}
