// The installed packages: every directory directly inside
// "/ext/user_assets" that holds a valid package.
#include "js_app/js_app.h"

#include "storage_utils/dir_walk.h"
#include "text/path.h"
#include "storage_api/storage_api.h"

#define TAG "JsAppRegistry"

namespace {

bool directories_only(const char*, FileInfo* fileinfo, void*) {
    return file_info_is_dir(fileinfo);
}

} // namespace

void js_app_registry_list_apps(JsAppRegistryListCallback callback, void* context) {
    rova_check(callback);
    Storage* storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    DirWalk* walk = dir_walk_alloc(storage);
    dir_walk_set_recursive(walk, false);
    dir_walk_set_filter_cb(walk, directories_only, nullptr);
    if(dir_walk_open(walk, JS_APP_USER_ASSETS_PATH)) {
        // One object for every entry: a listing keeps nothing of the
        // packages before the current one.
        JsApp* app = js_app_alloc();
        RovaString* path = rova_string_alloc();
        JsAppInfo info;
        while(dir_walk_read(walk, path, nullptr) == DirWalkOK) {
            if(js_app_load_from_directory(app, rova_string_get_cstr(path)) && js_app_get_info(app, &info))
                callback(&info, context);
        }
        rova_string_free(path);
        js_app_free(app);
        dir_walk_close(walk);
    }
    dir_walk_free(walk);
    rova_record_close(RECORD_STORAGE);
}

JsApp* js_app_registry_get_app(const char* app_id) {
    rova_check(app_id);
    // An id from a caller may carry "/" or "..": it must not reach a
    // package outside the folder.
    if(!js_app_is_valid_id(app_id)) {
        ROVA_LOG_W(TAG, "Invalid app id");
        return nullptr;
    }
    RovaString* path = rova_string_alloc();
    path_concat(JS_APP_USER_ASSETS_PATH, app_id, path);
    JsApp* app = js_app_alloc();
    if(!js_app_load_from_directory(app, rova_string_get_cstr(path))) {
        js_app_free(app);
        app = nullptr;
    }
    rova_string_free(path);
    return app;
}
