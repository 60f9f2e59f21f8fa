/*
 * Typed, versioned settings files. A service describes its settings
 * structure as a tree of SettingProviderSetting descriptors (setting types
 * below) and lets the provider move it between memory and a JSON file
 * {"version": N, "values": {...}}: what it reads is validated, missing or
 * invalid values get their defaults and the repaired file is written back,
 * files of older versions are upgraded by migration steps, and an invalid
 * structure is never saved.
 *
 * A provider belongs to the thread that allocated it (its path is resolved
 * for that thread: "/data/settings.json" is that service's own file). Each
 * operation blocks on the storage service. Wrong use (missing arguments, a
 * malformed descriptor, an invalid default) stops the system.
 */
#pragma once

#include "rova/rova.h"

#include <cjson/cJSON.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SettingProvider SettingProvider;

/* Turns the open document of version `target_version` - 1 into one of
 * `target_version`, typically by a nested setting_provider_load of the old
 * layout and setting_provider_save of the new one. */
typedef struct {
    int target_version;
    bool (*migrate_callback)(SettingProvider* provider);
} SettingProviderMigration;

typedef uint8_t SettingProviderSettingType;
enum {
    SettingProviderSettingTypeBool = 0,
    SettingProviderSettingTypeInt = 1,
    SettingProviderSettingTypeFloat = 2,
    SettingProviderSettingTypeString = 3,
    SettingProviderSettingTypeCustom = 4,
    SettingProviderSettingTypeEnum = 5,
    SettingProviderSettingTypeUnion = 6,
    SettingProviderSettingTypeStruct = 7,
    SettingProviderSettingTypeRaw = 8,
    SettingProviderSettingTypesCount = 9,
};

typedef struct SettingProviderSetting {
    /* The JSON member; NULL only for a Struct or Union whose members sit in
     * the containing object (the root descriptor is one). */
    const char* name;
    /* The type's interface record, below. */
    const void* interface;
    /* Free for the service's validity callbacks. */
    const void* context;
    /* Offset of the value in the structure passed to the enclosing call. */
    size_t field_offset;
    SettingProviderSettingType type;
} SettingProviderSetting;

typedef enum {
    SettingLoadResultOk = 0,       /* loaded */
    SettingLoadResultFallback = 1, /* loaded, an inner value was replaced by its default */
    SettingLoadResultFailure = 2,  /* not loaded */
} SettingLoadResult;

/* For int validity callbacks that check a range. */
typedef struct {
    int min;
    int max;
} IntMinMaxValidationContext;

/* An Int validity callback: true for `min` <= value <= `max` of the
 * setting's context, an IntMinMaxValidationContext. */
bool setting_provider_int_min_max_is_valid(const SettingProviderSetting* setting, int value);

typedef struct {
    bool (*default_value_callback)(void); /* or NULL */
    bool default_value;
} SettingProviderBoolInterface;

typedef struct {
    bool (*is_valid_callback)(const SettingProviderSetting* setting, int value); /* or NULL */
    int default_value;
} SettingProviderIntInterface;

typedef struct {
    bool (*is_valid_callback)(const SettingProviderSetting* setting, float value); /* or NULL */
    float default_value;
} SettingProviderFloatInterface;

typedef struct {
    bool (*is_valid_callback)(const SettingProviderSetting* setting, const char* value); /* or NULL */
    const char* default_value;
    size_t max_size; /* the field's size, terminator included */
} SettingProviderStringInterface;

/* A value of the service's own kind, stored as a JSON string. */
typedef struct {
    bool (*is_valid_callback)(const SettingProviderSetting* setting, const void* value); /* or NULL */
    bool (*serialize_callback)(const SettingProviderSetting* setting, const void* value, RovaString* out);
    bool (*deserialize_callback)(const SettingProviderSetting* setting, const char* text, void* value);
    /* Exactly one of the two defaults. */
    void (*default_value_callback)(void* value);
    const void* default_value;
    size_t default_value_size; /* the field's size */
} SettingProviderCustomInterface;

/* A value stored as the name at its index; 1 to 4 bytes, little-endian. */
typedef struct {
    const char* const* string_map;
    int string_map_length;
    size_t type_size;
    const void* default_value; /* a value of `type_size` bytes */
} SettingProviderEnumInterface;

/* A tagged variant: the Enum `tag_setting` (offset relative to the union's
 * field) picks the descriptor of `inner_settings`, indexed by the tag. */
typedef struct {
    const SettingProviderSetting* tag_setting;
    const SettingProviderSetting* inner_settings;
} SettingProviderUnionInterface;

typedef struct {
    bool (*is_valid_callback)(const SettingProviderSetting* setting, const void* value); /* or NULL */
    const SettingProviderSetting* inner_settings;
    size_t inner_settings_count;
} SettingProviderStructInterface;

/* A value of the service's own kind, stored as a JSON object. */
typedef struct {
    bool (*is_valid_callback)(const SettingProviderSetting* setting, const void* value); /* or NULL */
    bool (*serialize_callback)(const SettingProviderSetting* setting, const void* value, cJSON* object);
    /* Given the member whatever its JSON kind. */
    bool (*deserialize_callback)(const SettingProviderSetting* setting, const cJSON* item, void* value);
    const void* default_value;
    size_t default_value_size;
} SettingProviderRawInterface;

/* `file_path` is resolved for the calling thread, and that thread's data
 * directory made. `settings_version` >= 1; `migrations` may be NULL only with
 * a count of 0. Opens the storage record (waits for it). */
SettingProvider* setting_provider_alloc(const char* file_path, int settings_version,
                                        const SettingProviderMigration* migrations, size_t migrations_count);
void setting_provider_free(SettingProvider* provider);

/* The root setting is an unnamed Struct or Union describing `value`. */

/* Fills `value` from the file, with defaults for whatever is missing or
 * invalid, and writes the repaired file back. False only when that write
 * failed. Inside a migration step it reads the open document instead. */
bool setting_provider_load(SettingProvider* provider, const SettingProviderSetting* root, void* value);
/* Writes the whole structure; false and nothing written when a value is
 * invalid, false also when the write failed. Inside a migration step it
 * rebuilds the open document instead. */
bool setting_provider_save(SettingProvider* provider, const SettingProviderSetting* root, const void* value);
/* Writes the defaults to the file and, when `value` is given, into it. */
bool setting_provider_reset(SettingProvider* provider, const SettingProviderSetting* root, void* value);

/* A settings file as a service keeps it: where it lives (resolved for the
 * calling thread, as by setting_provider_alloc), its version and upgrades,
 * and the root descriptor of its structure. */
typedef struct {
    const char* file_path;
    int settings_version;
    const SettingProviderMigration* migrations; /* NULL only with a count of 0 */
    size_t migrations_count;
    const SettingProviderSetting* root;
} SettingProviderFile;

/* One load, save or reset of `file` through a provider of its own, allocated
 * and freed around it (so the storage record is held only for the call);
 * the same outcome as setting_provider_load, _save and _reset. */
bool setting_provider_file_load(const SettingProviderFile* file, void* value);
bool setting_provider_file_save(const SettingProviderFile* file, const void* value);
bool setting_provider_file_reset(const SettingProviderFile* file, void* value);

/* The dispatch over the types, used by the provider and by Struct and
 * Union. `structure` is the value the descriptor's offset is relative to. */
bool setting_provider_internal_validate(const SettingProviderSetting* setting, const void* structure);
/* False, and nothing of the value written, when it is invalid. */
bool setting_provider_internal_save(const SettingProviderSetting* setting, cJSON* object, const void* structure);
/* True when anything was repaired (in the structure and in `object`). */
bool setting_provider_internal_load(const SettingProviderSetting* setting, cJSON* object, void* structure);
/* The default into `object` and, when `structure` is given, into it. */
void setting_provider_internal_reset(const SettingProviderSetting* setting, cJSON* object, void* structure);

#ifdef __cplusplus
}
#endif
