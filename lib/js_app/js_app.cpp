// One installed package: its manifest, its entry script and its icons.
#include "js_app/js_app.h"

#include "text/path.h"
#include "storage_api/storage_api.h"

#include <new>

// Loads a package directory into a reusable object and hands out its manifest fields with the full
// paths of its script and icons. A load clears the old paths, then requires in turn a valid
// manifest, an id equal to the directory's name and an existing entry script, and fills the paths
// only after that. The info given out borrows the object's strings, so it must not be used after
// the next load or the free.
#define TAG "JsApp"

struct JsApp {
    JsAppManifest* manifest;
    RovaString* front_icon_path;
    RovaString* back_icon_path;
    RovaString* entry_script_path;
};

namespace {

constexpr const char* ManifestPath = "appmeta/manifest.json";
constexpr const char* EntryScriptPath = "scripts/main.js";

struct IconRow {
    const char* package_path;
    const char* placeholder;
};
constexpr IconRow FrontIcon = {"appmeta/icon_front_8x8.png",
                               "/ext/apps_assets/shared/images/unknown_app_front_8x8.image"};
constexpr IconRow BackIcon = {"appmeta/icon_back_11x11.png",
                              "/ext/apps_assets/shared/images/unknown_app_back_11x11.image"};

// Uses out both as the path to test and as the answer: it keeps the package's own icon path if
// that file exists and is overwritten with the placeholder otherwise.
void pick_icon(Storage* storage, const char* dir_path, const IconRow& row, RovaString* out) {
    path_concat(dir_path, row.package_path, out);
    if(!storage_file_exists(storage, rova_string_get_cstr(out))) rova_string_set_str(out, row.placeholder);
}

// For "/ext/user_assets/clock" the manifest's id must be "clock", so an id leads back to the
// directory it was loaded from.
bool root_matches_id(const JsApp* instance, const char* dir_path) {
    JsAppManifestInfo info;
    if(!js_app_manifest_get_info(instance->manifest, &info)) return false;
    RovaString* name = rova_string_alloc();
    path_extract_basename(dir_path, name);
    const bool matches = rova_string_equal_str(name, info.id);
    rova_string_free(name);
    return matches;
}

} // namespace

JsApp* js_app_alloc() {
    // The nothrow form returns null when memory runs out, which lets rova_check stop the system
    // instead of an exception being thrown.
    auto* instance = new(std::nothrow) JsApp{};
    rova_check(instance);
    instance->manifest = js_app_manifest_alloc();
    instance->front_icon_path = rova_string_alloc();
    instance->back_icon_path = rova_string_alloc();
    instance->entry_script_path = rova_string_alloc();
    return instance;
}

void js_app_free(JsApp* instance) {
    rova_check(instance);
    js_app_manifest_free(instance->manifest);
    rova_string_free(instance->front_icon_path);
    rova_string_free(instance->back_icon_path);
    rova_string_free(instance->entry_script_path);
    delete instance;
}

bool js_app_load_from_directory(JsApp* instance, const char* dir_path) {
    rova_check(instance);
    rova_check(dir_path);
    rova_string_reset(instance->front_icon_path);
    rova_string_reset(instance->back_icon_path);
    rova_string_reset(instance->entry_script_path);

    RovaString* path = rova_string_alloc();
    path_concat(dir_path, ManifestPath, path);
    bool loaded = js_app_manifest_load_from_file(instance->manifest, rova_string_get_cstr(path)) &&
                  root_matches_id(instance, dir_path);
    // Opened whether or not the manifest loaded, so that the single close below matches it on both
    // outcomes.
    Storage* storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    if(loaded) {
        path_concat(dir_path, EntryScriptPath, path);
        loaded = storage_file_exists(storage, rova_string_get_cstr(path));
    }
    if(loaded) {
        // path still holds the entry script's path from the existence test above.
        rova_string_set(instance->entry_script_path, path);
        pick_icon(storage, dir_path, FrontIcon, instance->front_icon_path);
        pick_icon(storage, dir_path, BackIcon, instance->back_icon_path);
    }
    rova_record_close(RECORD_STORAGE);
    rova_string_free(path);
    return loaded;
}

bool js_app_get_info(const JsApp* instance, JsAppInfo* info) {
    rova_check(instance);
    rova_check(info);
    // Only the manifest decides the result. After a load that failed on the id or the script this
    // still returns true, with empty paths, so callers test the load's result first.
    if(!js_app_manifest_get_info(instance->manifest, &info->manifest)) return false;
    info->path.entry = rova_string_get_cstr(instance->entry_script_path);
    info->path.icon.front = rova_string_get_cstr(instance->front_icon_path);
    info->path.icon.back = rova_string_get_cstr(instance->back_icon_path);
    return true;
}
