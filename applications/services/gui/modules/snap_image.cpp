// SnapImage: a canvas over a private copy of its display's draw buffer.
#include "gui_modules/snap_image.h"

#include <algorithm>
#include <string.h>

#include "lvgl/lvgl.h"
#include "rova/rova.h"

// Copies the active draw buffer of the widget's display into a child canvas and can blur and dim
// that copy. The constructor allocates the canvas pixels to match the display buffer, and the
// destructor frees them. Effect strengths are only stored when set and are read at the next
// capture, so they must be set before it. Blur runs before dim, both in place on the copy, and the
// display's own buffer is only read.
struct SnapImage {
    Widget base;
    lv_obj_t* canvas;
    uint8_t* canvas_buf;
    uint32_t canvas_buf_size;
    uint8_t effect_strength[SnapImageEffectMax];
};

namespace {

// Strength that buys one blur pass, with the remainder dropped: 0 to 126 give none, 127 to 253
// give one, 254 and 255 give two.
constexpr uint32_t blur_pass_strength = 127;
constexpr uint32_t rgb_bytes = 3;

SnapImage* check_snap_image(SnapImage* snap_image) {
    rova_check(snap_image);
    return snap_image;
}

// Looked up on each call and not kept, because LVGL can switch the active buffer between frames.
lv_draw_buf_t* display_buf(SnapImage* snap_image) {
    lv_draw_buf_t* buf = lv_display_get_buf_active(lv_obj_get_display(&snap_image->base.base));
    rova_check(buf);
    return buf;
}

// One 3 x 3 box blur pass over RGB888 pixels. Each pixel becomes the mean
// of the neighbours that lie inside the picture, so the edges keep their
// brightness and a uniform area stays uniform.
void blur_pass(lv_draw_buf_t* buf) {
    // The loops step three bytes per pixel, so another format stops here instead of being misread.
    rova_check(buf->header.cf == LV_COLOR_FORMAT_RGB888);
    uint8_t* pixels = buf->data;
    const uint32_t width = buf->header.w;
    const uint32_t height = buf->header.h;
    const uint32_t stride = buf->header.stride;
    // Counts whole strides, since rows may end in padding bytes.
    const size_t size = size_t(stride) * height;
    auto* reference = static_cast<uint8_t*>(lv_malloc(size));
    rova_check(reference);
    // Sums are read from this untouched copy. Reading from the pixels being written would mix
    // averaged neighbours into later means and smear the picture.
    memcpy(reference, pixels, size);
    for(uint32_t x = 0; x < width; x++) {
        // The coordinates are unsigned, so x - 1 at column 0 would wrap to a huge value; the
        // window is cut at the border instead.
        const uint32_t x_first = x > 0 ? x - 1 : 0;
        const uint32_t x_last = std::min(x + 1, width - 1);
        for(uint32_t y = 0; y < height; y++) {
            const uint32_t y_first = y > 0 ? y - 1 : 0;
            const uint32_t y_last = std::min(y + 1, height - 1);
            uint32_t sums[rgb_bytes] = {};
            for(uint32_t ny = y_first; ny <= y_last; ny++) {
                for(uint32_t nx = x_first; nx <= x_last; nx++) {
                    const uint8_t* p = reference + size_t(ny) * stride + size_t(nx) * rgb_bytes;
                    for(uint32_t c = 0; c < rgb_bytes; c++)
                        sums[c] += p[c];
                }
            }
            // A corner has 4 pixels in its window, an edge 6 and an inner pixel 9, in a picture at
            // least two pixels each way. Corner values 10, 20, 30 and 41 sum to 101 and give 25,
            // as the division rounds down.
            const uint32_t count = (x_last - x_first + 1) * (y_last - y_first + 1);
            uint8_t* out = pixels + size_t(y) * stride + size_t(x) * rgb_bytes;
            for(uint32_t c = 0; c < rgb_bytes; c++)
                out[c] = uint8_t(sums[c] / count);
        }
    }
    lv_free(reference);
}

void blur(lv_draw_buf_t* buf, uint8_t strength) {
    for(uint32_t pass = 0; pass < strength / blur_pass_strength; pass++)
        blur_pass(buf);
}

void dim(lv_draw_buf_t* buf, uint8_t strength) {
    rova_check(buf->header.cf == LV_COLOR_FORMAT_RGB888);
    for(uint32_t y = 0; y < buf->header.h; y++) {
        uint8_t* row = buf->data + size_t(y) * buf->header.stride;
        for(uint32_t x = 0; x < buf->header.w; x++) {
            uint8_t* p = row + size_t(x) * rgb_bytes;
            // LVGL stores RGB888 with blue first, so p[2] is the red argument. Darkening mixes
            // towards black: strength 128 roughly halves a channel, and 255 makes it black.
            const lv_color_t dark = lv_color_darken(lv_color_make(p[2], p[1], p[0]), strength);
            p[0] = dark.blue;
            p[1] = dark.green;
            p[2] = dark.red;
        }
    }
}

void snap_image_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* snap_image = reinterpret_cast<SnapImage*>(obj);
    snap_image->canvas = lv_canvas_create(obj);
    // The object already hangs under its parent here, so its display can be found.
    lv_display_t* display = lv_obj_get_display(obj);
    const lv_draw_buf_t* source = display_buf(snap_image);
    snap_image->canvas_buf_size = source->data_size;
    // Zeroed so that no leftover memory shows before the first capture.
    snap_image->canvas_buf = static_cast<uint8_t*>(lv_malloc_zeroed(source->data_size));
    rova_check(snap_image->canvas_buf);
    // The canvas borrows these pixels without owning them, so they must stay allocated as long as
    // it exists.
    lv_canvas_set_buffer(snap_image->canvas, snap_image->canvas_buf, lv_display_get_horizontal_resolution(display),
                         lv_display_get_vertical_resolution(display), lv_display_get_color_format(display));
}

void snap_image_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* snap_image = reinterpret_cast<SnapImage*>(obj);
    // The canvas went with the subtree; only its pixels are left.
    lv_free(snap_image->canvas_buf);
    snap_image->canvas_buf = nullptr;
}

} // namespace

extern "C" const lv_obj_class_t snap_image_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = snap_image_constructor,
    .destructor_cb = snap_image_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-snap-image",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(SnapImage),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

SnapImage* snap_image_alloc(Widget* parent) {
    rova_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&snap_image_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<SnapImage*>(obj);
}

void snap_image_free(SnapImage* snap_image) {
    lv_obj_delete(&check_snap_image(snap_image)->base.base);
}

Widget* snap_image_get_base(SnapImage* snap_image) {
    return &check_snap_image(snap_image)->base;
}

void snap_image_set_effect(SnapImage* snap_image, SnapImageEffect effect, uint8_t strength) {
    check_snap_image(snap_image);
    // The effect is used as an array index, so it is checked first. Strength 0 switches that
    // effect off.
    rova_check(effect < SnapImageEffectMax);
    snap_image->effect_strength[effect] = strength;
}

void snap_image_capture_display(SnapImage* snap_image) {
    check_snap_image(snap_image);
    const lv_draw_buf_t* source = display_buf(snap_image);
    // The canvas allocation keeps its size from construction, so the smaller of the two sizes
    // bounds the copy if the display's buffer differs by now.
    memcpy(snap_image->canvas_buf, source->data, std::min(source->data_size, snap_image->canvas_buf_size));
    // This draw buffer wraps canvas_buf, so the effects change the copy just made.
    lv_draw_buf_t* buf = lv_canvas_get_draw_buf(snap_image->canvas);
    if(snap_image->effect_strength[SnapImageEffectBlur]) blur(buf, snap_image->effect_strength[SnapImageEffectBlur]);
    if(snap_image->effect_strength[SnapImageEffectDim]) dim(buf, snap_image->effect_strength[SnapImageEffectDim]);
    // Writing pixels directly tells LVGL nothing; without this the old picture could stay on
    // screen.
    lv_obj_invalidate(&snap_image->base.base);
}
