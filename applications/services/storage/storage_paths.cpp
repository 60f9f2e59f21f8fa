#include "storage_paths_internal.h"

#include <cstring>

namespace {

constexpr size_t MaxSegmentLength = 255;
constexpr std::string_view DataAlias = STORAGE_APP_DATA_PATH_PREFIX;
constexpr std::string_view AssetsAlias = STORAGE_APP_ASSETS_PATH_PREFIX;
constexpr std::string_view DataRoot = STORAGE_EXT_PATH_PREFIX "/apps_data/";
constexpr std::string_view AssetsRoot = STORAGE_EXT_PATH_PREFIX "/apps_assets/";

bool is_control(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// Decodes one UTF-8 sequence at `i`; a malformed byte comes back as itself.
char32_t next_code_point(std::string_view text, size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t extra = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : 0;
    if(extra == 0 || i + extra >= text.size()) {
        i++;
        return lead;
    }
    char32_t cp = lead & (0x3F >> extra);
    for(size_t k = 1; k <= extra; k++) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if((next & 0xC0) != 0x80) {
            i++;
            return lead;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    i += extra + 1;
    return cp;
}

// The letters whose case the volume ignores: ASCII, Latin-1, Greek, Cyrillic.
char32_t fold_case(char32_t c) {
    if(c >= 'a' && c <= 'z') return c - 0x20;
    if(c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
    if(c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;
    if(c >= 0x430 && c <= 0x44F) return c - 0x20;
    if(c >= 0x450 && c <= 0x45F) return c - 0x50;
    return c;
}

void append_utf8(std::string& out, char32_t cp) {
    if(cp < 0x80) {
        out.push_back(char(cp));
    } else if(cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if(cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

} // namespace

StorageType storage_get_type_by_path(const char* path) {
    const size_t length = strlen(path);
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
    rova_string_replace_at(path, 0, alias.size(), replaced.c_str());
    return true;
}

void storage_path_trim_trailing_slashes(RovaString* path) {
    size_t size = rova_string_size(path);
    while(size > 0 && rova_string_get_char(path, size - 1) == '/') size--;
    rova_string_left(path, size);
}

std::string storage_path_key(std::string_view path) {
    std::string key;
    size_t start = 0;
    while(start < path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        std::string_view segment = path.substr(start, end - start);
        while(!segment.empty() && (segment.back() == '.' || segment.back() == ' ')) segment.remove_suffix(1);
        if(!segment.empty()) {
            key.push_back('/');
            for(size_t i = 0; i < segment.size();) append_utf8(key, fold_case(next_code_point(segment, i)));
        }
        start = end + 1;
    }
    return key;
}
