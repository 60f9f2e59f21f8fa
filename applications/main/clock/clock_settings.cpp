// The clock's own settings: "/data/settings.json" of the app, version 1.
#include "clock_app_internal.h"

#include "setting_provider/setting_provider.h"

#include <cstddef>
#include <iterator>

namespace {

// Describes the clock's three boolean settings to the setting provider as a table of names and
// struct offsets, so that loading and saving are one call each on the same file description.
constexpr const char* SettingsPath = "/data/settings.json";
constexpr int SettingsVersion = 1;

constexpr SettingProviderBoolInterface show_date_interface{nullptr, true};
constexpr SettingProviderBoolInterface show_seconds_interface{nullptr, false};
constexpr SettingProviderBoolInterface blink_colons_interface{nullptr, true};

// Each offset must belong to the field its name stands for, since the provider reaches the fields
// through offsets alone.
constexpr SettingProviderSetting clock_v1_members[] = {
    {"show_date", &show_date_interface, nullptr, offsetof(ClockSettingsV1, show_date), SettingProviderSettingTypeBool},
    {"show_seconds", &show_seconds_interface, nullptr, offsetof(ClockSettingsV1, show_seconds),
     SettingProviderSettingTypeBool},
    {"blink_colons", &blink_colons_interface, nullptr, offsetof(ClockSettingsV1, blink_colons),
     SettingProviderSettingTypeBool},
};
// std::size keeps the count right when a member is added.
constexpr SettingProviderStructInterface clock_v1_interface{nullptr, clock_v1_members, std::size(clock_v1_members)};
constexpr SettingProviderSetting clock_v1_root{nullptr, &clock_v1_interface, nullptr, 0,
                                               SettingProviderSettingTypeStruct};
constexpr SettingProviderFile SettingsFile{SettingsPath, SettingsVersion, nullptr, 0, &clock_v1_root};

} // namespace

void clock_settings_load(ClockSettingsV1* settings) {
    setting_provider_file_load(&SettingsFile, settings);
}

bool clock_settings_save(const ClockSettingsV1* settings) {
    // The provider's result is passed on unchanged, so the caller decides what a failed save
    // means.
    return setting_provider_file_save(&SettingsFile, settings);
}
