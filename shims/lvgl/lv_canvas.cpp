// Our own code standing in for LVGL 9.2: the canvas widget. It is drawn as
// an image whose source is its draw buffer (memory images are decoded in
// place, so changed pixels show at the next refresh).

#include "lvgl/lv_canvas.h"

#include <cstring>

#include "lv_draw_layer.h"
#include "lv_internal.h"

using namespace lvgl_internal;

namespace {

// Every function below that takes a canvas object passes through this check before the cast, so a
// null pointer or another widget class stops at an assert instead of being read as canvas fields.
lv_canvas_t* as_canvas(lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    LV_ASSERT(lv_obj_check_type(obj, &lv_canvas_class));
    return reinterpret_cast<lv_canvas_t*>(obj);
}

void canvas_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_canvas_t* c = reinterpret_cast<lv_canvas_t*>(obj);
    // A canvas starts without a buffer; the pixel, fill and layer functions test for this null and
    // return without drawing.
    c->draw_buf = nullptr;
    memset(&c->static_buf, 0, sizeof(c->static_buf));
}

void canvas_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_canvas_t* c = reinterpret_cast<lv_canvas_t*>(obj);
    // The cache entry must go while the address still belongs to this canvas: static_buf lies
    // inside the object and vanishes with it. The pixel memory is not freed here.
    if(c->draw_buf) lv_image_cache_drop(c->draw_buf);
}

} // namespace

extern "C" {

// The image class is the base, so the canvas inherits image drawing. The instance size must be
// that of lv_canvas_t, because the constructor writes fields beyond the image part.
const lv_obj_class_t lv_canvas_class = {
    &lv_image_class,
    canvas_constructor,
    canvas_destructor,
    nullptr,
    nullptr,
    "canvas",
    LV_SIZE_CONTENT,
    LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    sizeof(lv_canvas_t),
    0,
};

lv_obj_t* lv_canvas_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_canvas_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// Wraps raw memory in the canvas's own static_buf. The caller has to supply stride * h bytes: a
// stride of 32 with 4 rows needs 128. A second call reuses the same static_buf address, which is
// why lv_canvas_set_draw_buf drops the cache.
void lv_canvas_set_buffer(lv_obj_t* obj, void* buf, int32_t w, int32_t h, lv_color_format_t cf) {
    lv_canvas_t* c = as_canvas(obj);
    LV_ASSERT_NULL(buf);
    LV_ASSERT(w > 0 && h > 0);
    uint32_t stride = lv_draw_buf_width_to_stride((uint32_t)w, cf);
    lv_draw_buf_init(&c->static_buf, (uint32_t)w, (uint32_t)h, cf, stride, buf, stride * (uint32_t)h);
    lv_canvas_set_draw_buf(obj, &c->static_buf);
}

void lv_canvas_set_draw_buf(lv_obj_t* obj, lv_draw_buf_t* draw_buf) {
    lv_canvas_t* c = as_canvas(obj);
    LV_ASSERT_NULL(draw_buf);
    // Only the pointer is kept, so the buffer must outlive its use by the canvas, including the
    // cache drop in the destructor.
    c->draw_buf = draw_buf;
    // The same buffer may come back with another size or format: the image
    // reads its header anew, and nothing decoded earlier may be reused.
    lv_image_set_src(obj, draw_buf);
    lv_image_cache_drop(draw_buf);
}

lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj) {
    return as_canvas(obj)->draw_buf;
}

// Replaces the pixel, with no blending. Opacity counts only for ARGB8888 and A8, and A8 ignores
// the colour.
void lv_canvas_set_px(lv_obj_t* obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa) {
    lv_draw_buf_t* buf = as_canvas(obj)->draw_buf;
    if(buf == nullptr) return;
    const lv_image_header_t& h = buf->header;
    // A pixel outside the buffer would be written past its end.
    if(x < 0 || y < 0 || x >= (int32_t)h.w || y >= (int32_t)h.h) return;
    // The casts to unsigned rely on the range check above; an x of -1 would otherwise turn into
    // 4294967295.
    uint8_t* p = static_cast<uint8_t*>(lv_draw_buf_goto_xy(buf, (uint32_t)x, (uint32_t)y));
    switch(h.cf) {
    case LV_COLOR_FORMAT_RGB888:
        p[0] = color.blue;
        p[1] = color.green;
        p[2] = color.red;
        break;
    case LV_COLOR_FORMAT_XRGB8888:
    case LV_COLOR_FORMAT_ARGB8888:
        p[0] = color.blue;
        p[1] = color.green;
        p[2] = color.red;
        p[3] = h.cf == LV_COLOR_FORMAT_ARGB8888 ? opa : 0xFF;
        break;
    case LV_COLOR_FORMAT_L8:
        *p = lv_color_luminance(color);
        break;
    case LV_COLOR_FORMAT_A8:
        *p = opa;
        break;
    default:
        LV_LOG_WARN("Not supported color format: %d", (int)h.cf);
        // Nothing was written, so the redraw request below is skipped.
        return;
    }
    lv_obj_invalidate(obj);
}

void lv_canvas_fill_bg(lv_obj_t* obj, lv_color_t color, lv_opa_t opa) {
    lv_draw_buf_t* buf = as_canvas(obj)->draw_buf;
    if(buf == nullptr) return;
    const lv_image_header_t& h = buf->header;
    for(uint32_t y = 0; y < h.h; y++) {
        // Rows are found by stride, not by width, since a row may carry padding: with a stride of
        // 32, row 2 starts at byte 64. Padding bytes are left as they were.
        uint8_t* row = buf->data + (size_t)y * h.stride;
        switch(h.cf) {
        case LV_COLOR_FORMAT_RGB888:
            for(uint32_t x = 0; x < h.w; x++) {
                row[x * 3] = color.blue;
                row[x * 3 + 1] = color.green;
                row[x * 3 + 2] = color.red;
            }
            break;
        case LV_COLOR_FORMAT_XRGB8888:
        case LV_COLOR_FORMAT_ARGB8888:
            for(uint32_t x = 0; x < h.w; x++) {
                row[x * 4] = color.blue;
                row[x * 4 + 1] = color.green;
                row[x * 4 + 2] = color.red;
                row[x * 4 + 3] = h.cf == LV_COLOR_FORMAT_ARGB8888 ? opa : 0xFF;
            }
            break;
        case LV_COLOR_FORMAT_L8:
            memset(row, lv_color_luminance(color), h.w);
            break;
        case LV_COLOR_FORMAT_A8:
            memset(row, opa, h.w);
            break;
        default:
            LV_LOG_WARN("Not supported color format: %d", (int)h.cf);
            // The format is the same for each row, so an unsupported one ends the fill at the
            // first row, with one warning and no pixel changed.
            return;
        }
    }
    lv_obj_invalidate(obj);
}

void lv_canvas_init_layer(lv_obj_t* obj, lv_layer_t* layer) {
    LV_ASSERT_NULL(layer);
    lv_draw_buf_t* buf = as_canvas(obj)->draw_buf;
    if(buf == nullptr) return;
    // Zeroing also leaves draw_task_head null, by which lv_canvas_finish_layer can tell that
    // nothing was drawn.
    memset(layer, 0, sizeof(*layer));
    layer->draw_buf = buf;
    layer->color_format = (lv_color_format_t)buf->header.cf;
    // Area edges are inclusive: a buffer 100 pixels wide covers x from 0 to 99.
    lv_area_set(&layer->buf_area, 0, 0, (int32_t)buf->header.w - 1, (int32_t)buf->header.h - 1);
    layer->_clip_area = layer->buf_area;
    layer->opa = LV_OPA_COVER;
    // Drawing is queued on the layer as tasks; the pixels change when lv_canvas_finish_layer runs
    // them.
    layer->queue_draw_tasks = 1;
}

void lv_canvas_finish_layer(lv_obj_t* obj, lv_layer_t* layer) {
    LV_ASSERT_NULL(layer);
    // Called for its checks alone; the result is not needed.
    as_canvas(obj);
    if(layer->draw_task_head == nullptr) return;
    layer_run_tasks(layer);
    lv_obj_invalidate(obj);
}

} // extern "C"
