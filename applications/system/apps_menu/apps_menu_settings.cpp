// The remembered app: "/data/settings.json" of the apps menu, version 1.
#include "apps_menu_internal.h"

#include "setting_provider/setting_provider.h"

#include <cstring>
#include <iterator>

// Loads and saves one settings struct through the setting provider, driven by constant tables that
// describe it. SettingsFile leads to the root, the root to the struct's member list, and each
// member to its offset and string limits. Load and save share that description, so both always
// agree on path, version and layout.
#define TAG "AppsMenu"

namespace {

constexpr const char* SettingsPath = "/data/settings.json";
constexpr int SettingsVersion = 1;

constexpr SettingProviderStringInterface active_application_interface{nullptr, "", APPS_MENU_ACTIVE_APPLICATION_SIZE};
// A field added to AppsMenuSettingsV1 needs its own row here, or it is neither loaded nor saved.
constexpr SettingProviderSetting apps_menu_v1_members[] = {
    {"active_application", &active_application_interface, nullptr, offsetof(AppsMenuSettingsV1, active_application),
     SettingProviderSettingTypeString},
};
constexpr SettingProviderStructInterface apps_menu_v1_interface{nullptr, apps_menu_v1_members,
                                                                std::size(apps_menu_v1_members)};
constexpr SettingProviderSetting apps_menu_v1_root{nullptr, &apps_menu_v1_interface, nullptr, 0,
                                                   SettingProviderSettingTypeStruct};
constexpr SettingProviderFile SettingsFile{SettingsPath, SettingsVersion, nullptr, 0, &apps_menu_v1_root};

} // namespace

bool apps_menu_settings_load(AppsMenuSettingsV1* settings) {
    rova_check(settings);
    return setting_provider_file_load(&SettingsFile, settings);
}

bool apps_menu_settings_save(const AppsMenuSettingsV1* settings) {
    rova_check(settings);
    const bool saved = setting_provider_file_save(&SettingsFile, settings);
    if(!saved) ROVA_LOG_E(TAG, "Failed to save settings");
    return saved;
}

void apps_menu_set_active_application(AppsMenuSettingsV1* settings, const char* app_id) {
    rova_check(settings);
    rova_check(app_id);
    // strncpy leaves no terminator when the id fills all the bytes it may copy, so the last byte
    // is set by hand; a longer id is cut.
    strncpy(settings->active_application, app_id, sizeof(settings->active_application) - 1);
    settings->active_application[sizeof(settings->active_application) - 1] = '\0';
    // A failed save is logged only: the new id stays in `settings` either way.
    apps_menu_settings_save(settings);
}
