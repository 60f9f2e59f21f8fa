/* Dialog: a question with an optional icon, a main text, a one-line
 * sub-text and two options. The options form a focus group that does not
 * wrap; option 0 is focused at creation. Short Up focuses the next option,
 * Short Down the previous one, Short Ok or Start calls the callback with the
 * focused option's index. Laid out as a column on the back display and as a
 * row on the front display, as the display's theme sets the dialog's flow.
 *
 * Every operation is called with the GUI lock held; the callback runs on the
 * "Gui" thread with the lock held. A NULL dialog stops the system. */
#pragma once

#include "pixels/color.h"
#include "gui/widget.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Dialog Dialog;

typedef void (*DialogCallback)(uint8_t option_index, void* context);

extern const lv_obj_class_t dialog_lvgl_class;
extern const lv_obj_class_t dialog_option_lvgl_class;
extern const lv_obj_class_t dialog_cursor_lvgl_class;
extern const lv_obj_class_t dialog_text_lvgl_class;
extern const lv_obj_class_t dialog_text_sub_lvgl_class;

/* A NULL parent stops the system. */
Dialog* dialog_alloc(Widget* parent);
void dialog_free(Dialog* dialog);
Widget* dialog_get_base(Dialog* dialog);

void dialog_set_text(Dialog* dialog, const char* text);
/* Sets and shows the sub-text; NULL hides it. */
void dialog_set_text_sub(Dialog* dialog, const char* text);
void dialog_set_options(Dialog* dialog, const char* text_0, const char* text_1);
/* Text colour (b, g, r; alpha unused) of each option's arrow and label
 * while that option is focused. */
void dialog_set_option_colors(Dialog* dialog, Color color_0, Color color_1);
/* Focuses option 0 or 1; above 1 stops the system. */
void dialog_select_option(Dialog* dialog, uint8_t index);
void dialog_set_callback(Dialog* dialog, DialogCallback callback, void* context);
/* Sets and shows the icon's image source; NULL hides it. */
void dialog_set_icon(Dialog* dialog, const char* icon_source);

#ifdef __cplusplus
}
#endif
