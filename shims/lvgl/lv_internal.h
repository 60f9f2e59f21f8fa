/* Internal to the LVGL stand-in: shared between its source files only. */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lvgl/lvgl.h"

#define LV_LOG_WARN(...) lv_log_add(LV_LOG_LEVEL_WARN, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG_ERROR(...) lv_log_add(LV_LOG_LEVEL_ERROR, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG_INFO(...) lv_log_add(LV_LOG_LEVEL_INFO, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG_TRACE(...) lv_log_add(LV_LOG_LEVEL_TRACE, __FILE__, __LINE__, __func__, __VA_ARGS__)

/* A broken invariant or a NULL where LVGL asserts: stop. */
[[noreturn]] void lv_internal_assert_failed(const char* what, const char* file, int line);
#define LV_ASSERT(expr) ((expr) ? (void)0 : lv_internal_assert_failed(#expr, __FILE__, __LINE__))
#define LV_ASSERT_NULL(p) LV_ASSERT((p) != nullptr)
#define LV_ASSERT_MALLOC(p) ((p) != nullptr ? (void)0 : lv_internal_assert_failed("Out of memory", __FILE__, __LINE__))

struct StyleEntry {
    const lv_style_t* style;
    lv_style_selector_t selector;
    bool is_local;
};

struct EventEntry {
    lv_event_cb_t cb;
    uint32_t filter;
    void* user_data;
    bool removed;
};

struct lv_obj_private {
    std::vector<lv_obj_t*> children;
    std::vector<StyleEntry> styles; /* highest precedence first */
    std::vector<EventEntry> events;
    lv_display_t* display = nullptr;
    lv_area_t drawn{0, 0, -1, -1}; /* where it was drawn last, to invalidate moves */
    int32_t scroll_x = 0;
    int32_t scroll_y = 0;
    int32_t ext_draw_size = 0;
    lv_scrollbar_mode_t scrollbar_mode = LV_SCROLLBAR_MODE_AUTO;
    lv_dir_t scroll_dir = LV_DIR_ALL;
    lv_scroll_snap_t snap_x = LV_SCROLL_SNAP_NONE;
    lv_scroll_snap_t snap_y = LV_SCROLL_SNAP_NONE;
    lv_group_t* group = nullptr;
    /* Every property any of its styles has, as of style_props_generation:
     * a look-up passes an object without the property at once. */
    uint32_t style_props[4] = {};
    uint64_t style_props_generation = 0; /* never worked out */
};

namespace lvgl_internal {

/* Events list of one target, walked safely while callbacks add and remove. */
lv_result_t run_event_list(std::vector<EventEntry>& list, lv_event_t* e, bool preprocess);

void display_register_screen(lv_display_t* disp, lv_obj_t* screen);
void display_unregister_screen(lv_display_t* disp, lv_obj_t* screen);
lv_display_t* display_of_new_object(lv_obj_t* parent);
void display_mark_layout_dirty(lv_display_t* disp);
/* One of the display's screens or layers was marked (its layout_inv). */
void display_mark_root_layout_dirty(lv_display_t* disp);
/* An object of the display moved outside a layout pass. */
void display_object_moved(lv_display_t* disp);
/* Lays out the marked roots of the display (screens and layers), or every
 * one after display_mark_layout_dirty. */
void display_update_layout(lv_display_t* disp);
void display_delete_all(void);
/* Drawing of an object tree into a layer clipped to its clip area. */
void draw_obj_tree(lv_layer_t* layer, lv_obj_t* obj);

/* Layout of a whole screen tree. */
void layout_update_screen(lv_obj_t* screen);

void anim_timer_init(void);
void anim_deinit(void);
void timer_deinit(void);
void fs_deinit(void);
/* Drops the image cache and every decoder. */
void image_deinit(void);
lv_timer_t* timer_create_internal(lv_timer_cb_t cb, uint32_t period, void* user_data);

/* Text helpers for the label and the renderer. */
uint32_t utf8_next(const char* txt, uint32_t* i);
struct TextLine {
    uint32_t start;
    uint32_t len;
};
std::vector<TextLine> text_break_lines(const char* text, const lv_font_t* font, int32_t letter_space, int32_t max_width,
                                       lv_text_flag_t flag);
/* Width of text[0..len), with recolour commands skipped when flagged. */
int32_t text_line_width(const char* text, uint32_t len, const lv_font_t* font, int32_t letter_space,
                        lv_text_flag_t flag);

/* A channel added at opa, clamped at white: LV_BLEND_MODE_ADDITIVE. */
inline uint8_t add_channel(uint8_t src, uint8_t dst, uint32_t opa) {
    const uint32_t v = dst + ((src * opa + 127) / 255);
    return (uint8_t)LV_MIN(v, 255u);
}

void blend_pixel(lv_layer_t* layer, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa);
/* One row from x1 to x2 in one colour, as blend_pixel would do each pixel
 * (an opaque plain fill writes them straight). */
void blend_span(lv_layer_t* layer, int32_t y, int32_t x1, int32_t x2, lv_color_t color, lv_opa_t opa);

} // namespace lvgl_internal
