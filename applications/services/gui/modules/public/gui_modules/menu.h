/* Menu: a vertical list of items, each an icon (a still image, or an
 * ".anim" file that plays only while its item is focused), a label and an
 * optional sub-label with an arrow.
 *
 * Keys (Short): Up next item, Down previous, Ok and Start call the focused
 * item's callback. Called with the GUI lock held; the callbacks run on the
 * "Gui" thread with the lock held. A NULL menu stops the system. */
#pragma once

#include "gui_modules/menu_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Menu Menu;

typedef void (*MenuItemCallback)(uint32_t index, void* context);

extern const lv_obj_class_t menu_lvgl_class;
extern const lv_obj_class_t menu_item_lvgl_class;
extern const lv_obj_class_t menu_icon_lvgl_class;
extern const lv_obj_class_t menu_icon_animated_lvgl_class;
extern const lv_obj_class_t menu_sublabel_lvgl_class;
extern const lv_obj_class_t menu_arrow_lvgl_class;

Menu* menu_alloc(Widget* parent);
void menu_free(Menu* menu);
Widget* menu_get_base(Menu* menu);

/* label and icon_source required; a source ending in ".anim" is played as
 * an animation, any other is shown as an image. sub_label NULL: neither
 * sub-label nor arrow; "": the arrow alone. `index` is the caller's number,
 * given back to the callback (which may be NULL). The first item added is
 * focused. */
void menu_add_item(Menu* menu, const char* label, const char* sub_label, const char* icon_source, uint32_t index,
                   MenuItemCallback callback, void* context);
/* The position (0-based, in adding order) of the focused item; the item
 * count when none is. */
uint32_t menu_get_selected_item_index(const Menu* menu);
/* Focuses the item at this position and scrolls it into view at once; a
 * position not below the item count stops the system. */
void menu_set_selected_item_index(Menu* menu, uint32_t index);

#ifdef __cplusplus
}
#endif
