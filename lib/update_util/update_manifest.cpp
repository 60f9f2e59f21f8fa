/*
 * Turns the JSON text of an update manifest into an UpdateManifest and hands out its fields.
 * Reading from a file loads the text into memory and passes it to the memory reader, which parses
 * it, refuses paths that climb out of the bundle and only then stores anything, so a failed read
 * leaves the manifest as it was. One table ties each path field to its JSON key and its enum
 * position, and allocating, freeing, checking, storing, joining and lookup all go through it.
 * Joining works on whatever the fields hold, so it belongs once after each successful read.
 */
#include "update_util/update_manifest.h"

#include "text/path.h"

#include <cjson/cJSON.h>

#include <array>
#include <cmath>
#include <memory>
#include <string_view>
#include <vector>

namespace {

// Lets the parsed tree be freed on every return, also when a path is refused after parsing.
struct CjsonDelete {
    void operator()(cJSON* item) const {
        cJSON_Delete(item);
    }
};
using CjsonTree = std::unique_ptr<cJSON, CjsonDelete>;

// The five paths in UpdateManifestPath order, with their keys.
struct PathKey {
    RovaString* UpdateManifest::*field;
    const char* key;
};
// updater_manifest_get_path uses the enum value as an index here, so a new path needs its entry at
// the matching position.
constexpr std::array<PathKey, 5> PathKeys{{
    {&UpdateManifest::updater_stage, "updater_stage"},
    {&UpdateManifest::updater_resources, "updater_resources"},
    {&UpdateManifest::updater_sil_fw, "updater_sil_fw"},
    {&UpdateManifest::updater_sil_radio_fw, "updater_sil_radio_fw"},
    {&UpdateManifest::updater_dfu, "updater_dfu"},
}};

// Fractions dropped; out-of-range values saturate as the device's FPU
// conversion does, instead of being undefined.
uint32_t number_of(const cJSON* root, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    // A missing key gives a null item, which cJSON_IsNumber reports as no number, so missing and
    // mistyped keys share this exit.
    if(!cJSON_IsNumber(item)) return 0;
    // cJSON limits valueint to the range of int; a checksum above 2147483647 survives only in the
    // double.
    const double value = item->valuedouble;
    if(std::isnan(value) || value <= 0) return 0;
    // The limit is 2^32 and not UINT32_MAX: 4294967295.5 still converts, to 4294967295.
    if(value >= 4294967296.0) return UINT32_MAX;
    return uint32_t(value);
}

void text_of(const cJSON* root, const char* key, RovaString* out) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    rova_string_set_str(out, cJSON_IsString(item) ? item->valuestring : "");
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view Blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(Blanks);
    if(first == std::string_view::npos) return {};
    // For " .. " first is 1 and the last non-blank is 2, which gives a length of 2. Once a first
    // one is found, a last one exists, so it needs no check.
    return text.substr(first, text.find_last_not_of(Blanks) - first + 1);
}

// FatFs takes "\" as a separator too, so both split the pieces; blanks go
// as the path joining drops them.
bool climbs_out(std::string_view path) {
    while(!path.empty()) {
        const size_t end = path.find_first_of("/\\");
        if(trimmed(path.substr(0, end)) == "..") return true;
        if(end == std::string_view::npos) break;
        path.remove_prefix(end + 1);
    }
    return false;
}

// Works on the parsed tree before any field changes. A path that is not a string is skipped, as
// text_of will store it as empty.
bool paths_stay_inside(const cJSON* root) {
    for(const PathKey& path : PathKeys) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, path.key);
        if(cJSON_IsString(item) && climbs_out(item->valuestring)) return false;
    }
    return true;
}

} // namespace

UpdateManifest* updater_manifest_alloc(void) {
    auto* manifest = new UpdateManifest{};
    // Every string exists from here on, so the other functions use the fields without a null
    // check.
    for(const PathKey& path : PathKeys)
        manifest->*path.field = rova_string_alloc();
    manifest->update_name = rova_string_alloc();
    return manifest;
}

void updater_manifest_free(UpdateManifest* manifest) {
    if(!manifest) return;
    for(const PathKey& path : PathKeys)
        rova_string_free(manifest->*path.field);
    rova_string_free(manifest->update_name);
    delete manifest;
}

// Bad text is an expected failure and returns false; a null pointer or a size of 0 is a caller's
// mistake and stops the program.
bool updater_manifest_init_from_memory(UpdateManifest* manifest, const char* json, size_t size) {
    rova_check(manifest);
    rova_check(json);
    rova_check(size > 0);
    CjsonTree root(cJSON_ParseWithLength(json, size));
    if(!root) return false;
    if(!paths_stay_inside(root.get())) return false;

    manifest->version = number_of(root.get(), "version");
    // The number saturates at 32 bits first and then keeps its low byte, so 263 becomes 7.
    manifest->target = uint8_t(number_of(root.get(), "target"));
    manifest->updater_stage_crc32 = number_of(root.get(), "updater_stage_crc32");
    manifest->security_flags = number_of(root.get(), "security_flags");
    for(const PathKey& path : PathKeys)
        text_of(root.get(), path.key, manifest->*path.field);
    text_of(root.get(), "update_name", manifest->update_name);
    return true;
}

bool updater_manifest_init_from_file(UpdateManifest* manifest, File* file) {
    rova_check(manifest);
    rova_check(file);
    const uint64_t size = storage_file_size(file);
    // Bounds the size before memory is set aside for it, and turns an empty file into a plain
    // failure before the size check of the memory reader.
    if(size < 1 || size > UPDATE_MANIFEST_MAX_SIZE) return false;

    std::vector<char> text(size + 1, '\0'); // terminated
    if(storage_file_read(file, text.data(), size) != size) return false;
    return updater_manifest_init_from_memory(manifest, text.data(), size);
}

void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* prefix) {
    rova_check(manifest);
    rova_check(prefix);
    RovaString* joined = rova_string_alloc();
    for(const PathKey& path : PathKeys) {
        RovaString* field = manifest->*path.field;
        if(rova_string_empty(field)) continue;
        rova_string_set_str(joined, prefix);
        path_append(joined, rova_string_get_cstr(field));
        // The swap leaves the old text in joined; the next pass overwrites it, so one scratch
        // string serves all the paths.
        rova_string_swap(field, joined);
    }
    rova_string_free(joined);
}

// The string still belongs to the manifest: callers must not free it or use it after
// updater_manifest_free.
const RovaString* updater_manifest_get_path(const UpdateManifest* manifest, UpdateManifestPath path) {
    rova_check(manifest);
    const size_t index = size_t(path);
    if(index >= PathKeys.size()) return nullptr;
    return manifest->*PathKeys[index].field;
}

uint32_t updater_manifest_get_version(const UpdateManifest* manifest) {
    rova_check(manifest);
    return manifest->version;
}

uint8_t updater_manifest_get_target(const UpdateManifest* manifest) {
    rova_check(manifest);
    return manifest->target;
}

uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* manifest) {
    rova_check(manifest);
    return manifest->updater_stage_crc32;
}

uint32_t updater_manifest_get_security_flags(const UpdateManifest* manifest) {
    rova_check(manifest);
    return manifest->security_flags;
}
