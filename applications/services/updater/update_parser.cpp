// The update directory: channels, their versions and the files of each
// version; the last version of the configured channel with a file for this
// device is the one offered.
#include "updater_internal.h"

#include "sl_info/sl_info.h"
#include "rova_hal/rova_hal_version.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

// Reads the downloaded directory file and picks the update to offer this device. The file is
// loaded whole and parsed with cJSON; the search then goes from the first channel with the wanted
// id through its versions to a file that fits the device's target and type. Malformed entries are
// skipped instead of failing the whole directory. The metadata is written only on a match, so
// after a false result it still holds what it held before.
#define TAG "UpdateParser"

namespace {

// The limit is inclusive: 262144 bytes are still read, one more is refused.
constexpr size_t DirectoryMaxSize = 256 * 1024;

struct JsonDeleter {
    void operator()(cJSON* json) const {
        cJSON_Delete(json);
    }
};

// Returns null when the key is missing or its value is not a string. The text belongs to the
// parsed tree and is valid only until that is deleted.
const char* text_of(const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

// Borrowed texts, which must outlive the search.
struct DeviceFile {
    const char* target;
    const char* type;
};

// The first file of a version that this device takes.
const cJSON* find_file(const cJSON* files, const DeviceFile& device) {
    const cJSON* file = nullptr;
    cJSON_ArrayForEach(file, files) {
        if(!cJSON_IsObject(file)) continue;
        const char* target = text_of(file, "target");
        const char* type = text_of(file, "type");
        if(!target || strcmp(target, device.target) != 0) continue;
        // A file without a URL or digest is passed over, and a later entry that fits can still be
        // taken.
        if(!text_of(file, "url") || !type || strcmp(type, device.type) != 0) continue;
        if(!text_of(file, "sha256")) continue;
        return file;
    }
    return nullptr;
}

bool search_versions(const cJSON* channel, const DeviceFile& device, UpdateMetadata* metadata) {
    const cJSON* versions = cJSON_GetObjectItemCaseSensitive(channel, "versions");
    if(!cJSON_IsArray(versions)) return false;
    bool found = false;
    const cJSON* version = nullptr;
    cJSON_ArrayForEach(version, versions) {
        if(!cJSON_IsObject(version)) continue;
        const char* name = text_of(version, "version");
        const char* changelog = text_of(version, "changelog");
        const cJSON* files = cJSON_GetObjectItemCaseSensitive(version, "files");
        // An empty changelog is accepted, a missing one rules the version out.
        if(!name || !changelog || !cJSON_IsArray(files)) continue;
        const cJSON* file = find_file(files, device);
        if(!file) continue;
        // A later version overwrites an earlier one: the directory lists
        // them oldest first.
        rova_string_set_str(metadata->id, text_of(channel, "id"));
        rova_string_set_str(metadata->version, name);
        rova_string_set_str(metadata->url, text_of(file, "url"));
        rova_string_set_str(metadata->sha256, text_of(file, "sha256"));
        rova_string_set_str(metadata->changelog, changelog);
        ROVA_LOG_D(TAG, "Found update ID: %s", rova_string_get_cstr(metadata->id));
        ROVA_LOG_D(TAG, "Found update version: %s", name);
        ROVA_LOG_D(TAG, "Found update URL: %s", rova_string_get_cstr(metadata->url));
        ROVA_LOG_D(TAG, "Found update SHA256: %s", rova_string_get_cstr(metadata->sha256));
        found = true;
    }
    return found;
}

bool search(const cJSON* root, const char* branch_id, const DeviceFile& device, UpdateMetadata* metadata) {
    if(!cJSON_IsObject(root)) return false;
    const cJSON* channels = cJSON_GetObjectItemCaseSensitive(root, "channels");
    if(!cJSON_IsArray(channels)) return false;
    const cJSON* channel = nullptr;
    cJSON_ArrayForEach(channel, channels) {
        if(!cJSON_IsObject(channel)) continue;
        const char* id = text_of(channel, "id");
        if(!id || strcmp(id, branch_id) != 0) continue;
        // Only the first entry of the channel counts.
        ROVA_LOG_D(TAG, "Found update channel: %s", id);
        return search_versions(channel, device, metadata);
    }
    return false;
}

// The whole file, or nothing for a missing, empty, oversized or short one.
std::vector<char> read_directory(const char* file_path) {
    auto* storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    std::vector<char> text;
    if(!storage_file_open(file, file_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        ROVA_LOG_E(TAG, "Failed to open file: %s", file_path);
    } else {
        const uint64_t size = storage_file_size(file);
        if(size > 0 && size <= DirectoryMaxSize) {
            // One byte more than the file, kept at zero, because cJSON_Parse expects terminated
            // text.
            text.assign(size_t(size) + 1, '\0');
            // A short read gives up the whole text, since the caller takes an empty vector as
            // failure.
            if(storage_file_read(file, text.data(), size_t(size)) != size) text.clear();
        }
    }
    storage_file_close(file);
    storage_file_free(file);
    rova_record_close(RECORD_STORAGE);
    return text;
}

} // namespace

const char* update_parser_device_file_type(void) {
    auto* info = static_cast<SlInfo*>(rova_record_open(RECORD_SL_INFO));
    const char* value = nullptr;
    // The value is compared only if the lookup succeeded, and before the record is closed. A
    // device whose signature fact is unavailable counts as unsigned and gets "update_tgz".
    const bool signed_m4 =
        sl_info_get_value(info, "sl_m4_signature", &value) == SlInfoStatusOk && strcmp(value, "true") == 0;
    rova_record_close(RECORD_SL_INFO);
    return signed_m4 ? "update_signed_tgz" : "update_tgz";
}

// Takes the file type and target as arguments, so a directory can be searched for a device other
// than this one.
bool update_parser_metadata_parse_ex(const char* file_path, const char* branch_id, const char* file_type,
                                     uint8_t target, UpdateMetadata* metadata) {
    rova_check(file_path);
    rova_check(branch_id);
    rova_check(file_type);
    rova_check(metadata);
    const std::vector<char> text = read_directory(file_path);
    if(text.empty()) return false;
    std::unique_ptr<cJSON, JsonDeleter> root(cJSON_Parse(text.data()));
    if(!root) return false;
    ROVA_LOG_I(TAG, "Using update file type: %s", file_type);
    // Large enough for any uint8_t: 7 becomes "f7", and 255 becomes "f255", five bytes with the
    // terminator.
    char target_text[8];
    snprintf(target_text, sizeof(target_text), "f%u", unsigned(target));
    return search(root.get(), branch_id, DeviceFile{target_text, file_type}, metadata);
}

// The same search with this device's own file type and hardware target filled in.
bool update_parser_metadata_parse(const char* file_path, const char* branch_id, UpdateMetadata* metadata) {
    return update_parser_metadata_parse_ex(file_path, branch_id, update_parser_device_file_type(),
                                           rova_hal_version_get_hw_target(), metadata);
}
