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

/* The themes of the two displays; their fonts come from the record
 * "font_registry". Allocated for good. */
lv_theme_t* lv_theme_front_alloc(lv_display_t* display);
lv_theme_t* lv_theme_back_alloc(lv_display_t* display);

/* Scroll speed of a label in pixels per minute: one scroll cycle of the
 * label's text (with the circular gap) takes text width / speed. */
void lv_label_ext_set_anim_speed(lv_obj_t* label, uint32_t speed);

#ifdef __cplusplus
}
#endif
