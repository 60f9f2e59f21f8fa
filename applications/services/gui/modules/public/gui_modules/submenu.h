/* Submenu: a vertical list of text items with a cursor and an optional
 * right-aligned auxiliary text. The focused item's text scrolls when it
 * does not fit.
 *
 * Keys (Short): Up next item, Down previous, Ok and Start call the focused
 * item's callback. Called with the GUI lock held; the callbacks run on the
 * "Gui" thread with the lock held. */
#pragma once

#include "gui_modules/menu_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Submenu Submenu;

typedef void (*SubmenuItemCallback)(uint32_t index, void* context);

extern const lv_obj_class_t submenu_lvgl_class;
extern const lv_obj_class_t submenu_item_lvgl_class;
extern const lv_obj_class_t submenu_cursor_lvgl_class;

Submenu* submenu_alloc(Widget* parent);
void submenu_free(Submenu* submenu);
Widget* submenu_get_base(Submenu* submenu);

/* primary_text required; auxiliary_text NULL: none. Texts are copied.
 * `index` is the caller's number, given back to the callback (may be NULL). */
void submenu_add_item(Submenu* submenu, const char* primary_text, const char* auxiliary_text, uint32_t index,
                      SubmenuItemCallback callback, void* context);
/* Focuses the first item added with this `index` and scrolls it into view;
 * nothing when no item has it. */
void submenu_set_selected_item_index(Submenu* submenu, uint32_t index);

#ifdef __cplusplus
}
#endif
