// Fuzzes the JS app manifest parser: any bytes are a manifest or are
// refused, and an accepted one has every field in range.
#include "js_app/js_app.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size > JS_APP_MANIFEST_MAX_SIZE) return 0;
    // A heap copy of exactly the input, so ASan sees any read past it.
    char* text = static_cast<char*>(malloc(size ? size : 1));
    if(size) memcpy(text, data, size);
    JsAppManifest* manifest = js_app_manifest_alloc();
    JsAppManifestInfo info;
    const bool parsed = js_app_manifest_parse_data(manifest, text, uint32_t(size));
    if(parsed != js_app_manifest_get_info(manifest, &info)) abort();
    if(parsed) {
        if(!info.id || !info.name || !info.version || !info.description || !info.author) abort();
        if(!js_app_is_valid_id(info.id)) abort();
        if(info.heap_size < 1024 || info.heap_size > 256 * 1024 || info.heap_size % 1024) abort();
    }
    js_app_manifest_free(manifest);
    free(text);
    return 0;
}
