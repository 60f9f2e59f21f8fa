/* StatusView: an icon or animation with a primary and an auxiliary text,
 * in a row on the front display and in a column on the back display, each
 * display with its own fonts.
 *
 * Every operation is called with the GUI lock held; an animated icon
 * advances on the "Gui" thread. A NULL view stops the system. */
#pragma once

#include "gui/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StatusView StatusView;

extern const lv_obj_class_t status_view_lvgl_class;

/* A NULL parent stops the system. */
StatusView* status_view_alloc(Widget* parent);
void status_view_free(StatusView* view);
Widget* status_view_get_base(StatusView* view);

/* An LVGL image source, or with is_animated the path of an ".anim" file
 * played in a loop; NULL hides the icon. */
void status_view_set_icon(StatusView* view, const void* source, bool is_animated);
/* Set and show the text; NULL empties and hides it. */
void status_view_set_primary_text(StatusView* view, const char* text);
void status_view_set_auxiliary_text(StatusView* view, const char* text);

#ifdef __cplusplus
}
#endif
