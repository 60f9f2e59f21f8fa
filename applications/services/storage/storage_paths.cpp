/*
 * Works on path text alone and never asks a volume whether anything exists. An alias is rewritten
 * first, and the result can then be checked for refused segments, matched to a partition and
 * reduced to a key for comparison. The segment check and the key split at '/' in the same way, but
 * the check judges empty segments as harmless while the key drops them. No state is kept between
 * calls.
 */
#include "storage_paths_internal.h"

#include "fatfs/ff_names.h"

#include <cstring>

namespace {

constexpr size_t MaxSegmentLength = 255;
constexpr std::string_view DataAlias = STORAGE_APP_DATA_PATH_PREFIX;
constexpr std::string_view AssetsAlias = STORAGE_APP_ASSETS_PATH_PREFIX;
constexpr std::string_view DataRoot = STORAGE_EXT_PATH_PREFIX "/apps_data/";
constexpr std::string_view AssetsRoot = STORAGE_EXT_PATH_PREFIX "/apps_assets/";

bool is_control(char c) {
    // Where char is signed, the bytes of a UTF-8 name from 0x80 up are negative and would pass as
    // below 0x20 without this cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

} // namespace

StorageType storage_get_type_by_path(const char* path) {
    const size_t length = strlen(path);
    // The partition name must end at the fifth character: "/ext" and "/ext/a" go on, "/extra"
    // stops here at 'r'.
    if(length >= 5 && path[4] != '/') return ST_ERROR;
    if(length < 4) return ST_ERROR;
    if(memcmp(path, STORAGE_EXT_PATH_PREFIX, 4) == 0) return ST_EXT;
    if(memcmp(path, STORAGE_BKP_PATH_PREFIX, 4) == 0) return ST_BKP;
    return ST_ERROR;
}

bool storage_path_is_safe(std::string_view path) {
    size_t start = 0;
    while(start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        if(segment == "." || segment == ".." || segment.size() > MaxSegmentLength) return false;
        for(char c : segment)
            if(is_control(c) || c == '\\') return false;
        start = end + 1;
    }
    return true;
}

bool storage_app_id_is_safe(std::string_view app_id) {
    if(app_id.empty() || app_id == "." || app_id == ".." || app_id.size() > MaxSegmentLength) return false;
    for(char c : app_id)
        if(c == '/' || c == '\\' || is_control(c)) return false;
    return true;
}

bool storage_path_apply_alias(RovaString* path, std::string_view app_id, std::string* data_dir) {
    if(data_dir) data_dir->clear();
    const std::string_view text = rova_string_get_cstr(path);
    std::string_view alias, root;
    if(text.substr(0, DataAlias.size()) == DataAlias) {
        alias = DataAlias;
        root = DataRoot;
    } else if(text.substr(0, AssetsAlias.size()) == AssetsAlias) {
        alias = AssetsAlias;
        root = AssetsRoot;
    } else {
        return true;
    }
    // An app id such as "../x" would lead the alias out of the apps' folders.
    if(!storage_app_id_is_safe(app_id)) return false;
    std::string replaced(root);
    replaced += app_id;
    if(data_dir && alias == DataAlias) *data_dir = replaced;
    // `text` views the buffer of `path`, so the replacement comes after its last use. With app id
    // "x", "/data/a.txt" becomes "/ext/apps_data/x/a.txt".
    rova_string_replace_at(path, 0, alias.size(), replaced.c_str());
    return true;
}

void storage_path_trim_trailing_slashes(RovaString* path) {
    size_t size = rova_string_size(path);
    // A path of slashes alone ends up empty.
    while(size > 0 && rova_string_get_char(path, size - 1) == '/')
        size--;
    rova_string_left(path, size);
}

std::string storage_path_key(std::string_view path) {
    std::string key;
    size_t start = 0;
    while(start < path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        std::string_view segment = path.substr(start, end - start);
        while(!segment.empty() && (segment.back() == '.' || segment.back() == ' '))
            segment.remove_suffix(1);
        if(!segment.empty()) {
            key.push_back('/');
            // A name that is no UTF-8 names no entry on the volume: it is
            // kept as it is, the same only as itself.
            key += ff_fold_name(segment).value_or(std::string(segment));
        }
        // Steps over the slash; after the last segment this passes the end and stops the loop.
        start = end + 1;
    }
    return key;
}
