// The file-less half of a load, for the fuzz target: the same parsing,
// structure check, version step and per-setting repair as a real load.
#pragma once

#include "setting_provider/setting_provider.h"

// A provider with no storage and no path; only for
// setting_provider_internal_load_text and setting_provider_free.
SettingProvider* setting_provider_internal_alloc_detached(int settings_version,
                                                          const SettingProviderMigration* migrations,
                                                          size_t migrations_count);

// Loads `value` from the file text `text` of `size` bytes; true when the
// file would be rewritten.
bool setting_provider_internal_load_text(SettingProvider* provider, const SettingProviderSetting* root, void* value,
                                         const char* text, size_t size);
