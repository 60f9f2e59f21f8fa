// Canvas: an LVGL canvas over an RGB888 draw buffer of its own, with a draw
// layer bound while a drawing block is open.
#include "gui_modules/canvas.h"

#include <string.h>

#include "lvgl/lvgl.h"
#include "module_parts_internal.h"
#include "rova/rova.h"

// Draws pixels, lines and rectangles into an RGB888 buffer that an LVGL canvas shows. Pixels and
// lines write the buffer directly, while rectangles go through LVGL's renderer on the layer that
// canvas_draw_begin opens and the matching outermost canvas_draw_end completes. Direct pixel
// writes don't mark the canvas for redraw, so they belong inside such a block too, or before a
// clear. The colours and line width are state read at the moment of drawing. The buffer is created
// after the object and destroyed by its destructor.
struct Canvas {
    Widget base;
    lv_obj_t* canvas;
    lv_draw_buf_t* draw_buf;
    Color fill_color;
    Color line_color;
    int32_t line_width;
    uint8_t fill_opacity;
    uint8_t line_opacity;
    lv_layer_t layer;
    uint32_t draw_nested;
};

namespace {

// Returns the pointer it checks, so accessors can test and dereference in one expression.
Canvas* check_canvas(Canvas* canvas) {
    rova_check(canvas);
    return canvas;
}

using gui_modules::lv_color_of;

// Has no width or height to work with, so the buffer is left to canvas_alloc. draw_nested isn't
// set here either: LVGL zeroes the instance memory, and canvas_draw_begin relies on that 0.
void canvas_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* canvas = reinterpret_cast<Canvas*>(obj);
    canvas->canvas = lv_canvas_create(obj);
    canvas->fill_color = color_hex_to_rgb(0xFFFFFF);
    canvas->line_color = color_hex_to_rgb(0xFFFFFF);
    canvas->line_width = 1;
    canvas->fill_opacity = LV_OPA_COVER;
    canvas->line_opacity = LV_OPA_COVER;
}

// Runs for canvas_free and equally when a parent object is deleted, so canvas_free must not follow
// the parent's deletion.
void canvas_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* canvas = reinterpret_cast<Canvas*>(obj);
    // The LVGL canvas went with the subtree; its buffer is ours.
    lv_draw_buf_destroy(canvas->draw_buf);
    canvas->draw_buf = nullptr;
}

} // namespace

extern "C" const lv_obj_class_t canvas_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = canvas_constructor,
    .destructor_cb = canvas_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-canvas",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Canvas),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

Canvas* canvas_alloc(Widget* parent, int32_t width, int32_t height) {
    rova_check(parent);
    // Rejects sizes that would turn into huge unsigned values in the casts below.
    rova_check(width > 0 && height > 0);
    lv_obj_t* obj = lv_obj_class_create_obj(&canvas_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    auto* canvas = reinterpret_cast<Canvas*>(obj);
    // Stride 0 lets LVGL choose the bytes per row. It may exceed width * 3, so code that walks
    // rows has to use the header's stride.
    canvas->draw_buf = lv_draw_buf_create(uint32_t(width), uint32_t(height), LV_COLOR_FORMAT_RGB888, 0);
    rova_check(canvas->draw_buf);
    lv_canvas_set_draw_buf(canvas->canvas, canvas->draw_buf);
    return canvas;
}

void canvas_free(Canvas* canvas) {
    lv_obj_delete(&check_canvas(canvas)->base.base);
}

Widget* canvas_get_base(Canvas* canvas) {
    return &check_canvas(canvas)->base;
}

void canvas_draw_begin(Canvas* canvas) {
    check_canvas(canvas);
    // Just the outermost begin sets up the layer. Setting it up again in a nested begin would lose
    // the draw tasks already queued in it.
    if(canvas->draw_nested == 0) {
        // The renderer takes its settings (antialiasing) from the display
        // being refreshed, and there is none outside a refresh.
        lv_refr_set_disp_refreshing(lv_obj_get_display(canvas->canvas));
        lv_canvas_init_layer(canvas->canvas, &canvas->layer);
    }
    canvas->draw_nested++;
}

void canvas_draw_end(Canvas* canvas) {
    check_canvas(canvas);
    rova_check(canvas->draw_nested > 0);
    canvas->draw_nested--;
    // Inner ends return here, so helpers may open their own block inside a caller's: begin, begin,
    // end, end finishes the layer once, at the last end.
    if(canvas->draw_nested > 0) return;
    // Queued tasks have to be rendered before the block closes, and finishing the layer also
    // invalidates the canvas. With nothing queued, the pixels and lines written directly still
    // need the invalidation to reach the display.
    if(canvas->layer.draw_task_head) {
        lv_canvas_finish_layer(canvas->canvas, &canvas->layer);
    } else {
        lv_obj_invalidate(canvas->canvas);
    }
}

void canvas_clear(Canvas* canvas) {
    check_canvas(canvas);
    const lv_draw_buf_t* buf = canvas->draw_buf;
    // The buffer's own coordinates, wherever the canvas sits on the display.
    memset(buf->data, 0, size_t(buf->header.stride) * buf->header.h);
    lv_obj_invalidate(canvas->canvas);
}

void canvas_fill(Canvas* canvas) {
    check_canvas(canvas);
    lv_canvas_fill_bg(canvas->canvas, lv_color_of(canvas->fill_color), canvas->fill_opacity);
}

void canvas_set_fill_color(Canvas* canvas, Color color) {
    check_canvas(canvas)->fill_color = color;
}

void canvas_set_line_color(Canvas* canvas, Color color) {
    check_canvas(canvas)->line_color = color;
}

void canvas_set_line_width(Canvas* canvas, int32_t width) {
    check_canvas(canvas)->line_width = width;
}

void canvas_draw_pixel(Canvas* canvas, int32_t x, int32_t y, Color color) {
    check_canvas(canvas);
    const lv_draw_buf_t* buf = canvas->draw_buf;
    // Clips to the buffer, so callers may pass points outside it. The signed tests come first
    // because the casts below would make a negative coordinate a large offset.
    if(x < 0 || y < 0 || x >= int32_t(buf->header.w) || y >= int32_t(buf->header.h)) return;
    auto* p = static_cast<uint8_t*>(lv_draw_buf_goto_xy(buf, uint32_t(x), uint32_t(y)));
    // LVGL's RGB888 keeps blue in the lowest byte.
    p[0] = color.b;
    p[1] = color.g;
    p[2] = color.r;
}

// Bresenham's algorithm, with both ends drawn; equal ends give one pixel. From (0,0) to (3,1), dx
// = 3, dy = 1 and err starts at 2, giving (0,0), (1,0), (2,1), (3,1). Points outside the canvas
// are stepped through and clipped one by one, so far-off ends cost time. The line is one pixel
// thick whatever line_width says.
void canvas_draw_line(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    check_canvas(canvas);
    // 64-bit: the differences of far-apart ends do not fit 32 bits.
    const int64_t dx = x2 > x1 ? int64_t(x2) - x1 : int64_t(x1) - x2;
    const int64_t dy = y2 > y1 ? int64_t(y2) - y1 : int64_t(y1) - y2;
    const int32_t sx = x1 < x2 ? 1 : -1;
    const int32_t sy = y1 < y2 ? 1 : -1;
    int64_t err = dx - dy;
    for(;;) {
        canvas_draw_pixel(canvas, x1, y1, canvas->line_color);
        if(x1 == x2 && y1 == y2) break;
        const int64_t e2 = 2 * err;
        if(e2 > -dy) {
            err -= dy;
            x1 += sx;
        }
        if(e2 < dx) {
            err += dx;
            y1 += sy;
        }
    }
}

void canvas_draw_rect(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height, bool fill) {
    check_canvas(canvas);
    rova_check(canvas->draw_nested > 0);
    lv_draw_rect_dsc_t dsc;
    // Zeroing leaves the background opacity at 0, so without fill only the border is drawn.
    memset(&dsc, 0, sizeof(dsc));
    dsc.border_color = lv_color_of(canvas->line_color);
    dsc.border_width = canvas->line_width;
    dsc.border_opa = canvas->line_opacity;
    dsc.border_side = LV_BORDER_SIDE_FULL;
    if(fill) {
        dsc.bg_color = lv_color_of(canvas->fill_color);
        dsc.bg_opa = canvas->fill_opacity;
    }
    // LVGL areas include their last pixel, hence the - 1: x = 10 and width = 5 cover columns 10 to
    // 14.
    const lv_area_t area = {x, y, x + width - 1, y + height - 1};
    lv_draw_rect(&canvas->layer, &dsc, &area);
}
