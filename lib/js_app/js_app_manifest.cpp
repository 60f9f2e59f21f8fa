// The package manifest: one JSON object of at most 512 bytes, checked key by
// key in a fixed order so that the first broken rule decides.
#include "js_app/js_app.h"

#include "storage_api/storage_api.h"
#include "storage_api/storage_handles.h"

#include <cjson/cJSON.h>

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

// Turns manifest text, from memory or from a file, into a checked set of fields. Loading a file
// adds checks on its kind, size and reading, then goes through the same parser as data in memory.
// The object keeps the JSON tree beside the fields because their strings point into it, so the two
// are replaced and dropped together. The old tree is released first and a new one is stored only
// after the checks pass, which makes a non-null tree the mark of a valid manifest.
#define TAG "JsAppManifest"

struct JsAppManifest {
    cJSON* parsed_json;
    JsAppManifestInfo info;
};

namespace {

constexpr uint32_t DefaultHeapSizeKib = 32;
constexpr double MinHeapSizeKib = 1;
constexpr double MaxHeapSizeKib = 256;
constexpr uint32_t KnownFormatVersion = 1;

// A missing key and a value of another type both give null, as cJSON_IsString accepts a null item.
// The text belongs to the tree, and an empty string counts as present.
const char* required_string(const cJSON* json, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(json, key);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

const char* optional_string(const cJSON* json, const char* key) {
    const char* value = required_string(json, key);
    return value ? value : "";
}

// The key must be a number, but an unknown value only logs a warning.
bool check_format_version(const cJSON* json) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(json, "format_version");
    if(!cJSON_IsNumber(item)) return false;
    const double value = item->valuedouble;
    // Converting an out-of-range double to uint32_t is undefined, so the range is tested first: -1
    // becomes 0 and is warned about, while 1.9 is cut to 1 and passes as known.
    const uint32_t version = (value >= 0 && value <= UINT32_MAX) ? uint32_t(value) : 0;
    if(version != KnownFormatVersion) ROVA_LOG_W(TAG, "Unknown format version: %" PRIu32, version);
    return true;
}

bool read_heap_size(const cJSON* json, uint32_t* heap_size) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(json, "heap_size_kib");
    // A value of another type, such as the string "64", is treated like a missing key and gives
    // the default of 32 KiB.
    if(!cJSON_IsNumber(item)) {
        *heap_size = DefaultHeapSizeKib * 1024;
        return true;
    }
    // NaN fails both comparisons, so it is refused too.
    const double kib = std::trunc(item->valuedouble);
    // The fraction is already cut off here: 0.9 becomes 0 and is refused, while 256.9 becomes 256
    // and gives 262144 bytes.
    if(!(kib >= MinHeapSizeKib && kib <= MaxHeapSizeKib)) return false;
    *heap_size = uint32_t(kib) * 1024;
    return true;
}

bool read_debug(const cJSON* json) {
    // Only the JSON literal true counts; 1 or "true" leaves the flag off.
    return cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(json, "debug"));
}

// A refusal can leave info partly filled, so the caller passes a local copy and discards it on
// false.
bool fill_info(const cJSON* json, JsAppManifestInfo* info) {
    if(!cJSON_IsObject(json) || !check_format_version(json)) return false;
    info->id = required_string(json, "id");
    // The id becomes a directory name and a remembered setting: it must name
    // a package folder and nothing outside it.
    if(!info->id || !js_app_is_valid_id(info->id)) return false;
    info->name = required_string(json, "name");
    info->version = required_string(json, "version");
    if(!info->name || !info->version) return false;
    info->description = optional_string(json, "description");
    info->author = optional_string(json, "author");
    if(!read_heap_size(json, &info->heap_size)) return false;
    info->is_debug = read_debug(json);
    return true;
}

// cJSON stops at the end of the first value; whatever follows it, other than
// white space, makes the file something other than one JSON document.
cJSON* parse_whole(const char* data, uint32_t data_len) {
    const char* end = nullptr;
    cJSON* json = cJSON_ParseWithLengthOpts(data, data_len, &end, false);
    if(!json) return nullptr;
    // The scan is bounded by data_len because the text has no terminator. "{}" with a newline
    // after it passes; "{}x" is refused, and so is a trailing NUL byte.
    for(const char* rest = end; rest < data + data_len; ++rest) {
        if(*rest != ' ' && *rest != '\t' && *rest != '\r' && *rest != '\n') {
            cJSON_Delete(json);
            return nullptr;
        }
    }
    return json;
}

// Also works on an object that holds nothing, since cJSON_Delete ignores null. The fields are
// cleared too, as their strings would otherwise point into freed memory.
void release(JsAppManifest* instance) {
    cJSON_Delete(instance->parsed_json);
    instance->parsed_json = nullptr;
    instance->info = {};
}

// Runs on every exit once the file object exists, including when opening it failed.
struct FileCloser {
    void operator()(File* file) const {
        storage_file_close(file);
        storage_file_free(file);
    }
};

} // namespace

bool js_app_id_has_valid_chars(const char* app_id) {
    rova_check(app_id);
    for(const char* c = app_id; *c; c++) {
        const bool letter = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z');
        const bool digit = *c >= '0' && *c <= '9';
        if(!letter && !digit && *c != '.' && *c != '_') return false;
    }
    return true;
}

bool js_app_is_valid_id(const char* app_id) {
    rova_check(app_id);
    const std::string_view id(app_id);
    // The character rule below accepts an empty id and dots, so the empty id, "." and ".." have to
    // be refused here.
    if(id.empty() || id.size() > JS_APP_ID_MAX_LENGTH || id == "." || id == "..") return false;
    return js_app_id_has_valid_chars(app_id);
}

JsAppManifest* js_app_manifest_alloc() {
    auto* instance = new(std::nothrow) JsAppManifest{};
    rova_check(instance);
    return instance;
}

void js_app_manifest_free(JsAppManifest* instance) {
    rova_check(instance);
    release(instance);
    delete instance;
}

bool js_app_manifest_parse_data(JsAppManifest* instance, const char* data, uint32_t data_len) {
    rova_check(instance);
    rova_check(data);
    release(instance);
    cJSON* json = parse_whole(data, data_len);
    JsAppManifestInfo info{};
    if(!json || !fill_info(json, &info)) {
        // json is null here if the text did not parse, and a complete tree if a field was refused.
        cJSON_Delete(json);
        return false;
    }
    // Ownership of the tree passes to the instance; the strings in info stay valid because the
    // tree itself does not move.
    instance->parsed_json = json;
    instance->info = info;
    return true;
}

bool js_app_manifest_get_info(const JsAppManifest* instance, JsAppManifestInfo* info) {
    rova_check(instance);
    rova_check(info);
    if(!instance->parsed_json) return false;
    *info = instance->info;
    return true;
}

bool js_app_manifest_load_from_file(JsAppManifest* instance, const char* file_path) {
    rova_check(instance);
    rova_check(file_path);
    // Released before the file checks, so that each early return below leaves the object empty
    // rather than holding the previous manifest.
    release(instance);
    StorageRecord record;
    FileInfo file_info{};
    if(storage_common_stat(record.get(), file_path, &file_info) != FSE_OK) {
        ROVA_LOG_W(TAG, "File is not present");
        return false;
    }
    if(file_info_is_dir(&file_info)) {
        ROVA_LOG_E(TAG, "File path is a directory");
        return false;
    }
    if(file_info.size == 0) {
        ROVA_LOG_E(TAG, "File is empty");
        return false;
    }
    // Bounds the allocation below and keeps the later cast to uint32_t lossless.
    if(file_info.size > JS_APP_MANIFEST_MAX_SIZE) {
        ROVA_LOG_E(TAG, "File is too big");
        return false;
    }
    // Declared after record, so it is destroyed first and the file is closed while the storage
    // record is still held.
    std::unique_ptr<File, FileCloser> file(storage_file_alloc(record.get()));
    if(!storage_file_open(file.get(), file_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        ROVA_LOG_E(TAG, "Failed to open file for reading");
        return false;
    }
    const auto size = size_t(file_info.size);
    auto buffer = std::make_unique<char[]>(size);
    // A short read is a failure too, for instance when the file shrank after its size was taken.
    if(storage_file_read(file.get(), buffer.get(), size) != size) {
        ROVA_LOG_E(TAG, "Failed to read file");
        return false;
    }
    if(!js_app_manifest_parse_data(instance, buffer.get(), uint32_t(size))) {
        ROVA_LOG_E(TAG, "Failed to parse file");
        return false;
    }
    return true;
}
