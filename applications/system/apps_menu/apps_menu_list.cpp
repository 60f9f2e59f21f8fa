// The rows of the apps menu: the built-in entries and the installed JS apps.
#include "apps_menu_internal.h"

#include "js_app/js_app.h"
#include "storage_api/storage_api.h"

// The menu's rows come from this fixed table and from the registry of installed JS apps, which is
// asked only if a marker file exists. A built-in row's index is its position here; JS apps count
// from 2 even when "Coming soon..." is left out, so index 1 is then unused. The scenes use this
// numbering to get from a row back to its app.
const AppsMenuEntry apps_menu_entries[AppsMenuBuiltInCount] = {
    {"clock",
     "Clock",
     {"/ext/apps_assets/apps_menu/images/clock_front_8x8.image",
      "/ext/apps_assets/apps_menu/images/clock_back_11x11.image"}},
    {nullptr,
     "Coming soon...",
     {"/ext/apps_assets/apps_menu/images/soon_front_8x8.image",
      "/ext/apps_assets/apps_menu/images/soon_back_11x11.image"}},
};

namespace {

constexpr const char* JsAppsEnabledPath = "/ext/apps_data/" APPS_MENU_APP_ID "/js_apps_enabled";
constexpr uint32_t FirstJsAppIndex = AppsMenuBuiltInCount;

struct ListingContext {
    std::vector<AppsMenuItem>* items;
    uint32_t next_item_idx;
    bool is_debug;
};

// A skipped debug app uses up no index, so the numbers have no gaps: with the second of three apps
// skipped, the others get 2 and 3.
void add_js_app(const JsAppInfo* info, void* context) {
    auto* listing = static_cast<ListingContext*>(context);
    if(info->manifest.is_debug && !listing->is_debug) return;
    listing->items->push_back({listing->next_item_idx++, info->manifest.name, info->manifest.id, info->path.icon.front,
                               info->path.icon.back});
}

} // namespace

// Only the file's existence counts, not its content, and it is looked up anew on each call.
bool apps_menu_is_js_apps_enabled() {
    Storage* storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    const bool enabled = storage_file_exists(storage, JsAppsEnabledPath);
    rova_record_close(RECORD_STORAGE);
    return enabled;
}

std::vector<AppsMenuItem> apps_menu_collect_items(bool is_js_apps_enabled, bool is_debug) {
    std::vector<AppsMenuItem> items;
    // The clock always; "Coming soon..." only while there can be no JS apps.
    const size_t built_ins = is_js_apps_enabled ? 1 : AppsMenuBuiltInCount;
    for(uint32_t i = 0; i < built_ins; ++i) {
        const AppsMenuEntry& entry = apps_menu_entries[i];
        // A null id becomes an empty string, because std::string cannot be built from a null
        // pointer.
        items.push_back({i, entry.name, entry.id ? entry.id : "", entry.icon_path.front, entry.icon_path.back});
    }
    if(is_js_apps_enabled) {
        ListingContext listing{&items, FirstJsAppIndex, is_debug};
        js_app_registry_list_apps(add_js_app, &listing);
    }
    return items;
}
