/* What the firmware adds to LVGL: the file-system driver over storage, the
 * front and back themes and the label scroll speed. The operating-system
 * layer (lv_os.h) is linked in with this library. */
#pragma once

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* LVGL's read cache per open file of drive 'C'. */
#define LV_STORAGE_FS_CACHE_SIZE 5120

/* Opens the record "storage" and registers drive 'C' over it; paths without
 * a drive prefix go there. Call after lv_init. */
void lv_storage_driver_init(void);

/* Where the themes' fonts are on storage. */
#define LV_THEME_FONTS_DIR "/ext/apps_assets/shared/fonts"

/* Loads the font at `font_path` for a theme; never NULL. The themes keep
 * what they load for good. */
typedef const lv_font_t* (*LvThemeFontLoader)(void* context, const char* font_path);

/* Sets where the themes get their fonts: the font registry sets itself
 * before it publishes its record. Any thread; before the first theme is
 * allocated. */
void lv_theme_set_font_loader(LvThemeFontLoader loader, void* context);

/* The themes of the two displays, with fonts from the font loader (which
 * must be set). Allocated for good. */
lv_theme_t* lv_theme_front_alloc(lv_display_t* display);
lv_theme_t* lv_theme_back_alloc(lv_display_t* display);

/* Scroll speed of a label in pixels per minute: one scroll cycle of the
 * label's text (with the circular gap) takes text width / speed. */
void lv_label_ext_set_anim_speed(lv_obj_t* label, uint32_t speed);

#ifdef __cplusplus
}
#endif
