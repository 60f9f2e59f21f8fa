// Fuzzes the config file reader: any bytes become a tree or an empty object,
// reads and writes on it never fail the process, and what it prints parses
// back as an object.
#include "../json_config_internal.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A heap copy of exactly the input's size, so ASan sees any over-read.
    char* copy = static_cast<char*>(malloc(size ? size : 1));
    if(size) memcpy(copy, data, size);
    JsonConfig* config = json_config_alloc();
    json_config_adopt_text(config, copy, size);
    free(copy);

    int number = 0;
    float real = 0;
    const int int_default = 5;
    const float real_default = 1.5f;
    RovaString* text = rova_string_alloc();
    json_config_read_int(config, "volume", &number, &int_default);
    json_config_read_number(config, "level", &real, nullptr);
    json_config_read_number(config, "gain", &real, &real_default);
    json_config_read_str(config, "mode", text, "key");
    json_config_read_str(config, "", text, nullptr);
    json_config_write_bool(config, "enabled", true);
    json_config_write_str(config, "name", rova_string_get_cstr(text));
    rova_string_free(text);

    char* printed = cJSON_Print(config->root);
    if(!printed) abort();
    cJSON* again = cJSON_Parse(printed);
    if(!cJSON_IsObject(again) || !cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(again, "enabled"))) abort();
    cJSON_Delete(again);
    cJSON_free(printed);
    json_config_discard(config);
    return 0;
}
