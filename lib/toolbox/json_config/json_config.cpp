/*
 * Keeps a JSON object in memory as a cJSON tree and ties it to a file. Opening reads the file
 * whole and adopts its text as the tree; reads and writes then work on the tree alone, and each
 * change marks it as pending. Only json_config_free writes a pending tree back, so an object must
 * be opened or given a text first, used, and then freed. The single-value functions run that whole
 * cycle in one call.
 */
#include "json_config_internal.h"

#include "json_config/json_file.h"
#include "storage_api/storage_handles.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr const char* Tag = "JsonConfig";

struct CjsonDelete {
    void operator()(cJSON* item) const {
        cJSON_Delete(item);
    }
};
// Printed text comes from cJSON's own allocator, so it has to go back through cJSON_free.
struct CjsonFree {
    void operator()(char* text) const {
        cJSON_free(text);
    }
};

// A tree must exist: after an open that returned an error there is none, and a read stops the
// system.
void check_readable(const JsonConfig* inst, const char* key, const void* val) {
    rova_check(inst && inst->root && key && val);
}

// Case-sensitive like JSON itself; every duplicate goes, so the new item is
// the one a later read finds.
void replace_item(JsonConfig* inst, const char* key, cJSON* item) {
    rova_check(inst && inst->root && key);
    while(cJSON_GetObjectItemCaseSensitive(inst->root, key)) {
        cJSON_DeleteItemFromObjectCaseSensitive(inst->root, key);
    }
    // The tree owns the item from here on. It is appended, so a key that is written again moves to
    // the end of the object.
    cJSON_AddItemToObject(inst->root, key, item);
    inst->write_pending = true;
}

// Reads the open file whole; false when it cannot be.
bool read_whole(File* file, std::string& text) {
    const uint64_t size = storage_file_size(file);
    // Checked before the resize, so an oversized file never causes a large allocation.
    if(size > JSON_FILE_SIZE_MAX) return false;
    text.resize(size_t(size));
    // A short read counts as a failure; otherwise the rest of the text would be zero bytes.
    return storage_file_read(file, text.data(), text.size()) == text.size();
}

} // namespace

JsonConfig* json_config_alloc(void) {
    return new JsonConfig{nullptr, nullptr, false};
}

// Takes one text per object, as the tree must not exist yet. Text that does not parse, empty text
// included, gives an empty object and Missing, never an error.
JsonConfigStatus json_config_adopt_text(JsonConfig* inst, const char* text, size_t size) {
    rova_check(inst && !inst->root && (text || size == 0));
    std::unique_ptr<cJSON, CjsonDelete> root(cJSON_ParseWithLength(text, size));
    if(cJSON_IsObject(root.get())) {
        // Ownership passes to the object only here; a tree of another type is deleted when root
        // goes out of scope.
        inst->root = root.release();
        return JsonConfigStatusOk;
    }
    // Not an object (unparsable, or an array or a bare value): keys written
    // into such a tree would not survive printing, so start afresh.
    inst->root = cJSON_CreateObject();
    // Makes the free write the new object even when no key is ever set.
    inst->write_pending = true;
    return JsonConfigStatusMissing;
}

namespace {

// The whole file as text; a missing file opened for reading only is no
// error worth more than a debug line (its owner falls back to defaults).
bool read_file(Storage* storage, const char* file_path, FS_AccessMode access, FS_OpenMode mode, std::string& text) {
    StorageFileHandle file(storage_file_alloc(storage));
    if(!storage_file_open(file.get(), file_path, access, mode)) {
        if(mode == FSOM_OPEN_EXISTING) {
            ROVA_LOG_D(Tag, "Failed to open \"%s\": %s", file_path, storage_file_get_error_desc(file.get()));
        } else {
            ROVA_LOG_E(Tag, "Failed to open \"%s\": %s", file_path, storage_file_get_error_desc(file.get()));
        }
        return false;
    }
    if(!read_whole(file.get(), text)) {
        ROVA_LOG_E(Tag, "Failed to read \"%s\"", file_path);
        return false;
    }
    return true;
}

} // namespace

JsonConfigStatus json_config_open(JsonConfig* inst, const char* file_path) {
    // An object is opened once only; a second open would lose the first path.
    rova_check(inst && file_path && !inst->file_path);
    inst->file_path = rova_string_alloc_set_str(file_path);

    StorageRecord storage;
    // Has to come before the read, so that the text loaded is the one recovery leaves in place.
    json_file_recover(storage.get(), file_path);
    std::string text;
    if(!read_file(storage.get(), file_path, FSAM_READ_WRITE, FSOM_OPEN_ALWAYS, text)) return JsonConfigStatusError;
    const JsonConfigStatus status = json_config_adopt_text(inst, text.data(), text.size());
    // An empty file also gives Missing, but holds nothing worth a warning or a copy.
    if(status != JsonConfigStatusOk && !text.empty()) {
        ROVA_LOG_W(Tag, "Not a JSON object, starting afresh: \"%s\"", file_path);
        // What it held may still matter to its owner: kept before the new
        // keys replace it.
        json_file_keep_bad(storage.get(), file_path);
    }
    return status;
}

JsonConfigStatus json_config_open_read_only(JsonConfig* inst, const char* file_path) {
    rova_check(inst && file_path && !inst->file_path && !inst->root);
    StorageRecord storage;
    std::string text;
    if(!read_file(storage.get(), file_path, FSAM_READ, FSOM_OPEN_EXISTING, text)) return JsonConfigStatusError;
    // Without a path the object has nowhere to write back to.
    const JsonConfigStatus status = json_config_adopt_text(inst, text.data(), text.size());
    // Adopting may have marked a fresh object as pending. Later writes mark it again, but without
    // a path the free still writes nothing.
    inst->write_pending = false;
    return status;
}

namespace {

// A number under the key, or the default stored under it when there is none.
template <typename T>
JsonConfigStatus read_number(JsonConfig* inst, const char* key, T* val, const T* val_default, T (*from)(const cJSON*)) {
    check_readable(inst, key, val);
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(inst->root, key);
    // A value of another type counts as missing: with "volume" stored as the string "7" and a
    // default of 5, the string is replaced by 5 and the result is Missing.
    if(cJSON_IsNumber(item)) {
        *val = from(item);
        return JsonConfigStatusOk;
    }
    // Without a default both the tree and the caller's value stay as they are, so the caller
    // should set the value beforehand.
    if(val_default) {
        replace_item(inst, key, cJSON_CreateNumber(*val_default));
        *val = *val_default;
    }
    return JsonConfigStatusMissing;
}

} // namespace

JsonConfigStatus json_config_read_int(JsonConfig* inst, const char* key, int* val, const int* val_default) {
    // cJSON cuts the fraction and clamps to the int range: 2.9 reads as 2, and 1e10 as INT_MAX.
    return read_number<int>(inst, key, val, val_default, [](const cJSON* item) { return item->valueint; });
}

JsonConfigStatus json_config_read_number(JsonConfig* inst, const char* key, float* val, const float* val_default) {
    return read_number<float>(inst, key, val, val_default, [](const cJSON* item) { return float(item->valuedouble); });
}

JsonConfigStatus json_config_read_str(JsonConfig* inst, const char* key, RovaString* val, const char* val_default) {
    check_readable(inst, key, val);
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(inst->root, key);
    if(cJSON_IsString(item)) {
        rova_string_set_str(val, item->valuestring);
        return JsonConfigStatusOk;
    }
    // Same rule as for numbers: the default goes into the tree as well as to the caller, so the
    // next read finds it and returns Ok.
    if(val_default) {
        replace_item(inst, key, cJSON_CreateString(val_default));
        rova_string_set_str(val, val_default);
    }
    return JsonConfigStatusMissing;
}

JsonConfigStatus json_config_write_int(JsonConfig* inst, const char* key, int val) {
    replace_item(inst, key, cJSON_CreateNumber(val));
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_write_number(JsonConfig* inst, const char* key, float val) {
    replace_item(inst, key, cJSON_CreateNumber(val));
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_write_bool(JsonConfig* inst, const char* key, bool val) {
    replace_item(inst, key, cJSON_CreateBool(val));
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_write_str(JsonConfig* inst, const char* key, const char* val) {
    rova_check(val);
    replace_item(inst, key, cJSON_CreateString(val));
    return JsonConfigStatusOk;
}

// Drops pending changes without writing. It also takes an object that was never opened, since
// cJSON_Delete accepts null.
void json_config_discard(JsonConfig* inst) {
    rova_check(inst);
    if(inst->file_path) rova_string_free(inst->file_path);
    cJSON_Delete(inst->root);
    delete inst;
}

JsonConfigStatus json_config_free(JsonConfig* inst) {
    rova_check(inst);
    JsonConfigStatus status = JsonConfigStatusOk;
    // All three are needed: a change, a tree to print and a path. A failed open leaves the path
    // but no tree, so the file is not overwritten.
    if(inst->write_pending && inst->root && inst->file_path) {
        const char* path = rova_string_get_cstr(inst->file_path);
        std::unique_ptr<char, CjsonFree> text(cJSON_Print(inst->root));
        StorageRecord storage;
        if(!text || json_file_write(storage.get(), path, text.get(), strlen(text.get())) != JsonFileWriteOk) {
            ROVA_LOG_E(Tag, "Failed to write \"%s\"", path);
            status = JsonConfigStatusError;
        }
    }
    // Comes last because path points into the object's string. It runs after a failed write too,
    // so the changes are then gone and only the status tells.
    json_config_discard(inst);
    return status;
}

JsonConfigStatus json_config_read_single_number(const char* path, const char* key, float* val,
                                                const float* val_default) {
    rova_check(path && key && val);
    JsonConfig* config = json_config_alloc();
    JsonConfigStatus status = json_config_open(config, path);
    if(status == JsonConfigStatusError) {
        // There is no tree to store the default in, so only the caller gets it.
        if(val_default) *val = *val_default;
    } else {
        status = json_config_read_number(config, key, val, val_default);
    }
    // May write: a default stored for a missing key reaches the file here. Its status is ignored,
    // so the result speaks of the read only.
    json_config_free(config);
    return status;
}

namespace {

template <typename Write> JsonConfigStatus write_single(const char* path, Write write) {
    rova_check(path);
    JsonConfig* config = json_config_alloc();
    // Only an error stops the write; Missing means a fresh empty object, which takes the key like
    // any other.
    if(json_config_open(config, path) == JsonConfigStatusError) {
        json_config_free(config);
        return JsonConfigStatusError;
    }
    write(config);
    // Returns the status of the save, since the setters themselves return Ok.
    return json_config_free(config);
}

} // namespace

JsonConfigStatus json_config_write_single_int(const char* path, const char* key, int val) {
    // The lambda runs before write_single returns, so capturing the arguments by reference is
    // enough.
    return write_single(path, [&](JsonConfig* config) { json_config_write_int(config, key, val); });
}

JsonConfigStatus json_config_write_single_number(const char* path, const char* key, float val) {
    return write_single(path, [&](JsonConfig* config) { json_config_write_number(config, key, val); });
}

JsonConfigStatus json_config_write_single_str(const char* path, const char* key, const char* val) {
    return write_single(path, [&](JsonConfig* config) { json_config_write_str(config, key, val); });
}
