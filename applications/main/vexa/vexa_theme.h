/* Themes of the timer app: what it draws behind a running work interval.
 * A theme is a directory under VEXA_THEMES_DIR with a "theme.json" naming
 * its background file and its place in the list; the built-in theme "vexa"
 * needs no directory.
 *
 * A VexaTheme belongs to one thread. vexa_theme_read blocks on the storage
 * service; the rest neither waits nor touches storage. A NULL theme, name
 * or info stops the system. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VEXA_THEMES_DIR "/ext/apps_assets/vexa/themes"
#define VEXA_THEME_DEFAULT_NAME "vexa"
#define VEXA_THEME_DEFAULT_BG_PATH "/ext/apps_assets/vexa/animations/indicator_vexa_72x16.anim"
/* Themes without an "order" sort after every theme that has one below it. */
#define VEXA_THEME_ORDER_MISSING 999

typedef enum : uint8_t {
    VexaThemeFileTypeImage = 0,
    VexaThemeFileTypeAnim = 1,
    VexaThemeFileTypeMax = 2, /* not a background file */
} VexaThemeFileType;

typedef struct {
    const char* extension; /* without the dot */
    VexaThemeFileType type;
} VexaThemeFileSpec;

typedef struct VexaTheme VexaTheme;

/* Borrowed from the theme: valid until it is changed or freed. */
typedef struct {
    const char* name;
    const char* bg_path;
    VexaThemeFileType bg_type;
    int32_t order;
} VexaThemeInfo;

/* Empty name and path, type Image, order 0. */
VexaTheme* vexa_theme_alloc(void);
void vexa_theme_free(VexaTheme* theme);
void vexa_theme_set(VexaTheme* dst, const VexaTheme* src);
VexaTheme* vexa_theme_alloc_set(const VexaTheme* src);
void vexa_theme_set_default(VexaTheme* theme);
VexaTheme* vexa_theme_alloc_default(void);
void vexa_theme_get_info(const VexaTheme* theme, VexaThemeInfo* info);
const char* vexa_theme_get_name(const VexaTheme* theme);
bool vexa_theme_is_default(const VexaTheme* theme);
/* Order first, ascending; equal orders by name as strings (strcmp). */
int vexa_theme_cmp(const VexaTheme* a, const VexaTheme* b);
void vexa_theme_swap(VexaTheme* a, VexaTheme* b);

/* The type of a background file from the end of its path (".bin" and
 * ".png" Image, ".anim" Anim), or VexaThemeFileTypeMax. */
VexaThemeFileType vexa_theme_file_type_of(const char* path);

/* Fills the theme from the directory `name` (or the built-in theme for
 * "vexa"). False, logged at Debug, for a name that is not a plain
 * directory name, a directory without a readable "theme.json", a missing
 * "bg_path", a path of another type or a missing file; the theme then keeps
 * its name and path (its order may have changed). Never writes to storage.
 * Blocks on the storage service. */
bool vexa_theme_read(VexaTheme* theme, const char* name);

#ifdef __cplusplus
}
#endif
