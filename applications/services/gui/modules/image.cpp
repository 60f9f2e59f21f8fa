// Image: an LVGL image child showing a file or a private copy of raw pixels.
#include "gui_modules/image.h"

#include <string.h>

#include "lvgl/lvgl.h"
#include "module_parts_internal.h"
#include "rova/rova.h"

// Shows a picture through an inner LVGL image that the constructor makes as a child. The source is
// either a path, handled by set_file, or pixels copied into a buffer that the Image owns along
// with the descriptor LVGL reads. Both routes go through clear_source first, so at most one raw
// copy exists at a time. Opacity and recolour are styles on the inner image and stay in force when
// the source changes.
struct Image {
    Widget base;
    lv_obj_t* image;
    lv_image_dsc_t* raw_source_dsc;
    uint8_t* raw_source_buffer;
};

namespace {

// Palette {transparent, opaque magenta} as B, G, R, A, then nine rows of
// two bytes, most significant bit first.
constexpr uint8_t load_error_data[] = {
    0x4C, 0x70, 0x47, 0x00, 0xFF, 0x00, 0xFF, 0xFF, //
    0xFF, 0x80, 0x80, 0x80, 0xA2, 0x80, 0x94, 0x80, 0x88, 0x80, 0x94, 0x80, 0xA2, 0x80, 0x80, 0x80, 0xFF, 0x80,
};

Image* check_image(Image* image) {
    rova_check(image);
    return image;
}

// The image stops pointing at the old pixels before they go.
void clear_source(Image* image) {
    lv_image_set_src(image->image, nullptr);
    // Both pointers are null while a file is shown or no source was set; lv_free accepts that.
    lv_free(image->raw_source_dsc);
    lv_free(image->raw_source_buffer);
    // Cleared so that the next call or the destructor does not free the same memory twice.
    image->raw_source_dsc = nullptr;
    image->raw_source_buffer = nullptr;
}

struct RawFormat {
    lv_color_format_t cf;
    uint32_t bytes_per_pixel;
};

// These names give the channels in memory order, LVGL's give them from the top byte down, so
// BGRA8888 here is ARGB8888 there.
RawFormat raw_format(ImageColorFormat format) {
    switch(format) {
    case ImageColorFormatL8:
        return {LV_COLOR_FORMAT_L8, 1};
    case ImageColorFormatLA88:
        return {LV_COLOR_FORMAT_AL88, 2};
    case ImageColorFormatBGR888:
        return {LV_COLOR_FORMAT_RGB888, 3};
    case ImageColorFormatBGRA8888:
        return {LV_COLOR_FORMAT_ARGB8888, 4};
    default:
        rova_crash("Bad image format");
    }
}

void image_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* image = reinterpret_cast<Image*>(obj);
    image->image = lv_image_create(obj);
}

void image_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* image = reinterpret_cast<Image*>(obj);
    // The child is already gone with the subtree; only the copy is left.
    lv_free(image->raw_source_dsc);
    lv_free(image->raw_source_buffer);
    image->raw_source_dsc = nullptr;
    image->raw_source_buffer = nullptr;
}

bool set_file(Image* image, const char* path, bool drop_cache) {
    check_image(image);
    rova_check(path);
    clear_source(image);
    // The drop has to precede lv_image_set_src, or a cached picture under the same path could be
    // shown again.
    if(drop_cache) lv_image_cache_drop(path);
    lv_image_set_src(image->image, path);
    // clear_source left the source null, so a non-null one here means that LVGL accepted the path.
    // Otherwise the load-error picture takes its place and the caller gets false.
    if(lv_image_get_src(image->image)) return true;
    lv_image_set_src(image->image, &I_load_error_9x9);
    return false;
}

} // namespace

// At one bit per pixel a row of 9 pixels needs 9 bits, rounded up to a stride of 2 bytes. The data
// size includes the palette: 8 + 9 * 2 = 26 bytes.
extern "C" const lv_image_dsc_t I_load_error_9x9 = {
    .header =
        {
            .magic = LV_IMAGE_HEADER_MAGIC,
            .cf = LV_COLOR_FORMAT_I1,
            .flags = 0,
            .w = 9,
            .h = 9,
            .stride = 2,
            .reserved_2 = 0,
        },
    .data_size = sizeof(load_error_data),
    .data = load_error_data,
    .reserved = nullptr,
};

extern "C" const lv_obj_class_t image_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = image_constructor,
    .destructor_cb = image_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-image",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Image),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

Image* image_alloc(Widget* parent) {
    rova_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&image_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<Image*>(obj);
}

void image_free(Image* image) {
    lv_obj_delete(&check_image(image)->base.base);
}

Widget* image_get_base(Image* image) {
    return &check_image(image)->base;
}

bool image_set_source(Image* image, const char* path) {
    return set_file(image, path, false);
}

bool image_set_source_no_cache(Image* image, const char* path) {
    return set_file(image, path, true);
}

void image_set_source_raw(Image* image, const void* data, size_t size, uint32_t width, uint32_t height,
                          ImageColorFormat format) {
    check_image(image);
    rova_check(data);
    const RawFormat raw = raw_format(format);
    // Rows are packed without padding: 16 by 16 pixels of LA88 give a stride of 32 and need a size
    // of exactly 512.
    const uint32_t stride = width * raw.bytes_per_pixel;
    rova_check(size == size_t(stride) * height);
    clear_source(image);
    // An empty picture still asks for one byte, so that a null result can be read as a failed
    // allocation.
    image->raw_source_buffer = static_cast<uint8_t*>(lv_malloc(size ? size : 1));
    rova_check(image->raw_source_buffer);
    memcpy(image->raw_source_buffer, data, size);
    image->raw_source_dsc = static_cast<lv_image_dsc_t*>(lv_malloc_zeroed(sizeof(lv_image_dsc_t)));
    rova_check(image->raw_source_dsc);
    image->raw_source_dsc->header.magic = LV_IMAGE_HEADER_MAGIC;
    image->raw_source_dsc->header.cf = raw.cf;
    image->raw_source_dsc->header.flags = 0;
    image->raw_source_dsc->header.w = width;
    image->raw_source_dsc->header.h = height;
    image->raw_source_dsc->header.stride = stride;
    image->raw_source_dsc->data_size = uint32_t(size);
    // The descriptor points at the Image's own copy, so the caller may release its data after this
    // call. Copy and descriptor both have to last while the inner image uses them.
    image->raw_source_dsc->data = image->raw_source_buffer;
    lv_image_set_src(image->image, image->raw_source_dsc);
}

void image_set_opacity(Image* image, uint8_t opacity) {
    check_image(image);
    lv_obj_set_style_image_opa(image->image, opacity, LV_PART_MAIN);
}

// On the picture itself: the recolour is not a style its children inherit.
void image_set_recolor(Image* image, Color color) {
    check_image(image);
    lv_obj_set_style_image_recolor(image->image, gui_modules::lv_color_of(color), LV_PART_MAIN);
    // LVGL's recolour opacity is zero by default, so without this line the colour would have no
    // effect.
    lv_obj_set_style_image_recolor_opa(image->image, LV_OPA_COVER, LV_PART_MAIN);
}
