/* Canvas: an RGB888 pixel buffer that code draws into. Pixels and lines are
 * written straight into the buffer; rectangles are queued and rendered when
 * the outermost drawing block ends, which also shows the result.
 *
 * Called with the GUI lock held; a NULL instance stops the system. */
#pragma once

#include "pixels/color.h"
#include "gui/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Canvas Canvas;

extern const lv_obj_class_t canvas_lvgl_class;

/* Width and height must be above 0. */
Canvas* canvas_alloc(Widget* parent, int32_t width, int32_t height);
void canvas_free(Canvas* canvas);
Widget* canvas_get_base(Canvas* canvas);

/* Bracket drawing; blocks nest. An end without a begin stops the system. */
void canvas_draw_begin(Canvas* canvas);
void canvas_draw_end(Canvas* canvas);

/* All pixels black. */
void canvas_clear(Canvas* canvas);
/* All pixels the fill colour. */
void canvas_fill(Canvas* canvas);

/* Both start white, the line width at 1. */
void canvas_set_fill_color(Canvas* canvas, Color color);
void canvas_set_line_color(Canvas* canvas, Color color);
void canvas_set_line_width(Canvas* canvas, int32_t width);

/* Pixels outside the canvas are ignored. */
void canvas_draw_pixel(Canvas* canvas, int32_t x, int32_t y, Color color);
/* One pixel wide in the line colour, both ends included. */
void canvas_draw_line(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
/* Border in the line colour and width, filled in the fill colour when
 * asked; only inside a drawing block. */
void canvas_draw_rect(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height, bool fill);

#ifdef __cplusplus
}
#endif
