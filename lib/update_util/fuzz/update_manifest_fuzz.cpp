// Fuzzes the manifest reader as the boot code uses it: any bytes must parse
// or fail without leaving the buffer, and what it accepts never has a path
// that leaves the bundle's directory once prefixed.
#include "update_util/update_manifest.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

bool has_parent_piece(std::string_view path) {
    while(!path.empty()) {
        const size_t end = path.find_first_of("/\\");
        std::string_view piece = path.substr(0, end);
        while(!piece.empty() && strchr(" \t\r\n", piece.front()))
            piece.remove_prefix(1);
        while(!piece.empty() && strchr(" \t\r\n", piece.back()))
            piece.remove_suffix(1);
        if(piece == "..") return true;
        if(end == std::string_view::npos) break;
        path.remove_prefix(end + 1);
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size == 0 || size > UPDATE_MANIFEST_MAX_SIZE) return 0;
    // A heap copy of exactly the input's size, so ASan sees any over-read.
    char* copy = static_cast<char*>(malloc(size));
    memcpy(copy, data, size);
    UpdateManifest* manifest = updater_manifest_alloc();
    if(updater_manifest_init_from_memory(manifest, copy, size)) {
        updater_manifest_prefix_paths(manifest, "1://update");
        for(int path = UpdateManifestPathStage; path <= UpdateManifestPathDfu; path++) {
            const RovaString* text = updater_manifest_get_path(manifest, UpdateManifestPath(path));
            if(!text) abort();
            if(rova_string_empty(text)) continue;
            const char* absolute = rova_string_get_cstr(text);
            if(strncmp(absolute, "1://update/", 11) != 0) abort();
            if(has_parent_piece(absolute)) abort();
        }
    }
    updater_manifest_free(manifest);
    free(copy);
    return 0;
}
