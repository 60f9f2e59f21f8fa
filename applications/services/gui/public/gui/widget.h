/* The widget base: every on-screen element is an LVGL object of
 * widget_lvgl_class or of a class derived from it. A widget class may carry
 * a WidgetClassData (its LVGL class user data) through which the GUI
 * delivers key events and per-display styles, and may paint its own
 * scrollbar thumb.
 *
 * Every operation is called with the GUI lock held; widget_input and
 * widget_style run on the "Gui" thread. A NULL widget stops the system. */
#pragma once

#include "pixels/color.h"
#include "gui/gui.h"
#include "input/input.h"
#include "lvgl/lvgl.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The base of every widget instance; a Widget* is an LVGL object pointer. */
struct Widget {
    lv_obj_t base;
    bool is_scrollbar_enabled;
};

typedef bool (*WidgetInputCallback)(Widget* widget, const InputEvent* event);
typedef void (*WidgetStyleCallback)(Widget* widget);
/* True: the class drew its own thumb. */
typedef bool (*WidgetDrawScrollbarThumbCallback)(lv_obj_t* obj, lv_layer_t* layer, const lv_area_t track_area);

/* Any slot may be NULL. */
typedef struct {
    WidgetInputCallback input_callback;
    WidgetStyleCallback style_callbacks[GuiDisplayIdMax];
    WidgetDrawScrollbarThumbCallback draw_scrollbar_thumb;
} WidgetClassData;

extern const lv_obj_class_t widget_lvgl_class;

/* LVGL's inner alignments, same numbers. */
typedef enum : uint8_t {
    AlignDefault = 0,
    AlignTopLeft = 1,
    AlignTopMid = 2,
    AlignTopRight = 3,
    AlignBottomLeft = 4,
    AlignBottomMid = 5,
    AlignBottomRight = 6,
    AlignLeftMid = 7,
    AlignRightMid = 8,
    AlignCenter = 9,
    AlignMax = 10,
} Align;

typedef enum : uint8_t {
    AlignBitmaskLeft = 1,
    AlignBitmaskHorCenter = 2,
    AlignBitmaskRight = 4,
    AlignBitmaskTop = 8,
    AlignBitmaskVerCenter = 16,
    AlignBitmaskBottom = 32,
} AlignBitmask;

/* LVGL's blend modes, same numbers. */
typedef enum : uint8_t {
    WidgetBlendModeNormal = 0,
    WidgetBlendModeAdditive = 1,
    WidgetBlendModeSubtractive = 2,
    WidgetBlendModeMultiply = 3,
    WidgetBlendModeDifference = 4,
    WidgetBlendModesCount = 5,
} WidgetBlendMode;

/* A plain widget under a layer root or another widget. */
Widget* widget_alloc(Widget* parent);
/* Deletes the widget and its whole subtree. */
void widget_free(Widget* widget);

void widget_set_visible(Widget* widget, bool visible);
bool widget_is_visible(Widget* widget);
/* Out of the parent's flex layout. */
void widget_set_ignore_layout(Widget* widget, bool ignore);

/* Pixels or LVGL's special sizes (LV_PCT, LV_SIZE_CONTENT). */
void widget_set_width(Widget* widget, int32_t width);
void widget_set_height(Widget* widget, int32_t height);
void widget_set_size(Widget* widget, int32_t width, int32_t height);
int32_t widget_get_width(Widget* widget);
int32_t widget_get_height(Widget* widget);
void widget_set_size_content(Widget* widget);
void widget_set_width_content(Widget* widget);
void widget_set_height_content(Widget* widget);
void widget_set_max_size(Widget* widget, int32_t max_width, int32_t max_height);
int32_t widget_get_max_width(Widget* widget);
int32_t widget_get_max_height(Widget* widget);

/* Offset from the alignment anchor. */
void widget_set_pos_x(Widget* widget, int32_t x);
void widget_set_pos_y(Widget* widget, int32_t y);
void widget_set_pos(Widget* widget, int32_t x, int32_t y);
void widget_set_align(Widget* widget, Align align);
AlignBitmask widget_align_to_bitmask(Align align);

/* Last child index of the parent: drawn above its siblings. */
void widget_move_to_foreground(Widget* widget);
/* Child index 0. */
void widget_move_to_background(Widget* widget);

/* When on, Short Up/Down scroll the widget and it draws its own thin
 * scrollbar, which shows while scrolling and fades out after 2 s. */
void widget_set_scrollbar_enabled(Widget* widget, bool enabled);

/* Colour from b, g, r and background opacity from a. */
void widget_set_background_color(Widget* widget, Color color);
void widget_set_opacity(Widget* widget, lv_opa_t opacity);
void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom);
void widget_set_margin(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom);
void widget_set_blend_mode(Widget* widget, WidgetBlendMode mode);

/* Key delivery, called by the GUI: the widget's class callback first, then
 * its widget children, then its own scrolling. True: consumed. */
bool widget_input(Widget* widget, const InputEvent* event);
/* Applies the class's look for one display, called by the GUI when the
 * object is created on that display. */
void widget_style(Widget* widget, GuiDisplayId display);

#ifdef __cplusplus
}
#endif
