/* The font registry: turns a font path on storage into an LVGL font and
 * shares each loaded font between its users. Two fonts are built in; every
 * other one is loaded from its LVGL binary font file on first use, counted
 * by references and kept in a small cache.
 *
 * Obtain it with rova_record_open(RECORD_FONT_REGISTRY). Any thread. */
#pragma once

#include "lvgl/lvgl.h"
#include "rova/rova.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_FONT_REGISTRY "font_registry"

#define FONT_REGISTRY_FONTS_DIR "/ext/apps_assets/shared/fonts"
#define FONT_REGISTRY_REGULAR_5_PATH FONT_REGISTRY_FONTS_DIR "/vexa_regular_5.font"
#define FONT_REGISTRY_REGULAR_9_PATH FONT_REGISTRY_FONTS_DIR "/vexa_regular_9.font"

/* The fonts compiled into the firmware. */
extern const lv_font_t lv_font_vexa_regular_5;
extern const lv_font_t lv_font_vexa_regular_9;

typedef struct FontRegistry FontRegistry;

/* Start-up hook: creates the registry and its record. */
void font_registry_startup(void);

/* Never NULL: a font that cannot be loaded yields the built-in regular 5
 * font (with a warning). Each load is paired with one unload. */
const lv_font_t* font_registry_load_font(FontRegistry* registry, const char* font_path);

/* Drops one reference. A font this registry did not hand out stops the
 * system; built-in fonts are ignored. */
void font_registry_unload_font(FontRegistry* registry, const lv_font_t* font);

/* The "fontstat" command. */
void fontstat_cli_command_entry(PipeSide* pipe, RovaString* args, void* context);

#ifdef __cplusplus
}
#endif
