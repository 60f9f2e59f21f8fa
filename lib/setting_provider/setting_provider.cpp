/*
 * Moves a settings structure between memory and its JSON file by way of one document held in the
 * provider. A load reads and parses the file, upgrades it step by step, lets the descriptor tree
 * fill the structure, and writes back only if something differed. A save or reset skips reading
 * and builds a fresh document. The document pointers are the shared state: an operation that finds
 * one open at its start was called from a migration step, so it works on that document and leaves
 * the writing to the outer load.
 */
#include "setting_provider/setting_provider.h"

#include "setting_provider_internal.h"
#include "setting_types_internal.h"

#include "json_config/json_file.h"
#include "storage_api/storage_handles.h"

#include <cstring>
#include <memory>
#include <string>

// `migrations` is kept as the caller's pointer, so the array must outlive the provider. `storage`
// is NULL in a detached provider.
struct SettingProvider {
    Storage* storage;
    RovaString* file_path;
    const SettingProviderMigration* migrations;
    size_t migrations_count;
    int settings_version;
    // The document of the operation in progress; NULL between operations, so
    // a document found at the start of one marks a call from a migration.
    cJSON* json_root;
    // Both point into the tree of `json_root`, which owns them. They are valid only after
    // document_check or document_reset has set them, and must be looked up again whenever the root
    // is replaced.
    cJSON* json_version;
    cJSON* json_values;
};

namespace {

constexpr const char* Tag = SettingProviderTag;

enum class VersionOutcome { Current, Migrated, Discard };

// cJSON_Print allocates through cJSON's own hooks, so its text goes back through cJSON_free rather
// than delete.
struct CjsonFree {
    void operator()(char* text) const {
        cJSON_free(text);
    }
};

const char* path_of(const SettingProvider* provider) {
    return rova_string_get_cstr(provider->file_path);
}

// The root carries no name because its members sit directly in "values".
void check_root(const SettingProvider* provider, const SettingProviderSetting* root) {
    rova_check(provider && root && !root->name);
    rova_check(root->type == SettingProviderSettingTypeStruct || root->type == SettingProviderSettingTypeUnion);
}

// Does nothing harmful when no document is open, as cJSON_Delete accepts NULL. Clearing the root
// is what lets the next operation see itself as the outermost one.
void document_delete(SettingProvider* provider) {
    cJSON_Delete(provider->json_root);
    provider->json_root = nullptr;
    provider->json_version = nullptr;
    provider->json_values = nullptr;
}

// The new document carries the provider's current version even when a migration step for an
// intermediate version asked for it. version_step therefore counts the steps itself and does not
// read the number back.
void document_reset(SettingProvider* provider) {
    ROVA_LOG_T(Tag, "Resetting settings JSON structure...");
    document_delete(provider);
    provider->json_root = cJSON_CreateObject();
    provider->json_version = cJSON_AddNumberToObject(provider->json_root, "version", provider->settings_version);
    provider->json_values = cJSON_AddObjectToObject(provider->json_root, "values");
}

// Reads the whole file; false when it cannot be, with `unusable` set when
// there is a file with contents that cannot be taken (too large, unreadable).
bool document_read(SettingProvider* provider, std::string& text, bool& unusable) {
    unusable = false;
    const char* path = path_of(provider);
    json_file_recover(provider->storage, path);
    StorageFileHandle file(storage_file_alloc(provider->storage));
    // A file that cannot be opened, such as one not yet created, and an empty one below leave
    // `unusable` false: there are no contents to keep, so the load goes on with defaults.
    if(!storage_file_open(file.get(), path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        ROVA_LOG_W(Tag, "Failed to open file for read: \"%s\".", path);
        return false;
    }
    const uint64_t size = storage_file_size(file.get());
    if(size == 0) {
        ROVA_LOG_W(Tag, "File is empty: \"%s\".", path);
        return false;
    }
    // A settings file is small; a huge one is damage, not settings.
    if(size > JSON_FILE_SIZE_MAX) {
        ROVA_LOG_W(Tag, "File is too large: \"%s\".", path);
        unusable = true;
        return false;
    }
    text.assign(size_t(size), '\0');
    if(storage_file_read(file.get(), text.data(), text.size()) != text.size()) {
        ROVA_LOG_W(Tag, "Failed to read file: \"%s\".", path);
        unusable = true;
        return false;
    }
    return true;
}

// Accepts a NULL root, which is what a failed parse leaves. The two members are set only once both
// are found, so a false return means the caller must reset the document before using it.
bool document_check(SettingProvider* provider) {
    if(!cJSON_IsObject(provider->json_root)) {
        ROVA_LOG_W(Tag, "Missing or invalid JSON root object.");
        return false;
    }
    cJSON* version = cJSON_GetObjectItemCaseSensitive(provider->json_root, "version");
    if(!cJSON_IsNumber(version)) {
        ROVA_LOG_W(Tag, "Missing or invalid \"version\" field.");
        return false;
    }
    cJSON* values = cJSON_GetObjectItemCaseSensitive(provider->json_root, "values");
    if(!cJSON_IsObject(values)) {
        ROVA_LOG_W(Tag, "Missing or invalid \"values\" field.");
        return false;
    }
    provider->json_version = version;
    provider->json_values = values;
    return true;
}

// With two entries for one target version the first wins. A count of 0 never touches the array,
// which may then be NULL.
const SettingProviderMigration* migration_to(const SettingProvider* provider, int target_version) {
    for(size_t i = 0; i < provider->migrations_count; i++) {
        if(provider->migrations[i].target_version == target_version) return &provider->migrations[i];
    }
    return nullptr;
}

VersionOutcome version_step(SettingProvider* provider) {
    // cJSON truncates the number to an int, so a stored 2.9 counts as 2. The value is copied now
    // because a step may delete the node it came from.
    const int stored = provider->json_version->valueint;
    const int current = provider->settings_version;
    if(stored == current) {
        ROVA_LOG_T(Tag, "Version is up to date: v.%d...", current);
        return VersionOutcome::Current;
    }
    if(stored > current) {
        ROVA_LOG_W(Tag, "Stored version: v%d is newer than supported: v.%d.", stored, current);
        return VersionOutcome::Discard;
    }
    // Each version needs its own step: from 1 to 3, the steps to 2 and then to 3 both run. A gap
    // or failure at any point discards the whole document, including what earlier steps achieved.
    for(int target = stored + 1; target <= current; target++) {
        const SettingProviderMigration* migration = migration_to(provider, target);
        if(!migration) {
            ROVA_LOG_W(Tag, "Missing migration from: v.%d to: v.%d.", target - 1, target);
            return VersionOutcome::Discard;
        }
        ROVA_LOG_D(Tag, "Migrating from: v.%d to: v.%d...", target - 1, target);
        rova_check(migration->migrate_callback);
        // A step that saved the new layout replaced the document; the
        // provider's members follow it.
        if(!migration->migrate_callback(provider) || !provider->json_root) {
            ROVA_LOG_W(Tag, "Migration from: v.%d to: v.%d failed.", target - 1, target);
            return VersionOutcome::Discard;
        }
    }
    // A step that changed the document in place leaves the old number in it. Without this stamp
    // the upgraded values would be written under the old version and migrated again on the next
    // load.
    cJSON_SetNumberValue(provider->json_version, current);
    return VersionOutcome::Migrated;
}

// Makes the file's text the document at the current version, or a document
// of defaults; true when it differs from the file (and must be written).
// `discarded` tells the defaults apart: the file's own values are lost.
bool document_adopt(SettingProvider* provider, const char* text, size_t size, bool* discarded = nullptr) {
    // The caller must have no document open, since this overwrites the root. The length is passed
    // along, so the text needs no terminator.
    provider->json_root = cJSON_ParseWithLength(text, size);
    if(discarded) *discarded = false;
    if(!document_check(provider)) {
        document_reset(provider);
        if(discarded) *discarded = true;
        return true;
    }
    switch(version_step(provider)) {
    case VersionOutcome::Current:
        return false;
    case VersionOutcome::Migrated:
        return true;
    case VersionOutcome::Discard:
        break;
    }
    document_reset(provider);
    if(discarded) *discarded = true;
    return true;
}

// Writes the document and deletes it, whatever the outcome.
bool flush(SettingProvider* provider) {
    // The document is turned into text and dropped before the write, so every return below leaves
    // the provider ready for a new outermost operation.
    const char* path = path_of(provider);
    std::unique_ptr<char, CjsonFree> text(cJSON_Print(provider->json_root));
    document_delete(provider);
    if(!text) {
        ROVA_LOG_E(Tag, "Failed to write file: \"%s\".", path);
        return false;
    }
    switch(json_file_write(provider->storage, path, text.get(), strlen(text.get()))) {
    case JsonFileWriteOk:
        return true;
    case JsonFileWriteOpenFailed:
        ROVA_LOG_E(Tag, "Failed to open file for write: \"%s\".", path);
        return false;
    case JsonFileWriteFailed:
        break;
    }
    ROVA_LOG_E(Tag, "Failed to write file: \"%s\".", path);
    return false;
}

} // namespace

SettingProvider* setting_provider_alloc(const char* file_path, int settings_version,
                                        const SettingProviderMigration* migrations, size_t migrations_count) {
    rova_check(file_path && settings_version >= 1);
    rova_check(migrations || migrations_count == 0);
    // Value initialization makes the document pointers NULL, which the test for nested calls
    // relies on.
    auto* provider = new SettingProvider{};
    provider->storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    provider->file_path = rova_string_alloc_set_str(file_path);
    // Replaces the stored path with the resolved one, so later operations use it as it is.
    storage_common_resolve_path_and_ensure_app_directory(provider->storage, provider->file_path);
    provider->migrations = migrations;
    provider->migrations_count = migrations_count;
    provider->settings_version = settings_version;
    return provider;
}

// Has no storage, so it serves only setting_provider_internal_load_text and the nested calls of
// its migration steps, which stay within the open document. An outermost load, save or reset needs
// storage.
SettingProvider* setting_provider_internal_alloc_detached(int settings_version,
                                                          const SettingProviderMigration* migrations,
                                                          size_t migrations_count) {
    rova_check(settings_version >= 1);
    rova_check(migrations || migrations_count == 0);
    auto* provider = new SettingProvider{};
    provider->file_path = rova_string_alloc();
    provider->migrations = migrations;
    provider->migrations_count = migrations_count;
    provider->settings_version = settings_version;
    return provider;
}

// Follows the same path as a load from a file, but writes nothing. True means the text was
// replaced, migrated or repaired, not that the load succeeded.
bool setting_provider_internal_load_text(SettingProvider* provider, const SettingProviderSetting* root, void* value,
                                         const char* text, size_t size) {
    check_root(provider, root);
    rova_check(value && !provider->json_root);
    bool dirty = document_adopt(provider, text, size);
    // `|=` evaluates its right side even when `dirty` is already true. A short-circuiting `||`
    // would leave `value` unfilled after a migration or a discard.
    dirty |= setting_provider_internal_load(root, provider->json_values, value);
    document_delete(provider);
    return dirty;
}

// Both ends are included: with 0 and 100, the value 100 passes and 101 does not.
bool setting_provider_int_min_max_is_valid(const SettingProviderSetting* setting, int value) {
    rova_check(setting && setting->context);
    const auto* range = static_cast<const IntMinMaxValidationContext*>(setting->context);
    return value >= range->min && value <= range->max;
}

void setting_provider_free(SettingProvider* provider) {
    rova_check(provider);
    document_delete(provider);
    // A detached provider never opened the record, so it must not close it.
    if(provider->storage) rova_record_close(RECORD_STORAGE);
    rova_string_free(provider->file_path);
    delete provider;
}

bool setting_provider_load(SettingProvider* provider, const SettingProviderSetting* root, void* value) {
    check_root(provider, root);
    rova_check(value);
    ROVA_LOG_T(Tag, "Loading, file: \"%s\"...", path_of(provider));
    // Taken before the document is read or built, because afterwards the root is set in either
    // case.
    const bool nested = provider->json_root != nullptr;
    bool dirty = false;
    if(!nested) {
        std::string text;
        bool unusable = false;
        if(document_read(provider, text, unusable)) {
            bool discarded = false;
            dirty = document_adopt(provider, text.data(), text.size(), &discarded);
            // A damaged file, or one a newer firmware wrote, is kept beside
            // the defaults that replace it (Wi-Fi credentials must not go
            // for good with a cut-off write).
            if(discarded) json_file_keep_bad(provider->storage, path_of(provider));
        } else {
            // Must come before the flush below, which writes the defaults to the same path.
            if(unusable) json_file_keep_bad(provider->storage, path_of(provider));
            document_reset(provider);
            dirty = true;
        }
    }
    dirty |= setting_provider_internal_load(root, provider->json_values, value);
    // A repair made here stays in the open document. The outer load writes it, since a completed
    // migration always counts as a change.
    if(nested) return true;
    // `value` is already filled by now, so it holds usable settings even when the write fails and
    // false is returned.
    if(dirty) return flush(provider);
    document_delete(provider);
    return true;
}

// In a migration step the old document is gone once this starts, so the step must have loaded the
// old values into memory first.
bool setting_provider_save(SettingProvider* provider, const SettingProviderSetting* root, const void* value) {
    check_root(provider, root);
    rova_check(value);
    ROVA_LOG_T(Tag, "Saving, file: \"%s\"...", path_of(provider));
    const bool nested = provider->json_root != nullptr;
    // Rebuilt from the structure alone, so members no longer described go.
    document_reset(provider);
    const bool valid = setting_provider_internal_save(root, provider->json_values, value);
    // On false the new document may be incomplete. The step has to pass the failure on, so that
    // version_step discards the document instead of stamping it.
    if(nested) return valid;
    if(valid) return flush(provider);
    document_delete(provider);
    return false;
}

// The existing file is not read, and no copy of it is kept here. A NULL `value` resets the file
// alone.
bool setting_provider_reset(SettingProvider* provider, const SettingProviderSetting* root, void* value) {
    check_root(provider, root);
    ROVA_LOG_T(Tag, "Resetting, file: \"%s\"...", path_of(provider));
    const bool nested = provider->json_root != nullptr;
    document_reset(provider);
    setting_provider_internal_reset(root, provider->json_values, value);
    if(nested) return true;
    return flush(provider);
}

namespace {

// Runs `operation` on a provider of `file`'s own, freed whatever the outcome.
template <typename Operation> bool with_file(const SettingProviderFile* file, Operation operation) {
    rova_check(file);
    SettingProvider* provider =
        setting_provider_alloc(file->file_path, file->settings_version, file->migrations, file->migrations_count);
    // The result is held until the provider is freed, which also closes the storage record. The
    // operation runs before this function returns, so the callers' lambdas need to capture only
    // the pointer.
    const bool done = operation(provider, file->root);
    setting_provider_free(provider);
    return done;
}

} // namespace

bool setting_provider_file_load(const SettingProviderFile* file, void* value) {
    return with_file(file, [value](SettingProvider* provider, const SettingProviderSetting* root) {
        return setting_provider_load(provider, root, value);
    });
}

bool setting_provider_file_save(const SettingProviderFile* file, const void* value) {
    return with_file(file, [value](SettingProvider* provider, const SettingProviderSetting* root) {
        return setting_provider_save(provider, root, value);
    });
}

// `value` may be NULL here, as in setting_provider_reset; the load and save variants stop the
// system on it.
bool setting_provider_file_reset(const SettingProviderFile* file, void* value) {
    return with_file(file, [value](SettingProvider* provider, const SettingProviderSetting* root) {
        return setting_provider_reset(provider, root, value);
    });
}
