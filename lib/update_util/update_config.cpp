/*
 * Checks that an update bundle can be installed on this device, and writes the pointer file
 * through which the boot code finds its manifest. Loading parses the manifest, joins its paths to
 * the manifest's own directory, then checks version, target and the stage file, and returns the
 * code of the first check that fails. One file handle in the config serves first the manifest and
 * then the stage, so each step closes it before the next opens it. Writing the pointer file needs
 * no loaded config: it looks at the path and at whether the file exists, not at the manifest's
 * content.
 */
#include "update_util/update_config.h"

#include "digest/crc32_calc.h"
#include "text/path.h"
#include "rova_hal/rova_hal_version.h"

#include <array>
#include <cinttypes>
#include <cstring>
#include <string_view>

#define TAG "Updater"

namespace {

constexpr uint32_t ManifestVersion = 1;

// Indexed by the numeric value of the validation code, so the entries must stay in the order of
// that enum.
constexpr std::array<const char*, 11> ValidationTexts{
    "OK",
    "Manifest path invalid",
    "Manifest folder not found",
    "Manifest invalid",
    "Stage missing",
    "Stage integrity error",
    "Manifest pointer create error",
    "Manifest pointer check error",
    "Target mismatch",
    "Outdated manifest version",
    "Unspecified error",
};

// Closes the file on each way out, a failed open included, because check_stage opens another file
// through the same handle.
UpdateConfigValidation read_manifest(UpdateConfig* config, const char* manifest_path) {
    if(!storage_file_open(config->file, manifest_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        ROVA_LOG_E(TAG, "Failed to open manifest '%s'", manifest_path);
        storage_file_close(config->file);
        return UpdateConfigValidationManifestPathInvalid;
    }
    // The result is kept so that the file is closed before either outcome is handled.
    const bool read = updater_manifest_init_from_file(config->config, config->file);
    storage_file_close(config->file);
    if(!read) {
        ROVA_LOG_E(TAG, "Failed to read manifest '%s'", manifest_path);
        return UpdateConfigValidationManifestInvalid;
    }
    return UpdateConfigValidationOK;
}

// Expects the manifest's paths to be joined to the bundle's directory already, as the stage is
// opened by the stored path.
UpdateConfigValidation check_stage(UpdateConfig* config) {
    const char* stage = rova_string_get_cstr(config->config->updater_stage);
    // Joining leaves an empty path empty, so a manifest without a stage key is still recognised
    // here.
    if(stage[0] == '\0') {
        ROVA_LOG_E(TAG, "Stage path is empty in manifest");
        return UpdateConfigValidationStageMissing;
    }
    if(!storage_file_open(config->file, stage, FSAM_READ, FSOM_OPEN_EXISTING)) {
        ROVA_LOG_E(TAG, "Failed to open stage file %s", stage);
        storage_file_close(config->file);
        return UpdateConfigValidationStageMissing;
    }
    // The boot code refuses any other size and would fall back to a normal
    // boot after the updater had reported the bundle good.
    const uint64_t size = storage_file_size(config->file);
    if(size < 1 || size > UPDATE_STAGE_MAX_SIZE) {
        ROVA_LOG_E(TAG, "Stage %s size %" PRIu64 " is outside 1 to %u bytes", stage, size, UPDATE_STAGE_MAX_SIZE);
        storage_file_close(config->file);
        return UpdateConfigValidationStageIntegrityError;
    }
    const uint32_t crc = crc32_calc_file(config->file, nullptr, nullptr);
    storage_file_close(config->file);
    // A manifest without the checksum key reads as 0 here, so its stage fails unless its CRC
    // happens to be 0.
    const uint32_t expected = config->config->updater_stage_crc32;
    if(crc != expected) {
        ROVA_LOG_E(TAG, "Stage %s CRC mismatch: expected %08" PRIX32 ", got %08" PRIX32, stage, expected, crc);
        return UpdateConfigValidationStageIntegrityError;
    }
    return UpdateConfigValidationOK;
}

// What the boot code can follow: a path on one of the two partitions that
// fits its 256-byte read.
bool pointer_path_usable(std::string_view path) {
    if(path.empty() || path.size() > UPDATE_POINTER_PATH_MAX_LENGTH) return false;
    // The slash belongs to the prefix: without it, a directory whose name merely begins like the
    // partition's would pass.
    return path.starts_with(STORAGE_EXT_PATH_PREFIX "/") || path.starts_with(STORAGE_BKP_PATH_PREFIX "/");
}

} // namespace

UpdateConfig* update_config_alloc(void) {
    auto* config = new UpdateConfig{};
    // The storage record comes first because the file handle is made from it; update_config_free
    // releases the file before it closes the record.
    config->storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    config->file = storage_file_alloc(config->storage);
    config->config = updater_manifest_alloc();
    return config;
}

void update_config_free(UpdateConfig* config) {
    rova_check(config);
    updater_manifest_free(config->config);
    storage_file_free(config->file);
    rova_record_close(RECORD_STORAGE);
    delete config;
}

UpdateManifest* update_config_get_manifest(UpdateConfig* config) {
    rova_check(config);
    return config->config;
}

// If the manifest can't be opened or parsed, the config keeps the fields of an earlier load. If a
// later check fails, it holds the new manifest with joined paths, so callers must go by the
// returned code and not by the fields.
UpdateConfigValidation update_config_load(UpdateConfig* config, const char* manifest_path) {
    rova_check(config);
    rova_check(manifest_path);
    RovaString* directory = rova_string_alloc();
    path_extract_dirname(manifest_path, directory);

    UpdateConfigValidation result = read_manifest(config, manifest_path);
    if(result == UpdateConfigValidationOK) {
        UpdateManifest* manifest = config->config;
        // Runs once per successful read: the read has just replaced the paths, and a second join
        // would put the directory in front twice.
        updater_manifest_prefix_paths(manifest, rova_string_get_cstr(directory));
        ROVA_LOG_I(TAG, "Updater stage from manifest: %s", rova_string_get_cstr(manifest->updater_stage));

        const uint8_t device_target = rova_hal_version_get_hw_target();
        // The version is compared first, so a manifest of another format is reported as such
        // whatever its target says. A missing version reads as 0 and is refused here as well.
        if(manifest->version != ManifestVersion) {
            ROVA_LOG_E(TAG, "Manifest version mismatch: expected %d, got %" PRIu32, int(ManifestVersion),
                       manifest->version);
            result = UpdateConfigValidationOutdatedManifestVersion;
        } else if(manifest->target != device_target) {
            ROVA_LOG_E(TAG, "Target mismatch: manifest for '%u', device is '%u'", unsigned(manifest->target),
                       unsigned(device_target));
            result = UpdateConfigValidationTargetMismatch;
        } else {
            result = check_stage(config);
        }
    }
    rova_string_free(directory);
    return result;
}

const char* update_config_validation_get_error_str(UpdateConfigValidation code) {
    // A negative code turns into a huge index and so gets the fallback text, too.
    const size_t index = size_t(code);
    return index < ValidationTexts.size() ? ValidationTexts[index] : "Unknown error code";
}

bool update_config_write_pointer_file(Storage* storage, const char* manifest_path) {
    rova_check(storage);
    rova_check(manifest_path);
    ROVA_LOG_D(TAG, "Saving '%s' to pointer file", manifest_path);
    // Both checks come before the pointer file is opened for writing, so a refused path leaves an
    // existing pointer file untouched.
    if(!pointer_path_usable(manifest_path)) {
        ROVA_LOG_E(TAG, "Manifest path '%s' cannot be read back at boot", manifest_path);
        return false;
    }
    if(!storage_common_exists(storage, manifest_path)) {
        ROVA_LOG_E(TAG, "Manifest path '%s' does not exist", manifest_path);
        return false;
    }

    File* file = storage_file_alloc(storage);
    bool written = false;
    if(!storage_file_open(file, UPDATE_POINTER_FILE_PATH, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        ROVA_LOG_E(TAG, "Failed to open pointer file %s for writing: %s", UPDATE_POINTER_FILE_PATH,
                   storage_file_get_error_desc(file));
    } else {
        const size_t length = strlen(manifest_path);
        // The path is written without a terminator, and a short write counts as a failure.
        if(storage_file_write(file, manifest_path, length) != length) {
            ROVA_LOG_E(TAG, "Failed to write to pointer file %s: %s", UPDATE_POINTER_FILE_PATH,
                       storage_file_get_error_desc(file));
        } else {
            written = true;
        }
    }
    // A close that fails to flush leaves the pointer unusable, too.
    if(!storage_file_close(file)) written = false;
    storage_file_free(file);
    return written;
}
