// The per-type actions behind the setting provider's dispatch.
#pragma once

#include "setting_provider/setting_provider.h"

#include <array>

// `field` is the address of the value: the enclosing structure plus the
// descriptor's offset.
struct SettingTypeActions {
    bool (*validate)(const SettingProviderSetting* setting, const void* field);
    bool (*save)(cJSON* object, const SettingProviderSetting* setting, const void* field);
    SettingLoadResult (*load)(cJSON* object, const SettingProviderSetting* setting, void* field);
    void (*reset)(cJSON* object, const SettingProviderSetting* setting, void* field);
};

extern const std::array<SettingTypeActions, SettingProviderSettingTypesCount> setting_type_actions;

inline constexpr const char* SettingProviderTag = "SettingProvider";
