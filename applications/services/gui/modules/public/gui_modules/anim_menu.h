/* AnimMenu: a menu drawn entirely by one ".anim" file. Each option has a
 * looping section "item-N"; moving from option A to B plays the section
 * "transition-A-to-B" once and then loops "item-B". The player is its base,
 * so an AnimMenu* is also an AnimPlayer*.
 *
 * Keys (Short): Up next option, Down previous (staying at the ends), Ok and
 * Start call the callback with the current option. Called with the GUI lock
 * held; the callback runs on the "Gui" thread with the lock held. A NULL
 * menu stops the system. */
#pragma once

#include "gui_modules/anim_player.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AnimMenu AnimMenu;

typedef void (*AnimMenuCallback)(uint32_t index, void* context);

extern const lv_obj_class_t anim_menu_lvgl_class;

AnimMenu* anim_menu_alloc(Widget* parent);
Widget* anim_menu_get_base(AnimMenu* menu);

/* Opens the file (path required) with `options` options (at least 1) and
 * loops "item-0". False, with nothing stored, when the file does not open
 * (the load-error image shows); otherwise whether "item-0" exists. The
 * current option is kept. */
bool anim_menu_set_source(AnimMenu* menu, const char* file_path, size_t options);
void anim_menu_set_callback(AnimMenu* menu, AnimMenuCallback callback, void* context);

#ifdef __cplusplus
}
#endif
