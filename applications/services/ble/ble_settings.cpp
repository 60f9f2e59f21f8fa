// The service's one setting: whether Bluetooth LE was left enabled.
#include "ble_internal.h"

#include "setting_provider/setting_provider.h"

#include <cstddef>

namespace {

// Loads and saves one bool through the setting provider, which works from constexpr tables that
// describe BleSettingsV1. Both functions hand it SettingsFile together with a struct on their own
// stack.
constexpr const char* SettingsPath = "/data/settings.json";
constexpr int SettingsVersion = 1;

struct BleSettingsV1 {
    bool enabled;
};

constexpr SettingProviderBoolInterface enabled_interface{nullptr, false};
// The provider finds a field through offsetof, so another field needs its own row here and a
// higher member count in the struct interface below, now 1.
constexpr SettingProviderSetting ble_v1_settings_members[] = {
    {"enabled", &enabled_interface, nullptr, offsetof(BleSettingsV1, enabled), SettingProviderSettingTypeBool},
};
constexpr SettingProviderStructInterface ble_v1_settings_interface{nullptr, ble_v1_settings_members, 1};
constexpr SettingProviderSetting ble_v1_settings_root{nullptr, &ble_v1_settings_interface, nullptr, 0,
                                                      SettingProviderSettingTypeStruct};
constexpr SettingProviderFile SettingsFile{SettingsPath, SettingsVersion, nullptr, 0, &ble_v1_settings_root};

} // namespace

// "BleSrv": the path is that thread's own data directory.
bool ble_settings_load(bool* enabled) {
    // Starts with `enabled` false. The caller's output is written from this struct even when the
    // load returns false.
    BleSettingsV1 settings{};
    bool loaded = setting_provider_file_load(&SettingsFile, &settings);
    *enabled = settings.enabled;
    return loaded;
}

bool ble_settings_save(bool enabled) {
    BleSettingsV1 settings{enabled};
    return setting_provider_file_save(&SettingsFile, &settings);
}
