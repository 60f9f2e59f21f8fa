/*
 * JS app packages: the manifest, the loaded package and the registry of the
 * packages installed under "/ext/user_assets".
 *
 * A package is a directory named after its app id holding
 * "appmeta/manifest.json" and "scripts/main.js", with optional icons in
 * "appmeta". Nothing here writes a file.
 *
 * Every call that touches storage blocks until the storage service has
 * answered; call them from any firmware thread but the storage service's
 * own, never from an interrupt. NULL arguments stop the system.
 */
#pragma once

#include "rova/rova.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define JS_APP_USER_ASSETS_PATH "/ext/user_assets"
#define JS_APP_MANIFEST_MAX_SIZE 512
/* Longest app id: the apps menu remembers ids of at most 32 characters. */
#define JS_APP_ID_MAX_LENGTH 32

/* ---- Manifest. The strings point into the parsed JSON and stay valid until
 * the manifest is loaded again or freed. */

typedef struct {
    const char* id;
    const char* name;
    const char* version;
    const char* description;
    const char* author;
    uint32_t heap_size; /* bytes */
    bool is_debug;
} JsAppManifestInfo;

typedef struct JsAppManifest JsAppManifest;

JsAppManifest* js_app_manifest_alloc(void);
void js_app_manifest_free(JsAppManifest* instance);

/* Reads and parses a manifest file of 1 to 512 bytes. False, with the
 * reason logged, when it is missing, a directory, empty, too big, unreadable
 * or invalid; the manifest then holds nothing. */
bool js_app_manifest_load_from_file(JsAppManifest* instance, const char* file_path);

/* Parses exactly `data_len` bytes of manifest JSON (no terminator needed).
 * Any earlier manifest is dropped first: the object then holds either the
 * new manifest or nothing. No storage. */
bool js_app_manifest_parse_data(JsAppManifest* instance, const char* data, uint32_t data_len);

/* Copies the fields; false while nothing valid is loaded. No storage. */
bool js_app_manifest_get_info(const JsAppManifest* instance, JsAppManifestInfo* info);

/* True when every character of `app_id` is an ASCII letter, an ASCII digit,
 * '.' or '_' (the empty id too): the one rule of app ids that the runner,
 * the package registry and the asset upload share. Pure. */
bool js_app_id_has_valid_chars(const char* app_id);

/* True for an id that names one directory directly inside the packages'
 * folder: 1 to 32 characters of js_app_id_has_valid_chars, not "." or "..".
 * No storage. */
bool js_app_is_valid_id(const char* app_id);

/* ---- A loaded package. Its strings belong to the JsApp. */

typedef struct {
    const char* front;
    const char* back;
} JsAppIconPath;

typedef struct {
    const char* entry;
    JsAppIconPath icon;
} JsAppPathInfo;

typedef struct {
    JsAppManifestInfo manifest;
    JsAppPathInfo path;
} JsAppInfo;

typedef struct JsApp JsApp;

JsApp* js_app_alloc(void);
void js_app_free(JsApp* instance);

/* Loads the package in `dir_path`: a valid manifest whose id equals the
 * directory's name and an entry script that is a file. Missing icons give
 * the shared placeholder images. */
bool js_app_load_from_directory(JsApp* instance, const char* dir_path);

/* The manifest's fields and the full paths; false while no manifest is
 * loaded. */
bool js_app_get_info(const JsApp* instance, JsAppInfo* info);

/* ---- Registry. */

/* `info` is valid only during the call. */
typedef void (*JsAppRegistryListCallback)(const JsAppInfo* info, void* context);

/* Calls `callback` for every valid package, in the storage's directory
 * order, on the calling thread. Invalid packages are skipped. */
void js_app_registry_list_apps(JsAppRegistryListCallback callback, void* context);

/* The package of `app_id`, or NULL when it is not a valid package (or the id
 * does not name a directory of the packages' folder). The caller frees it. */
JsApp* js_app_registry_get_app(const char* app_id);

#ifdef __cplusplus
}
#endif
