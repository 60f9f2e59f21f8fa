/*
 * Looks a path up in the registry's loaded_fonts under the registry's lock and copies the entry's
 * reference count out before releasing the lock and closing the record.
 */
#include "font_registry/testing/font_registry_testing.h"

#include "../font_registry_internal.h"

#include "rova/rova.h"

size_t font_registry_testing_references(const char* font_path) {
    auto* registry = static_cast<FontRegistry*>(rova_record_open(RECORD_FONT_REGISTRY));
    font_registry_lock(registry);
    auto found = registry->loaded_fonts.find(font_path);
    const size_t count = found == registry->loaded_fonts.end() ? 0 : found->second.references;
    font_registry_unlock(registry);
    rova_record_close(RECORD_FONT_REGISTRY);
    return count;
}
