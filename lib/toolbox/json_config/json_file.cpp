#include "json_config/json_file.h"

#include <cjson/cJSON.h>

#include <memory>
#include <string>

namespace {

constexpr const char* Tag = "JsonFile";

struct CjsonDelete {
    void operator()(cJSON* item) const {
        cJSON_Delete(item);
    }
};

std::string temporary_path(const char* path) {
    return std::string(path) + ".tmp";
}

std::string backup_path(const char* path) {
    return std::string(path) + ".bak";
}

bool file_is_well_formed(Storage* storage, const char* path) {
    FileInfo info{};
    if(storage_common_stat(storage, path, &info) != FSE_OK || file_info_is_dir(&info)) return false;
    if(info.size == 0 || info.size > JSON_FILE_SIZE_MAX) return false;
    RovaString* text = storage_simply_read_entire_file_to_string(storage, path, JSON_FILE_SIZE_MAX);
    if(!text) return false;
    const bool well_formed = json_file_is_object_text(rova_string_get_cstr(text));
    rova_string_free(text);
    return well_formed;
}

JsonFileWriteResult write_whole(Storage* storage, const char* path, const char* text, size_t length) {
    File* file = storage_file_alloc(storage);
    JsonFileWriteResult result = JsonFileWriteOpenFailed;
    if(storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        const bool whole = storage_file_write(file, text, length) == length;
        // A close that fails may have lost buffered data.
        const bool closed = storage_file_close(file);
        result = whole && closed ? JsonFileWriteOk : JsonFileWriteFailed;
    }
    storage_file_free(file);
    return result;
}

} // namespace

bool json_file_is_object_text(const char* text) {
    rova_check(text);
    std::unique_ptr<cJSON, CjsonDelete> root(cJSON_Parse(text));
    return cJSON_IsObject(root.get());
}

void json_file_recover(Storage* storage, const char* path) {
    rova_check(storage && path);
    const std::string backup = backup_path(path);
    const std::string temporary = temporary_path(path);
    if(storage_file_exists(storage, backup.c_str())) {
        if(file_is_well_formed(storage, path)) {
            // The new file was complete; only the backup's removal was missed.
            storage_simply_remove(storage, backup.c_str());
        } else {
            ROVA_LOG_W(Tag, "Restoring \"%s\" from its backup.", path);
            // The rename replaces the broken file and drops the backup only
            // after a complete copy, so a failure here leaves the backup for
            // the next try.
            if(storage_common_rename(storage, backup.c_str(), path) != FSE_OK) {
                ROVA_LOG_E(Tag, "Failed to restore \"%s\".", path);
            }
        }
        // Either the write is undone or its text is in place already.
        storage_simply_remove(storage, temporary.c_str());
        return;
    }
    if(!storage_file_exists(storage, temporary.c_str())) return;
    // No backup: the write replaced no file, so the new text is the only
    // copy there is. It is complete once well-formed (the closing brace is
    // its last byte), and it stays until it is in place.
    if(!file_is_well_formed(storage, path) && file_is_well_formed(storage, temporary.c_str())) {
        ROVA_LOG_W(Tag, "Completing \"%s\" from its new copy.", path);
        if(storage_common_rename(storage, temporary.c_str(), path) != FSE_OK) {
            ROVA_LOG_E(Tag, "Failed to complete \"%s\".", path);
        }
        return;
    }
    storage_simply_remove(storage, temporary.c_str());
}

bool json_file_keep_bad(Storage* storage, const char* path) {
    rova_check(storage && path);
    const std::string bad = std::string(path) + ".bad";
    storage_simply_remove(storage, bad.c_str());
    if(storage_common_copy(storage, path, bad.c_str()) != FSE_OK) {
        ROVA_LOG_E(Tag, "Failed to keep \"%s\" as \"%s\".", path, bad.c_str());
        return false;
    }
    ROVA_LOG_W(Tag, "Kept \"%s\" as \"%s\".", path, bad.c_str());
    return true;
}

JsonFileWriteResult json_file_write(Storage* storage, const char* path, const char* text, size_t length) {
    rova_check(storage && path && text);
    json_file_recover(storage, path);
    const std::string temporary = temporary_path(path);
    const std::string backup = backup_path(path);
    // A backup that could not be put back is the only good copy: keep it.
    if(storage_common_exists(storage, backup.c_str())) return JsonFileWriteFailed;

    const JsonFileWriteResult written = write_whole(storage, temporary.c_str(), text, length);
    if(written != JsonFileWriteOk) {
        storage_simply_remove(storage, temporary.c_str());
        return written;
    }
    const bool had_file = storage_file_exists(storage, path);
    if(had_file && storage_common_copy(storage, path, backup.c_str()) != FSE_OK) {
        storage_simply_remove(storage, backup.c_str());
        storage_simply_remove(storage, temporary.c_str());
        return JsonFileWriteFailed;
    }
    // The storage rename removes the target before copying, so the backup is
    // what keeps the old contents should the copy fall short.
    if(storage_common_rename(storage, temporary.c_str(), path) != FSE_OK) {
        if(had_file) {
            if(storage_common_rename(storage, backup.c_str(), path) != FSE_OK) {
                ROVA_LOG_E(Tag, "Failed to restore \"%s\".", path);
            }
        } else {
            storage_simply_remove(storage, path);
        }
        storage_simply_remove(storage, temporary.c_str());
        return JsonFileWriteFailed;
    }
    if(had_file) storage_simply_remove(storage, backup.c_str());
    return JsonFileWriteOk;
}
