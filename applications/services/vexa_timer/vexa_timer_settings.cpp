/*
 * Keeps the profile records and the last snapshot in files by describing the structs to the
 * setting provider. Constant tables give each member's key, offset and type, and nest from single
 * values up to a root, which a file descriptor joins to a path and a version. The callbacks in the
 * tables pass timer configs and snapshots on to the shared JSON functions. Loading a profile has a
 * second step after the provider's: a record that lacks an essential value is replaced by the
 * built-in one and saved.
 */
#include "vexa_timer_settings.h"

#include "setting_provider/setting_provider.h"
#include "vexa_timer/vexa_timer_json.h"

#include <array>
#include <cinttypes>
#include <cstddef>
#include <cstring>

#define TAG "VexaTimer"

namespace {

constexpr int SettingsVersion = 1;

// Indexed by VexaTimerProfileId, like BuiltinSettings; the two arrays must stay in the same order
// or a profile would be saved under the other's path.
constexpr std::array<const char*, VexaTimerProfileIdMax> SettingsPaths = {
    "/data/settings_vexa.json",
    "/data/settings_custom.json",
};
constexpr const char* StatePath = "/data/state.json";

// Sets the mode, theme name and card id, the three values is_incomplete looks for, so a saved
// built-in record is not replaced again at the next load. The times are 20 and 5 minutes with 3
// cycles, inside the limits of vexa_timer_config_is_valid.
constexpr VexaTimerSettings vexa_builtin() {
    VexaTimerSettings settings{};
    settings.profile.app_config = {"vexa", true, false};
    settings.profile.timer_config.mode = VexaTimerModeInterval;
    settings.profile.timer_config.interval = {1200000, 300000, 3, false};
    settings.profile.metadata = {-1, "VEXA", "00000000-0000-0000-0000-000000000000"};
    return settings;
}

// Leaves the timer's times zeroed, as an infinite timer has none to check.
constexpr VexaTimerSettings custom_builtin() {
    VexaTimerSettings settings{};
    settings.profile.app_config = {"keep_out", true, true};
    settings.profile.timer_config.mode = VexaTimerModeInfinite;
    settings.profile.metadata = {-1, "ZEN", "00000000-0000-0000-0000-000000000001"};
    return settings;
}

constexpr std::array<VexaTimerSettings, VexaTimerProfileIdMax> BuiltinSettings = {
    vexa_builtin(),
    custom_builtin(),
};

// ---- "app_config"

bool theme_is_valid(const SettingProviderSetting*, const char* value) {
    // An empty name passes, which lets the empty default through; is_incomplete catches it after
    // the load.
    return vexa_timer_theme_name_is_plain(value);
}

constexpr SettingProviderStringInterface theme_interface{theme_is_valid, "", VEXA_TIMER_THEME_NAME_SIZE};
constexpr SettingProviderBoolInterface smart_home_interface{nullptr, true};
constexpr SettingProviderBoolInterface show_work_only_interface{nullptr, false};

// The texts are the keys in the stored file, so renaming one makes existing files lose that value.
// Each offset must belong to VexaAppConfig, the struct this table is applied to.
constexpr SettingProviderSetting app_config_members[] = {
    {"theme_name", &theme_interface, nullptr, offsetof(VexaAppConfig, theme_name), SettingProviderSettingTypeString},
    {"is_smart_home_enabled", &smart_home_interface, nullptr, offsetof(VexaAppConfig, is_smart_home_enabled),
     SettingProviderSettingTypeBool},
    {"is_show_work_only_enabled", &show_work_only_interface, nullptr,
     offsetof(VexaAppConfig, is_show_work_only_enabled), SettingProviderSettingTypeBool},
};
// The 3 is the number of entries in app_config_members and has to change with the table; the same
// holds for the counts of the other struct interfaces below.
constexpr SettingProviderStructInterface app_config_interface{nullptr, app_config_members, 3};

// ---- "timer_config": the profile JSON's "timer_settings" object; no "type"
// is a profile without a timer.

bool timer_config_is_valid(const SettingProviderSetting*, const void* value) {
    const auto* config = static_cast<const VexaTimerConfig*>(value);
    // Accepts "no mode" in addition to what vexa_timer_config_is_valid allows, since that is also
    // the default value of this setting.
    return config->mode == VexaTimerModeMax || vexa_timer_config_is_valid(config);
}

bool timer_config_serialize(const SettingProviderSetting*, const void* value, cJSON* object) {
    return vexa_timer_config_serialize_raw(static_cast<const VexaTimerConfig*>(value), object);
}

bool timer_config_deserialize(const SettingProviderSetting*, const cJSON* item, void* value) {
    // Reads the shape only; the limits are the business of timer_config_is_valid.
    return vexa_timer_config_deserialize_raw(static_cast<VexaTimerConfig*>(value), item);
}

// VexaTimerModeMax marks a timer config that was missing or unreadable, and makes
// vexa_timer_settings_load fall back to the built-in profile.
constexpr VexaTimerConfig timer_config_default = {VexaTimerModeMax, {}};
constexpr SettingProviderRawInterface timer_config_interface{timer_config_is_valid, timer_config_serialize,
                                                             timer_config_deserialize, &timer_config_default,
                                                             sizeof(VexaTimerConfig)};

// ---- "metadata"

constexpr SettingProviderIntInterface sort_order_interface{nullptr, 0};
constexpr SettingProviderStringInterface title_interface{nullptr, "", VEXA_TIMER_TITLE_SIZE};
// The empty default is how is_incomplete recognises a record without an id.
constexpr SettingProviderStringInterface card_id_interface{nullptr, "", VEXA_TIMER_CARD_ID_SIZE};

static_assert(sizeof(int) == sizeof(int32_t), "sort_order is kept as the store's int");

// The card id is stored under "id", the same key as in the profile JSON.
constexpr SettingProviderSetting metadata_members[] = {
    {"sort_order", &sort_order_interface, nullptr, offsetof(VexaTimerMetadata, sort_order),
     SettingProviderSettingTypeInt},
    {"title", &title_interface, nullptr, offsetof(VexaTimerMetadata, title), SettingProviderSettingTypeString},
    {"id", &card_id_interface, nullptr, offsetof(VexaTimerMetadata, card_id), SettingProviderSettingTypeString},
};
constexpr SettingProviderStructInterface metadata_interface{nullptr, metadata_members, 3};

// ---- "timestamp_ms": decimal text, since a JSON number cannot carry every
// 64-bit value.

bool timestamp_serialize(const SettingProviderSetting*, const void* value, RovaString* out) {
    rova_string_printf(out, "%" PRId64, *static_cast<const int64_t*>(value));
    return true;
}

bool timestamp_deserialize(const SettingProviderSetting*, const char* text, void* value) {
    const char* digits = text[0] == '-' ? text + 1 : text;
    const size_t length = strlen(digits);
    // Takes 1 to 19 digits after an optional "-"; a "+", a space, a fraction or an empty text is
    // refused.
    if(length == 0 || length > 19 || strspn(digits, "0123456789") != length) return false;
    // 19 digits may still be more than fits.
    const bool negative = text[0] == '-';
    // Unsigned, so the sum below cannot overflow: the largest 19-digit number,
    // 9999999999999999999, is still less than 2^64.
    uint64_t magnitude = 0;
    for(const char* digit = digits; *digit; digit++)
        magnitude = magnitude * 10 + uint64_t(*digit - '0');
    // The negative side reaches one further: 9223372036854775808 is accepted only with a "-".
    // Negating it as an unsigned value avoids the overflow that negating an int64_t would have,
    // and the result is INT64_MIN.
    if(magnitude > (negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX))) return false;
    *static_cast<int64_t*>(value) = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
    return true;
}

constexpr int64_t timestamp_default = 0;
constexpr SettingProviderCustomInterface timestamp_interface{nullptr, timestamp_serialize, timestamp_deserialize,
                                                             nullptr, &timestamp_default,  sizeof(int64_t)};

// ---- the profile's record

constexpr SettingProviderSetting profile_members[] = {
    {"app_config", &app_config_interface, nullptr, offsetof(VexaTimerProfile, app_config),
     SettingProviderSettingTypeStruct},
    {"timer_config", &timer_config_interface, nullptr, offsetof(VexaTimerProfile, timer_config),
     SettingProviderSettingTypeRaw},
    {"metadata", &metadata_interface, nullptr, offsetof(VexaTimerProfile, metadata), SettingProviderSettingTypeStruct},
    {"timestamp_ms", &timestamp_interface, nullptr, offsetof(VexaTimerProfile, timestamp_ms),
     SettingProviderSettingTypeCustom},
};
constexpr SettingProviderStructInterface profile_interface{nullptr, profile_members, 4};

constexpr SettingProviderBoolInterface demo_mode_interface{nullptr, false};

constexpr SettingProviderSetting settings_members[] = {
    {"profile", &profile_interface, nullptr, offsetof(VexaTimerSettings, profile), SettingProviderSettingTypeStruct},
    {"is_demo_mode_enabled", &demo_mode_interface, nullptr, offsetof(VexaTimerSettings, is_demo_mode_enabled),
     SettingProviderSettingTypeBool},
};
constexpr SettingProviderStructInterface settings_interface{nullptr, settings_members, 2};
// The root has no key and offset 0, because it stands for the whole VexaTimerSettings record
// rather than a member of it.
constexpr SettingProviderSetting settings_root{nullptr, &settings_interface, nullptr, 0,
                                               SettingProviderSettingTypeStruct};

// ---- the state file

bool snapshot_is_valid(const SettingProviderSetting*, const void* value) {
    // Depends on the current clock through the timestamp test, so the same stored snapshot may
    // pass at one time and fail at another.
    return vexa_timer_snapshot_is_valid(static_cast<const VexaTimerSnapshot*>(value));
}

bool snapshot_serialize(const SettingProviderSetting*, const void* value, cJSON* object) {
    vexa_timer_snapshot_serialize_raw(static_cast<const VexaTimerSnapshot*>(value), object);
    return true;
}

bool snapshot_deserialize(const SettingProviderSetting*, const cJSON* item, void* value) {
    // Starts zeroed, so members that the snapshot's type does not use are not left undefined, and
    // a failed read leaves the stored value untouched.
    VexaTimerSnapshot snapshot = {};
    if(!vexa_timer_snapshot_deserialize_raw(&snapshot, item)) return false;
    *static_cast<VexaTimerSnapshot*>(value) = snapshot;
    return true;
}

// Starts as NotStarted with a zero timestamp, so a missing state file never looks like a running
// timer.
constexpr VexaTimerSnapshot saved_snapshot_default() {
    VexaTimerSnapshot snapshot{};
    snapshot.type = VexaTimerSnapshotTypeNotStarted;
    snapshot.common = {"00000000-0000-0000-0000-000000000000", false};
    return snapshot;
}

constexpr VexaTimerSnapshot snapshot_default = saved_snapshot_default();
constexpr SettingProviderRawInterface snapshot_interface{snapshot_is_valid, snapshot_serialize, snapshot_deserialize,
                                                         &snapshot_default, sizeof(VexaTimerSnapshot)};
constexpr SettingProviderSetting saved_state_members[] = {
    {"snapshot", &snapshot_interface, nullptr, offsetof(VexaTimerSavedState, snapshot), SettingProviderSettingTypeRaw},
};
constexpr SettingProviderStructInterface saved_state_interface{nullptr, saved_state_members, 1};
constexpr SettingProviderSetting saved_state_root{nullptr, &saved_state_interface, nullptr, 0,
                                                  SettingProviderSettingTypeStruct};

constexpr SettingProviderFile StateFile{StatePath, SettingsVersion, nullptr, 0, &saved_state_root};

// The result points only to constants with static lifetime, so it can be returned and copied
// freely.
SettingProviderFile profile_file(VexaTimerProfileId profile_id) {
    return {SettingsPaths[profile_id], SettingsVersion, nullptr, 0, &settings_root};
}

// One missing value is enough. An absent "timer_config", for instance, loads as VexaTimerModeMax
// and makes the record incomplete even if its title and id are fine.
bool is_incomplete(const VexaTimerSettings& settings) {
    return settings.profile.timer_config.mode == VexaTimerModeMax ||
           settings.profile.app_config.theme_name[0] == '\0' || settings.profile.metadata.card_id[0] == '\0';
}

} // namespace

extern "C" {

void vexa_timer_settings_get_default(VexaTimerSettings* settings, VexaTimerProfileId profile_id) {
    rova_check(settings && profile_id < VexaTimerProfileIdMax);
    *settings = BuiltinSettings[profile_id];
}

void vexa_timer_settings_load(VexaTimerSettings* settings, VexaTimerProfileId profile_id) {
    rova_check(settings && profile_id < VexaTimerProfileIdMax);
    const SettingProviderFile file = profile_file(profile_id);
    // A false result is only logged; the record is still examined and used, so the service gets a
    // profile even when the storage cannot be written.
    if(!setting_provider_file_load(&file, settings)) {
        ROVA_LOG_W(TAG, "Failed to write %s", SettingsPaths[profile_id]);
    }
    // Past this point the whole record is replaced, so the title, timestamp and demo mode read
    // from the file are dropped too.
    if(!is_incomplete(*settings)) return;
    ROVA_LOG_I(TAG, "Using the built-in %s profile", vexa_timer_get_profile_name(profile_id));
    *settings = BuiltinSettings[profile_id];
    // If this fails, the caller still has the built-in record in memory, and the next load tries
    // again.
    if(!setting_provider_file_save(&file, settings)) {
        ROVA_LOG_W(TAG, "Failed to write %s", SettingsPaths[profile_id]);
    }
}

// Does not apply is_incomplete: a record without a timer mode can be saved, but the next load
// would swap it for the built-in profile.
bool vexa_timer_settings_save(const VexaTimerSettings* settings, VexaTimerProfileId profile_id) {
    rova_check(settings && profile_id < VexaTimerProfileIdMax);
    const SettingProviderFile file = profile_file(profile_id);
    return setting_provider_file_save(&file, settings);
}

void vexa_timer_saved_state_load(VexaTimerSavedState* saved_state) {
    rova_check(saved_state);
    // Needs no completeness step like the profiles, since the default NotStarted snapshot is
    // usable as it is.
    if(!setting_provider_file_load(&StateFile, saved_state)) {
        ROVA_LOG_W(TAG, "Failed to write %s", StatePath);
    }
}

// Failures are not logged here, so the caller has to look at the result.
bool vexa_timer_saved_state_save(const VexaTimerSavedState* saved_state) {
    rova_check(saved_state);
    return setting_provider_file_save(&StateFile, saved_state);
}

} // extern "C"
