/* RectangleWidget: a plain box with an optional fill (solid or a two-colour
 * gradient), rounded corners and a border. It has no fields of its own: its
 * look is all LVGL style.
 *
 * Called with the GUI lock held. A NULL instance stops the system. */
#pragma once

#include "pixels/color.h"
#include "gui/widget.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RectangleWidget RectangleWidget;

typedef enum : uint8_t {
    RectangleWidgetBackgroundNone = 0,
    RectangleWidgetBackgroundSolid = 1,
    RectangleWidgetBackgroundGradientH = 2,
    RectangleWidgetBackgroundGradientV = 3,
    RectangleWidgetBackgroundMax = 4,
} RectangleWidgetBackgroundType;

extern const lv_obj_class_t rectangle_lvgl_class;

/* A NULL parent stops the system. */
RectangleWidget* rectangle_widget_alloc(Widget* parent);
void rectangle_widget_free(RectangleWidget* rectangle);
Widget* rectangle_widget_get_base(RectangleWidget* rectangle);

/* Size in pixels and the corner radius (LVGL limits it to half the shorter
 * side when drawing). */
void rectangle_widget_set_size(RectangleWidget* rectangle, size_t width, size_t height, int32_t radius);
/* None: no fill. Solid: the start colour, its alpha as the opacity.
 * Gradients run from the start to the end colour (left to right, or top to
 * bottom), each with its own alpha. A type above 3 stops the system. */
void rectangle_widget_set_background(RectangleWidget* rectangle, RectangleWidgetBackgroundType type, Color color_start,
                                     Color color_end);
/* Border width in pixels; colour from b, g, r and border opacity from a. */
void rectangle_widget_set_border(RectangleWidget* rectangle, int32_t width, Color color);

#ifdef __cplusplus
}
#endif
