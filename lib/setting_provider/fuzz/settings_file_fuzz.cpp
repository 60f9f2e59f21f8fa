// Fuzzes the settings file loader over a layout with every setting type:
// whatever the file holds, the loaded structure must save (repair leaves
// only valid values) and load back from its own save unchanged.
#include "../setting_provider_internal.h"

#include "../tests/setting_fixture_layout.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char* copy = static_cast<char*>(malloc(size ? size : 1));
    if(size) memcpy(copy, data, size);
    SettingProvider* provider = setting_provider_internal_alloc_detached(2, fixture_layout::migrations.data(),
                                                                         fixture_layout::migrations.size());
    fixture_layout::Settings settings{};
    setting_provider_internal_load_text(provider, &fixture_layout::root, &settings, copy, size);
    free(copy);
    setting_provider_free(provider);

    if(!setting_provider_internal_validate(&fixture_layout::root, &settings)) abort();
    cJSON* saved = cJSON_CreateObject();
    if(!setting_provider_internal_save(&fixture_layout::root, saved, &settings)) abort();
    fixture_layout::Settings reloaded{};
    if(setting_provider_internal_load(&fixture_layout::root, saved, &reloaded)) abort();
    if(!fixture_layout::same(settings, reloaded)) abort();
    cJSON_Delete(saved);
    return 0;
}
