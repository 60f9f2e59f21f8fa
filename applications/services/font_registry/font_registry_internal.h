// The registry's insides, shared with its command.
#pragma once

#include "font_registry/font_registry.h"
#include "storage_api/storage_api.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#define FONT_REGISTRY_TAG "FontRegistry"

// Eviction starts once this many fonts are cached.
constexpr size_t FontRegistryCacheLimit = 8;

struct FontRegistryLoadedFontValue {
    lv_font_t* loaded_data;
    size_t references;
    uint32_t last_access;
    size_t estimated_memory_size;
};

// The map owns its key, a copy of the path.
using FontRegistryLoadedFonts = std::unordered_map<std::string, FontRegistryLoadedFontValue>;

struct FontRegistry {
    Storage* storage;
    RovaMutex* mutex;
    FontRegistryLoadedFonts loaded_fonts;
    uint32_t access_counter;
};

void font_registry_lock(FontRegistry* registry);
void font_registry_unlock(FontRegistry* registry);
