// The object's insides, for the module and its fuzz target.
#pragma once

#include "json_config/json_config.h"

#include <cjson/cJSON.h>

#include <stddef.h>

struct JsonConfig {
    RovaString* file_path; // NULL until opened
    cJSON* root;           // NULL without a tree
    bool write_pending;
};

// Takes the file's `size` bytes (no terminator needed) as the tree: Ok for a
// JSON object, otherwise Missing with an empty object marked for writing.
JsonConfigStatus json_config_adopt_text(JsonConfig* inst, const char* text, size_t size);

// Frees the object without writing anything back.
void json_config_discard(JsonConfig* inst);
