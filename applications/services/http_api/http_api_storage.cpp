// The "storage" family (files under "/ext": list, read, write, mkdir,
// rename, remove, usage) and the "assets" family (an application's files
// under "/ext/user_assets"). Uploads start at the header stage and stream
// the body into a file; everything else runs at the request stage. Every
// path a request names stays inside "/ext". Server thread only; the file
// operations wait for the storage service.
#include "http_api_families.h"
#include "http_api_root.h"

#include "api_tokens/api_tokens.h"
#include "js_app/js_app.h"
#include "network/mongoose_glue.h"
#include "rova/rova.h"
#include "storage_api/storage_api.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#define TAG "HttpStorage"
#define ASSETS_TAG "HttpAssets"

namespace {

constexpr const char* ExtRoot = "/ext";
constexpr const char* UserAssetsDir = HTTP_API_USER_ASSETS_DIR;
constexpr size_t PathSize = 64;
// One more than the longest id, so that a longer name read cut is refused.
constexpr size_t AppNameSize = JS_APP_ID_MAX_LENGTH + 2;
constexpr size_t AssetFileSize = 65;
constexpr size_t ListNameSize = 64;

constexpr const char* ReadMimeTypes = "*=application/octet-stream";

// The device's private files, as the card finds them (see
// http_api_storage_private_path): the access settings, the API tokens, the
// Wi-Fi credentials, the MQTT link and its token, the system switches.
constexpr const char* PrivateDirs[] = {
    "/ext/apps_data/web_server", API_TOKENS_DIR, "/ext/apps_data/wifi", "/ext/apps_data/mqtt", "/ext/apps_data/sysctl",
};

// Files anyone may read but only the USB cable may change, since each makes
// its writer the owner by another road: the device's own page (it runs in
// the owner's browser, beside the key the owner typed), the certificates the
// cloud link trusts, and the settings that name a server the device talks
// to (updates, time) or a door into it (the USB network's addresses, on
// which its trust rests; Bluetooth, whose relay reaches the API as the
// device itself).
// "usb_network" is the USB adapter's folder of older firmware, which its
// service moves to "usb_srv" at start.
constexpr const char* WriteProtectedDirs[] = {
    "/ext/apps_assets/web_server", "/ext/apps_assets/shared/ca", "/ext/apps_data/updater", "/ext/apps_data/time",
    "/ext/apps_data/usb_srv",      "/ext/apps_data/usb_network", "/ext/apps_data/ble",
};

// The segments by which the card finds a path: empty ones dropped, trailing
// dots and spaces dropped, ASCII letters in lower case.
std::string path_key(const std::string& path) {
    std::string key;
    size_t start = 0;
    while(start < path.size()) {
        size_t end = path.find('/', start);
        if(end == std::string::npos) end = path.size();
        std::string segment = path.substr(start, end - start);
        while(!segment.empty() && (segment.back() == '.' || segment.back() == ' '))
            segment.pop_back();
        if(!segment.empty()) {
            key += '/';
            for(char ch : segment)
                key += (ch >= 'A' && ch <= 'Z') ? char(ch - 'A' + 'a') : ch;
        }
        start = end + 1;
    }
    return key;
}

// `inner` is `outer` or lies below it (both keys).
bool key_within(const std::string& inner, const std::string& outer) {
    return inner.compare(0, outer.size(), outer) == 0 && (inner.size() == outer.size() || inner[outer.size()] == '/');
}

enum class Use { Read, Change };

// Only the USB cable is trusted with the device's private files, and with
// changing the write-protected ones.
bool refuse_private(struct mg_connection* c, const std::string& path, bool with_parents, Use use) {
    if(path.empty() || http_api_connection_door(c) == HttpApiDoorUsb) return false;
    if(!http_api_storage_private_path(path.c_str(), with_parents) &&
       (use == Use::Read || !http_api_storage_write_protected_path(path.c_str(), with_parents))) {
        return false;
    }
    ROVA_LOG_W(TAG, "Refused a private path over an untrusted door: %s", path.c_str());
    return true;
}

void reply_forbidden(struct mg_connection* c) {
    http_reply_error(c, 403, "Forbidden", false);
}

void refuse_at_headers(struct mg_connection* c, struct mg_http_message* hm) {
    http_reply_error(c, 400, "Bad Request", true);
    http_connection_refuse(c, hm);
}

// A path value must fit its field: too long is refused, not cut.
std::string path_param(struct mg_http_message* hm, const char* name) {
    char buf[PathSize];
    if(!http_api_query_var(hm, name, buf, sizeof(buf))) return {};
    return http_api_storage_path(buf, strlen(buf));
}

bool append_param(struct mg_http_message* hm, bool& append) {
    append = false;
    if(!http_api_query_has(hm, "append")) return true;
    char buf[2];
    if(!http_api_query_var(hm, "append", buf, sizeof(buf)) || (buf[0] != '0' && buf[0] != '1')) return false;
    append = buf[0] == '1';
    return true;
}

bool storage_write_headers_callback(const char* path, HttpMethod method, struct mg_connection* c,
                                    struct mg_http_message* hm, void* context) {
    (void)method, (void)context;
    if(path[0] != '\0') return false;
    const std::string target = path_param(hm, "path");
    bool append = false;
    if(target.empty() || target == ExtRoot || !append_param(hm, append)) {
        refuse_at_headers(c, hm);
        return true;
    }
    if(refuse_private(c, target, false, Use::Change)) {
        http_reply_error(c, 403, "Forbidden", true);
        http_connection_refuse(c, hm);
        return true;
    }
    http_upload_start(c, hm, target.c_str(), append);
    return true;
}

// Only a request the header stage let through ends here.
bool storage_write_callback(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm,
                            void* context) {
    (void)path, (void)method, (void)hm, (void)context;
    http_api_reply_bad_request(c);
    return true;
}

bool storage_read_callback(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm,
                           void* context) {
    (void)method, (void)context;
    if(path[0] != '\0') return false;
    const std::string target = path_param(hm, "path");
    if(refuse_private(c, target, false, Use::Read)) {
        reply_forbidden(c);
        return true;
    }
    struct mg_fs* fs = http_fs_get();
    if(target.empty() || (fs->st(target.c_str(), nullptr, nullptr) & MG_FS_READ) == 0 ||
       (fs->st(target.c_str(), nullptr, nullptr) & MG_FS_DIR) != 0) {
        http_api_reply_bad_request(c);
        return true;
    }
    const std::string name = target.substr(target.rfind('/') + 1);
    if(name.find_first_of("\"\r\n") != std::string::npos) {
        http_api_reply_bad_request(c);
        return true;
    }
    const std::string headers = "Content-Disposition: attachment; filename=\"" + name + "\"\r\n" + HTTP_CORS_HEADERS;
    struct mg_http_serve_opts opts = {};
    opts.extra_headers = headers.c_str();
    opts.mime_types = ReadMimeTypes;
    opts.fs = fs;
    mg_http_serve_file(c, hm, target.c_str(), &opts);
    return true;
}

Storage* storage() {
    return http_api_record_held<Storage>(RECORD_STORAGE);
}

bool storage_remove_callback(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm,
                             void* context) {
    (void)method, (void)context;
    if(path[0] != '\0') return false;
    const std::string target = path_param(hm, "path");
    // A directory that holds private files cannot go either
    if(refuse_private(c, target, true, Use::Change)) {
        reply_forbidden(c);
        return true;
    }
    // The partition's root cannot go, and trying would empty it first
    if(target.empty() || target == ExtRoot || !storage_simply_remove_recursive(storage(), target.c_str())) {
        http_api_reply_bad_request(c);
    } else {
        http_api_reply_ok(c);
    }
    return true;
}

bool storage_mkdir_callback(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm,
                            void* context) {
    (void)method, (void)context;
    if(path[0] != '\0') return false;
    const std::string target = path_param(hm, "path");
    if(refuse_private(c, target, false, Use::Change)) {
        reply_forbidden(c);
        return true;
    }
    if(target.empty() || !http_fs_get()->mkd(target.c_str())) {
        http_api_reply_bad_request(c);
    } else {
        http_api_reply_ok(c);
    }
    return true;
}

bool storage_rename_callback(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm,
                             void* context) {
    (void)method, (void)context;
    if(path[0] != '\0') return false;
    const std::string from = path_param(hm, "path");
    const std::string to = path_param(hm, "new_path");
    // Neither end may be private or hold private files: a directory renamed
    // away would take them along, one renamed into place would replace them
    if(refuse_private(c, from, true, Use::Change) || refuse_private(c, to, true, Use::Change)) {
        reply_forbidden(c);
        return true;
    }
    if(from.empty() || to.empty() || from == ExtRoot || to == ExtRoot || !http_fs_get()->mv(from.c_str(), to.c_str())) {
        http_api_reply_bad_request(c);
    } else {
        http_api_reply_ok(c);
    }
    return true;
}

// One entry of a listing, its name cut to the listing's field.
std::string list_entry(const char* name, const FileInfo& info) {
    const std::string bounded(name, strnlen(name, ListNameSize - 1));
    char* entry = file_info_is_dir(&info) ? mg_mprintf("{\"type\":\"dir\",\"name\":%m}", MG_ESC(bounded.c_str()))
                                          : mg_mprintf("{\"type\":\"file\",\"name\":%m,\"size\":%llu}",
                                                       MG_ESC(bounded.c_str()), (unsigned long long)info.size);
    std::string out = entry;
    free(entry);
    return out;
}

bool storage_list_callback(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm,
                           void* context) {
    (void)method, (void)context;
    if(path[0] != '\0') return false;
    const std::string target = path_param(hm, "path");
    if(refuse_private(c, target, false, Use::Read)) {
        reply_forbidden(c);
        return true;
    }
    File* dir = storage_file_alloc(storage());
    // The partition's root has no entry of its own to stat: open it instead
    if(target.empty() || !storage_dir_open(dir, target.c_str())) {
        storage_dir_close(dir);
        storage_file_free(dir);
        http_api_reply_bad_request(c);
        return true;
    }
    std::string list = "[";
    char name[256];
    FileInfo info{};
    while(storage_dir_read(dir, &info, name, sizeof(name))) {
        if(list.size() > 1) list += ',';
        list += list_entry(name, info);
    }
    storage_dir_close(dir);
    storage_file_free(dir);
    list += ']';
    mg_http_reply(c, 200, HTTP_JSON_HEADERS, "{\"list\":%s}\n", list.c_str());
    return true;
}

bool storage_status_callback(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm,
                             void* context) {
    (void)method, (void)hm, (void)context;
    if(path[0] != '\0') return false;
    uint64_t total = 0, free_bytes = 0;
    bool read_only = false;
    if(storage_common_fs_info(storage(), ExtRoot, &total, &free_bytes, &read_only) != FSE_OK) {
        http_api_reply_bad_request(c);
        return true;
    }
    mg_http_reply(c, 200, HTTP_JSON_HEADERS,
                  "{\"used_bytes\":%" PRIu64 ",\"free_bytes\":%" PRIu64 ",\"total_bytes\":%" PRIu64 "}\n",
                  total - free_bytes, free_bytes, total);
    return true;
}

bool asset_app_name(struct mg_http_message* hm, std::string& out) {
    char buf[AppNameSize];
    if(!http_api_query_var(hm, "application_name", buf, sizeof(buf)) || !http_api_asset_app_name_valid(buf)) {
        return false;
    }
    out = buf;
    return true;
}

void* assets_ctx_alloc() {
    if(!storage_simply_mkdir(storage(), UserAssetsDir)) {
        ROVA_LOG_E(ASSETS_TAG, "Failed to create base directory");
    }
    return nullptr;
}

bool assets_upload_headers_callback(const char* path, HttpMethod method, struct mg_connection* c,
                                    struct mg_http_message* hm, void* context) {
    (void)context;
    if(path[0] != '\0' || method != HttpMethodPost) return false;
    std::string app;
    char file[AssetFileSize];
    if(!asset_app_name(hm, app) || !http_api_query_var(hm, "file", file, sizeof(file)) ||
       !http_api_asset_file_name_valid(file)) {
        refuse_at_headers(c, hm);
        return true;
    }
    const std::string target = std::string(UserAssetsDir) + "/" + app + "/" + file;
    // An existing file is replaced; missing directories are made
    http_upload_start(c, hm, target.c_str(), false);
    return true;
}

bool assets_callback(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm,
                     void* context) {
    (void)context;
    if(path[0] != '\0') return false;
    std::string app;
    if(method != HttpMethodDelete || !asset_app_name(hm, app)) {
        http_api_reply_bad_request(c);
        return true;
    }
    const std::string dir = std::string(UserAssetsDir) + "/" + app;
    if((http_fs_get()->st(dir.c_str(), nullptr, nullptr) & MG_FS_DIR) == 0 ||
       !storage_simply_remove_recursive(storage(), dir.c_str())) {
        http_reply_error(c, 503, "File delete failed", false);
    } else {
        http_api_reply_ok(c);
    }
    return true;
}

constexpr HttpHandler HandlersStorage[] = {
    http_api_route("storage/write", HttpMethodPost, storage_write_callback, storage_write_headers_callback),
    http_api_route("storage/read", HttpMethodGet, storage_read_callback),
    http_api_route("storage/remove", HttpMethodDelete, storage_remove_callback),
    http_api_route("storage/mkdir", HttpMethodPost, storage_mkdir_callback),
    http_api_route("storage/rename", HttpMethodPost, storage_rename_callback),
    http_api_route("storage/list", HttpMethodGet, storage_list_callback),
    http_api_route("storage/status", HttpMethodGet, storage_status_callback),
    http_api_route_with_context("assets/upload", HttpMethodPost | HttpMethodDelete, assets_ctx_alloc, nullptr,
                                assets_callback, assets_upload_headers_callback),
};

bool name_chars_valid(const char* name, const char* extra) {
    for(const char* p = name; *p != '\0'; p++) {
        const char ch = *p;
        const bool alnum = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        if(!alnum && strchr(extra, ch) == nullptr) return false;
    }
    return true;
}

} // namespace

std::string http_api_storage_path(const char* decoded, size_t length) {
    std::string path(decoded, length);
    if(path.empty() || http_static_path_refused(path)) return {};
    if(path.size() > 1 && path.back() == '/') path.pop_back();
    if(!mg_path_is_sane(mg_str_n(path.data(), path.size()))) return {};
    // "/ext" itself or below it; "/extra" is another name
    if(path.compare(0, 4, ExtRoot) != 0 || (path.size() > 4 && path[4] != '/')) return {};
    return path;
}

namespace {

template <size_t N> bool path_among(const char* path, bool with_parents, const char* const (&dirs)[N]) {
    const std::string key = path_key(path);
    for(const char* dir : dirs) {
        const std::string dir_key = path_key(dir);
        if(key_within(key, dir_key) || (with_parents && key_within(dir_key, key))) return true;
    }
    return false;
}

} // namespace

bool http_api_storage_private_path(const char* path, bool with_parents) {
    return path_among(path, with_parents, PrivateDirs);
}

bool http_api_storage_write_protected_path(const char* path, bool with_parents) {
    return path_among(path, with_parents, WriteProtectedDirs);
}

// An asset folder is an app's package: the id rule of the runner and the
// registry, so that nothing uploaded is listed and then refused.
bool http_api_asset_app_name_valid(const char* name) {
    return js_app_is_valid_id(name);
}

bool http_api_asset_file_name_valid(const char* name) {
    const size_t n = strlen(name);
    if(n < 1 || n > AssetFileSize - 1 || !name_chars_valid(name, "._-/")) return false;
    if(name[0] == '/' || name[n - 1] == '/' || strstr(name, "//") != nullptr || strstr(name, "..") != nullptr) {
        return false;
    }
    // A "." component names the directory itself, not a file in it
    const std::string wrapped = std::string("/") + name + "/";
    return wrapped.find("/./") == std::string::npos;
}

void http_api_storage_register(HttpHandlersList* list) {
    http_handlers_add_table(list, HandlersStorage, std::size(HandlersStorage));
}
