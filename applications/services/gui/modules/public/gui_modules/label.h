/* Label: one text with its own copy, an optional font loaded by path
 * through the font registry, and scrolling of text that does not fit.
 *
 * Called with the GUI lock held. A NULL instance, text, format or font path
 * stops the system. */
#pragma once

#include "gui/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Label Label;

/* LVGL's label long modes, same numbers. */
typedef enum : uint8_t {
    LabelLongContentModeWrap = 0,
    LabelLongContentModeDots = 1,
    LabelLongContentModeScroll = 2,
    LabelLongContentModeScrollCircular = 3,
    LabelLongContentModeClip = 4,
    LabelLongContentModeCount = 5,
} LabelLongContentMode;

extern const lv_obj_class_t label_lvgl_class;

Label* label_alloc(Widget* parent);
void label_free(Label* label);
Widget* label_get_base(Label* label);

/* Copies the text. */
void label_set_text(Label* label, const char* text);
void label_set_text_fmt(Label* label, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
/* Text colour from b, g, r and text opacity from a. */
void label_set_text_color(Label* label, Color color);
/* "#RRGGBB text#" is drawn in that colour. */
void label_set_inline_text_color_formatting(Label* label, bool enable);
void label_set_line_spacing(Label* label, int32_t spacing);
void label_set_long_content_mode(Label* label, LabelLongContentMode mode);
/* Delays of the scroll animation, in ms. */
void label_set_long_content_anim_start_delay(Label* label, uint32_t delay);
void label_set_long_content_anim_repeat_delay(Label* label, uint32_t delay);
/* Pixels per minute; not 0. */
void label_set_long_content_anim_speed(Label* label, uint32_t speed);
/* Releases the font loaded before; a file that does not load gives the
 * registry's default font. */
void label_set_font(Label* label, const char* font_path);

#ifdef __cplusplus
}
#endif
