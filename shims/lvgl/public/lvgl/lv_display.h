/* Our own code standing in for LVGL 9.2: displays, screens, layers,
 * themes and the refresh. */
#pragma once

#include "lv_obj.h"
#include "lv_timer.h"
#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_DISPLAY_RENDER_MODE_PARTIAL = 0,
    LV_DISPLAY_RENDER_MODE_DIRECT = 1,
    LV_DISPLAY_RENDER_MODE_FULL = 2,
} lv_display_render_mode_t;

/* The area is in screen coordinates and px_map points at the pixels. The callback, or whatever
   finishes its transfer, calls lv_display_flush_ready to tell the display that the flush is over. */
typedef void (*lv_display_flush_cb_t)(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map);

lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res);
void lv_display_delete(lv_display_t* disp);
void lv_display_set_default(lv_display_t* disp);
lv_display_t* lv_display_get_default(void);
lv_display_t* lv_display_get_next(lv_display_t* disp);
/* Only DIRECT and FULL with one buffer of the whole screen are supported. */
void lv_display_set_buffers(lv_display_t* disp, void* buf1, void* buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode);
void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb);
void lv_display_flush_ready(lv_display_t* disp);
/* For use inside the flush callback: one refresh can flush several areas, and a driver that
   presents whole frames can wait for the last one. */
bool lv_display_flush_is_last(lv_display_t* disp);
/* The format sets the bytes per pixel, so the buffer given to lv_display_set_buffers must fit it:
   800 x 480 takes 1152000 bytes in RGB888 but 1536000 in ARGB8888. */
void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t color_format);
lv_color_format_t lv_display_get_color_format(lv_display_t* disp);
int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp);
int32_t lv_display_get_vertical_resolution(const lv_display_t* disp);
/* The buffer being rendered into: the one whole-screen buffer, described
 * with the display's size and colour format; NULL before one is set. */
lv_draw_buf_t* lv_display_get_buf_active(lv_display_t* disp);
void lv_display_set_user_data(lv_display_t* disp, void* user_data);
void* lv_display_get_user_data(lv_display_t* disp);
void lv_display_set_driver_data(lv_display_t* disp, void* driver_data);
void* lv_display_get_driver_data(lv_display_t* disp);
void lv_display_add_event_cb(lv_display_t* disp, lv_event_cb_t event_cb, lv_event_code_t filter, void* user_data);
/* Both the callback and the user data have to match, so one function registered for two owners can
   be removed for one of them alone. */
bool lv_display_remove_event_cb_with_user_data(lv_display_t* disp, lv_event_cb_t event_cb, void* user_data);
lv_result_t lv_display_send_event(lv_display_t* disp, lv_event_code_t code, void* param);
lv_obj_t* lv_display_get_screen_active(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_top(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp);
/* This and the three layer getters below take no display and use the default one; with several
   displays, call lv_display_set_default first or use the lv_display_get_ forms. */
lv_obj_t* lv_screen_active(void);
lv_obj_t* lv_layer_top(void);
lv_obj_t* lv_layer_sys(void);
lv_obj_t* lv_layer_bottom(void);
void lv_screen_load(lv_obj_t* scr);
lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp);
void lv_display_set_theme(lv_display_t* disp, lv_theme_t* th);
lv_theme_t* lv_display_get_theme(lv_display_t* disp);
void lv_display_set_antialiasing(lv_display_t* disp, bool en);
bool lv_display_get_antialiasing(lv_display_t* disp);

/* Marks an area (screen coordinates) for redraw; NULL: the whole screen. */
void lv_inv_area(lv_display_t* disp, const lv_area_t* area_p);
/* Refreshes now: layouts, then the invalidated areas (NULL: every display). */
void lv_refr_now(lv_display_t* disp);
lv_display_t* lv_refr_get_disp_refreshing(void);
/* This is shared state, not an argument: code that changes it for a drawing of its own should put
   the earlier display back afterwards. */
void lv_refr_set_disp_refreshing(lv_display_t* disp);

/* Themes */
typedef void (*lv_theme_apply_cb_t)(lv_theme_t*, lv_obj_t*);
struct _lv_theme_t {
    lv_theme_apply_cb_t apply_cb;
    /* The theme this one builds on; the chain has to end in NULL and must not loop. */
    lv_theme_t* parent;
    void* user_data;
    lv_display_t* disp;
    lv_color_t color_primary;
    lv_color_t color_secondary;
    const lv_font_t* font_small;
    const lv_font_t* font_normal;
    const lv_font_t* font_large;
    uint32_t flags;
};
lv_theme_t* lv_theme_get_from_obj(lv_obj_t* obj);
void lv_theme_apply(lv_obj_t* obj);
void lv_theme_set_parent(lv_theme_t* new_theme, lv_theme_t* parent);
void lv_theme_set_apply_cb(lv_theme_t* theme, lv_theme_apply_cb_t apply_cb);
/* Takes an object, not a theme: the theme is found through the object, so the font can differ
   between displays. */
const lv_font_t* lv_theme_get_font_small(lv_obj_t* obj);
const lv_font_t* lv_theme_get_font_normal(lv_obj_t* obj);
const lv_font_t* lv_theme_get_font_large(lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
