/* Image: an image file or raw pixels handed over in memory.
 *
 * Called with the GUI lock held; a NULL instance stops the system. */
#pragma once

#include "gui/widget.h"
#include "pixels/color.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Image Image;

typedef enum : uint8_t {
    ImageColorFormatL8 = 0,
    ImageColorFormatLA88 = 1,
    ImageColorFormatBGR888 = 2,
    ImageColorFormatBGRA8888 = 3,
    ImageColorFormatsCount = 4,
} ImageColorFormat;

extern const lv_obj_class_t image_lvgl_class;

/* Shown in place of an image or animation that cannot be loaded: 9 x 9,
 * one-bit indexed, a magenta square with a cross on transparency. */
extern const lv_image_dsc_t I_load_error_9x9;

Image* image_alloc(Widget* parent);
void image_free(Image* image);
Widget* image_get_base(Image* image);

/* Shows the image file (path required); false, showing the load-error
 * image, when it cannot be decoded. */
bool image_set_source(Image* image, const char* path);
/* As image_set_source, dropping any cached copy of the file first. */
bool image_set_source_no_cache(Image* image, const char* path);
/* Shows a copy of width x height pixels of the format; the size must be
 * width x height x bytes per pixel. */
void image_set_source_raw(Image* image, const void* data, size_t size, uint32_t width, uint32_t height,
                          ImageColorFormat format);
void image_set_opacity(Image* image, uint8_t opacity);
/* Draws every pixel of the picture in `color`, its own transparency kept:
 * a light picture made dark on a light card. */
void image_set_recolor(Image* image, Color color);

#ifdef __cplusplus
}
#endif
