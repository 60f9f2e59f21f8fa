// The updater's settings file: check URL and channel, check intervals and
// the automatic-update window, settings version 2 without migrations.
#include "updater_internal.h"

#include "setting_provider/setting_provider.h"

#include <cstddef>

namespace {

// Describes the updater's settings as constant tables and leaves the reading and writing to the
// settings provider. Each member row ties a JSON key to an interface (validator and default), an
// optional range and an offset into the settings struct; the rows form a struct, the struct is the
// root, and the root hangs on the file description that load and save both pass on. A new setting
// therefore needs a row here and a field in the struct, but no parsing code.
constexpr const char* SettingsPath = "/data/settings.json";
constexpr int SettingsVersion = 2;

// Both ends are allowed. The range comes from the row's context pointer, which is used unchecked,
// so a row whose interface names this validator must also supply a range.
bool int_in_range(const SettingProviderSetting* setting, int value) {
    const auto* range = static_cast<const IntMinMaxValidationContext*>(setting->context);
    return range->min <= value && value <= range->max;
}

constexpr IntMinMaxValidationContext startup_interval_range{60000, 1200000};
constexpr IntMinMaxValidationContext check_interval_range{3600000, 72000000};
// Minutes of a day, 0 for 00:00 up to 1439 for 23:59; 1440 is refused.
constexpr IntMinMaxValidationContext minute_of_day_range{0, 1439};
constexpr IntMinMaxValidationContext attempt_delay_range{60000, 3600000};

// "default" is not a URL itself but stands for the built-in update directory, which
// updater_check_resolve_url puts in its place.
constexpr SettingProviderStringInterface check_url_interface{nullptr, "default", UPDATER_CHECK_URL_SIZE};
constexpr SettingProviderStringInterface channel_interface{nullptr, "release", UPDATER_CHANNEL_ID_SIZE};
constexpr SettingProviderIntInterface startup_interval_interface{int_in_range, 600000};
constexpr SettingProviderIntInterface check_interval_interface{int_in_range, 18000000};
constexpr SettingProviderBoolInterface autoupdate_enabled_interface{nullptr, true};
// The default window runs from minute 120 (02:00) up to, but not including, minute 300 (05:00).
// Start and end are validated separately, so a start of 1380 with an end of 60 is accepted and
// means a window across midnight.
constexpr SettingProviderIntInterface window_start_interface{int_in_range, 120};
constexpr SettingProviderIntInterface window_end_interface{int_in_range, 300};
constexpr SettingProviderIntInterface attempt_delay_interface{int_in_range, 300000};

// The type tag at the end of a row must match the interface it points to. Offsets are taken from
// UpdaterSettingsV2 while load and save receive an UpdaterSettings, so the two must share one
// layout.
constexpr SettingProviderSetting settings_v2_members[] = {
    {"check_url", &check_url_interface, nullptr, offsetof(UpdaterSettingsV2, check_url),
     SettingProviderSettingTypeString},
    {"check_channel_id", &channel_interface, nullptr, offsetof(UpdaterSettingsV2, check_channel_id),
     SettingProviderSettingTypeString},
    {"check_startup_interval", &startup_interval_interface, &startup_interval_range,
     offsetof(UpdaterSettingsV2, check_startup_interval), SettingProviderSettingTypeInt},
    {"check_interval", &check_interval_interface, &check_interval_range, offsetof(UpdaterSettingsV2, check_interval),
     SettingProviderSettingTypeInt},
    {"autoupdate_enabled", &autoupdate_enabled_interface, nullptr, offsetof(UpdaterSettingsV2, autoupdate_enabled),
     SettingProviderSettingTypeBool},
    {"autoupdate_interval_start", &window_start_interface, &minute_of_day_range,
     offsetof(UpdaterSettingsV2, autoupdate_interval_start), SettingProviderSettingTypeInt},
    {"autoupdate_interval_end", &window_end_interface, &minute_of_day_range,
     offsetof(UpdaterSettingsV2, autoupdate_interval_end), SettingProviderSettingTypeInt},
    {"autoupdate_attempt_delay", &attempt_delay_interface, &attempt_delay_range,
     offsetof(UpdaterSettingsV2, autoupdate_attempt_delay), SettingProviderSettingTypeInt},
};
constexpr SettingProviderStructInterface settings_v2_interface{
    nullptr, settings_v2_members, sizeof(settings_v2_members) / sizeof(settings_v2_members[0])};
// The root has no key and offset 0, so the member offsets count from the start of the settings
// struct itself.
constexpr SettingProviderSetting settings_v2_root{nullptr, &settings_v2_interface, nullptr, 0,
                                                  SettingProviderSettingTypeStruct};
constexpr SettingProviderFile SettingsFile{SettingsPath, SettingsVersion, nullptr, 0, &settings_v2_root};

} // namespace

// Gives no result, so a caller cannot learn from it whether stored values were found.
void updater_settings_load(UpdaterSettings* settings) {
    setting_provider_file_load(&SettingsFile, settings);
}

bool updater_settings_save(const UpdaterSettings* settings) {
    return setting_provider_file_save(&SettingsFile, settings);
}
