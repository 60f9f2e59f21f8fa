// The font registry: built-in fonts, reference-counted loaded fonts and the
// eviction of the least recently loaded unreferenced one.

#include "font_registry_internal.h"

#include "lvgl_addons/lvgl_addons.h"

#include <cstring>
#include <string_view>

namespace {

struct BuiltinFont {
    const char* path;
    const lv_font_t* font;
};

constexpr BuiltinFont builtin_fonts[] = {
    {FONT_REGISTRY_REGULAR_5_PATH, &lv_font_vexa_regular_5},
    {FONT_REGISTRY_REGULAR_9_PATH, &lv_font_vexa_regular_9},
};

const lv_font_t* builtin_by_path(const char* path) {
    for(const BuiltinFont& builtin : builtin_fonts) {
        if(strcmp(builtin.path, path) == 0) return builtin.font;
    }
    return nullptr;
}

bool is_builtin(const lv_font_t* font) {
    for(const BuiltinFont& builtin : builtin_fonts) {
        if(builtin.font == font) return true;
    }
    return false;
}

// At most one font goes per call, so the cache may stay above the limit
// while its fonts are referenced.
void evict(FontRegistry* registry) {
    FontRegistryLoadedFonts& fonts = registry->loaded_fonts;
    if(fonts.size() < FontRegistryCacheLimit) return;
    auto oldest = fonts.end();
    for(auto it = fonts.begin(); it != fonts.end(); ++it) {
        if(it->second.references != 0) continue;
        if(oldest == fonts.end() || it->second.last_access < oldest->second.last_access) oldest = it;
    }
    if(oldest == fonts.end()) return;
    ROVA_LOG_T(FONT_REGISTRY_TAG, "Font \"%s\": evicting from cache", oldest->first.c_str());
    lv_binfont_destroy(oldest->second.loaded_data);
    fonts.erase(oldest);
}

size_t file_size(Storage* storage, const char* path) {
    FileInfo info{};
    return storage_common_stat(storage, path, &info) == FSE_OK ? size_t(info.size) : 0;
}

} // namespace

void font_registry_lock(FontRegistry* registry) {
    rova_check(rova_mutex_acquire(registry->mutex, RovaWaitForever) == RovaStatusOk);
}

void font_registry_unlock(FontRegistry* registry) {
    rova_check(rova_mutex_release(registry->mutex) == RovaStatusOk);
}

// The themes look for their fonts where the registry keeps them.
static_assert(std::string_view(FONT_REGISTRY_FONTS_DIR) == LV_THEME_FONTS_DIR);

namespace {

const lv_font_t* theme_font(void* context, const char* font_path) {
    return font_registry_load_font(static_cast<FontRegistry*>(context), font_path);
}

} // namespace

extern "C" {

void font_registry_startup(void) {
    auto* registry = new FontRegistry{};
    registry->storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    registry->mutex = rova_mutex_alloc(RovaMutexTypeNormal);
    registry->access_counter = 0;
    // Before the record: whoever waits for it may make themes at once.
    lv_theme_set_font_loader(theme_font, registry);
    rova_record_create(RECORD_FONT_REGISTRY, registry);
}

const lv_font_t* font_registry_load_font(FontRegistry* registry, const char* font_path) {
    rova_check(registry);
    rova_check(font_path);

    if(const lv_font_t* builtin = builtin_by_path(font_path)) {
        ROVA_LOG_T(FONT_REGISTRY_TAG, "Font \"%s\": baked", font_path);
        return builtin;
    }

    font_registry_lock(registry);
    auto found = registry->loaded_fonts.find(font_path);
    if(found != registry->loaded_fonts.end()) {
        FontRegistryLoadedFontValue& value = found->second;
        value.references++;
        value.last_access = ++registry->access_counter;
        ROVA_LOG_T(FONT_REGISTRY_TAG, "Font \"%s\": references=%zu (+1)", font_path, value.references);
        lv_font_t* font = value.loaded_data;
        font_registry_unlock(registry);
        return font;
    }

    lv_font_t* font = lv_binfont_create(font_path);
    if(!font) {
        ROVA_LOG_W(FONT_REGISTRY_TAG, "Font \"%s\" failed to load, using default", font_path);
        font_registry_unlock(registry);
        return &lv_font_vexa_regular_5;
    }
    const uint32_t access = ++registry->access_counter;
    ROVA_LOG_T(FONT_REGISTRY_TAG, "Font \"%s\": references=1 (newly loaded)", font_path);
    registry->loaded_fonts.emplace(font_path, FontRegistryLoadedFontValue{font, 1, access, 0});
    evict(registry);
    font_registry_unlock(registry);

    // The size is only for "fontstat": read it without holding the registry
    // over a storage call, and store it back under the lock, into the entry
    // only if it is still the one we made.
    const size_t size = file_size(registry->storage, font_path);
    font_registry_lock(registry);
    found = registry->loaded_fonts.find(font_path);
    if(found != registry->loaded_fonts.end() && found->second.loaded_data == font) {
        found->second.estimated_memory_size = size;
    }
    font_registry_unlock(registry);
    return font;
}

void font_registry_unload_font(FontRegistry* registry, const lv_font_t* font) {
    rova_check(registry);
    rova_check(font);
    if(is_builtin(font)) return;

    font_registry_lock(registry);
    auto it = registry->loaded_fonts.begin();
    for(; it != registry->loaded_fonts.end(); ++it) {
        if(it->second.loaded_data == font) break;
    }
    if(it == registry->loaded_fonts.end()) {
        rova_crash("Font provided to `unload` is not loaded in this FontRegistry");
    }
    // More unloads than loads would wrap the count and pin the font for good.
    rova_check(it->second.references > 0);
    it->second.references--;
    ROVA_LOG_T(FONT_REGISTRY_TAG, "Font \"%s\": references=%zu (-1)", it->first.c_str(), it->second.references);
    evict(registry);
    font_registry_unlock(registry);
}

} // extern "C"
