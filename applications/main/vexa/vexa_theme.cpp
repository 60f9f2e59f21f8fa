// Themes: the record, its order, and the reader of a theme directory.
#include "vexa_theme.h"

#include "json_config/json_config.h"
#include "rova/rova.h"
#include "storage_api/storage_api.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace {

// Keeps a theme's record and fills it with the built-in values or from a theme directory's JSON
// file. vexa_theme_read vets the name, reads the order and background path, takes the type from
// the path's ending and looks for the file, and only then stores name, path and type together.
// Comparing, copying and swapping work on whole records in memory, so a list can be put in order
// without reading the files again.
constexpr const char* TAG = "VexaTheme";

// Searched in this order.
constexpr std::array<VexaThemeFileSpec, 3> file_specs = {{
    {"bin", VexaThemeFileTypeImage},
    {"png", VexaThemeFileTypeImage},
    {"anim", VexaThemeFileTypeAnim},
}};

constexpr const char* key_order = "order";
constexpr const char* key_bg_path = "bg_path";

} // namespace

struct VexaTheme {
    std::string name;
    std::string bg_path;
    VexaThemeFileType bg_type = VexaThemeFileTypeImage;
    int32_t order = 0;
};

namespace {

// Hands its argument back so that the null check can sit inside an expression; the const overload
// below does the same for read-only callers.
VexaTheme* checked(VexaTheme* theme) {
    rova_check(theme);
    return theme;
}
const VexaTheme* checked(const VexaTheme* theme) {
    rova_check(theme);
    return theme;
}

// A theme name becomes a path below the themes directory, so it must be a
// single entry of it: no separators and no dot names that climb out.
bool is_plain_name(std::string_view name) {
    if(name.empty() || name == "." || name == "..") return false;
    return name.find_first_of("/\\:") == std::string_view::npos;
}

// The order goes straight into the theme, but the path goes to the caller's string, so a failure
// after this point leaves the theme's own path as it was.
bool read_theme_file(VexaTheme* theme, JsonConfig* config, std::string& bg_path) {
    int order = 0;
    const JsonConfigStatus order_status = json_config_read_int(config, key_order, &order, nullptr);
    if(order_status == JsonConfigStatusError) {
        ROVA_LOG_D(TAG, "Failed to read %s key", key_order);
        return false;
    }
    // Any status other than Ok or Error still lets the theme load, with order 999.
    theme->order = order_status == JsonConfigStatusOk ? order : VEXA_THEME_ORDER_MISSING;

    RovaString* path = rova_string_alloc();
    const bool has_path = json_config_read_str(config, key_bg_path, path, nullptr) == JsonConfigStatusOk;
    // The text is copied here because the next line frees the string that owns it.
    if(has_path) bg_path = rova_string_get_cstr(path);
    rova_string_free(path);
    if(!has_path) {
        ROVA_LOG_D(TAG, "Failed to read %s key", key_bg_path);
        return false;
    }
    return true;
}

} // namespace

VexaTheme* vexa_theme_alloc(void) {
    return new VexaTheme();
}

void vexa_theme_free(VexaTheme* theme) {
    delete checked(theme);
}

void vexa_theme_set(VexaTheme* dst, const VexaTheme* src) {
    *checked(dst) = *checked(src);
}

VexaTheme* vexa_theme_alloc_set(const VexaTheme* src) {
    return new VexaTheme(*checked(src));
}

void vexa_theme_set_default(VexaTheme* theme) {
    checked(theme);
    theme->name = VEXA_THEME_DEFAULT_NAME;
    theme->bg_path = VEXA_THEME_DEFAULT_BG_PATH;
    // Set by hand rather than derived, so it has to agree with the ending of
    // VEXA_THEME_DEFAULT_BG_PATH.
    theme->bg_type = VexaThemeFileTypeAnim;
    theme->order = 0;
}

VexaTheme* vexa_theme_alloc_default(void) {
    VexaTheme* theme = vexa_theme_alloc();
    vexa_theme_set_default(theme);
    return theme;
}

void vexa_theme_get_info(const VexaTheme* theme, VexaThemeInfo* info) {
    checked(theme);
    rova_check(info);
    info->name = theme->name.c_str();
    info->bg_path = theme->bg_path.c_str();
    info->bg_type = theme->bg_type;
    info->order = theme->order;
}

const char* vexa_theme_get_name(const VexaTheme* theme) {
    return checked(theme)->name.c_str();
}

bool vexa_theme_is_default(const VexaTheme* theme) {
    return checked(theme)->name == VEXA_THEME_DEFAULT_NAME;
}

// Compares instead of subtracting, as the difference of two extreme orders could overflow. Order 5
// named "b" comes before order 999 named "a"; with equal orders the names decide.
int vexa_theme_cmp(const VexaTheme* a, const VexaTheme* b) {
    checked(a);
    checked(b);
    if(a->order != b->order) return a->order < b->order ? -1 : 1;
    return strcmp(a->name.c_str(), b->name.c_str());
}

void vexa_theme_swap(VexaTheme* a, VexaTheme* b) {
    std::swap(*checked(a), *checked(b));
}

VexaThemeFileType vexa_theme_file_type_of(const char* path) {
    rova_check(path);
    const std::string_view text(path);
    for(const VexaThemeFileSpec& spec : file_specs) {
        const std::string suffix = std::string(".") + spec.extension;
        // The match is case-sensitive, and the path must be longer than the suffix: "bg.anim" (7
        // characters against 5) gives Anim, while "bg.PNG" and a bare ".png" match nothing here.
        if(text.size() > suffix.size() && text.ends_with(suffix)) return spec.type;
    }
    return VexaThemeFileTypeMax;
}

bool vexa_theme_read(VexaTheme* theme, const char* name) {
    checked(theme);
    rova_check(name);
    // Tested before storage is opened, so the built-in theme loads without a directory, and a
    // directory of the same name is not read.
    if(strcmp(name, VEXA_THEME_DEFAULT_NAME) == 0) {
        vexa_theme_set_default(theme);
        return true;
    }
    if(!is_plain_name(name)) {
        ROVA_LOG_D(TAG, "Not a theme name: %s", name);
        return false;
    }

    const std::string dir = std::string(VEXA_THEMES_DIR "/") + name;
    const std::string config_path = dir + "/theme.json";
    Storage* storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    bool ok = false;
    std::string bg_path;
    if(!storage_dir_exists(storage, dir.c_str())) {
        ROVA_LOG_D(TAG, "Failed to open config file: %s", config_path.c_str());
    } else {
        // A theme directory is the user's: its file is read as it is, never
        // created, repaired or completed.
        JsonConfig* config = json_config_alloc();
        if(json_config_open_read_only(config, config_path.c_str()) != JsonConfigStatusOk) {
            ROVA_LOG_D(TAG, "Failed to open config file: %s", config_path.c_str());
        } else {
            ok = read_theme_file(theme, config, bg_path);
        }
        json_config_free(config);
    }

    VexaThemeFileType type = VexaThemeFileTypeMax;
    if(ok) {
        type = vexa_theme_file_type_of(bg_path.c_str());
        if(type == VexaThemeFileTypeMax) {
            ROVA_LOG_D(TAG, "Failed to parse file type from path %s", bg_path.c_str());
            ok = false;
        }
    }
    // The path is used as the file gives it, without the theme's directory put in front, so a bare
    // file name is not looked up beside theme.json.
    if(ok && !storage_file_exists(storage, bg_path.c_str())) {
        ROVA_LOG_D(TAG, "Failed to find file %s", bg_path.c_str());
        ok = false;
    }
    // Failures above set ok instead of returning, so that the record opened earlier is closed on
    // each way out.
    rova_record_close(RECORD_STORAGE);
    if(!ok) return false;

    // Nothing can fail from here on, so name, path and type change together or not at all.
    theme->name = name;
    theme->bg_path = std::move(bg_path);
    theme->bg_type = type;
    return true;
}
