/* VarItemList: a list of rows whose value is edited in place: numbers
 * (spinbox), durations in minutes (timebox), choices (selector) and on/off
 * switches.
 *
 * Keys (Short): browsing, Up next row, Down previous, Ok and Start edit the
 * focused row; editing, Up and Down step the value (calling the change
 * callback on every step), Ok and Start leave editing, Back leaves it and
 * calls the change callback once more. Back while browsing passes on.
 *
 * Called with the GUI lock held; the callbacks run on the "Gui" thread with
 * the lock held. Misuse stops the system. */
#pragma once

#include "gui_modules/menu_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VarItemList VarItemList;
typedef struct VarItem VarItem;

typedef enum : uint8_t {
    VarItemTypeSpinbox = 0,
    VarItemTypeTimebox = 1,
    VarItemTypeSelector = 2,
    VarItemTypeSwitch = 3,
    VarItemTypeMax = 4,
} VarItemType;

/* The value at min (max) is shown as "∞". */
#define VarItemFlagMinIsInf 1u
#define VarItemFlagMaxIsInf 2u

typedef void (*VarItemChangeCallback)(VarItem* item, void* context);

extern const lv_obj_class_t var_item_list_lvgl_class;
extern const lv_obj_class_t var_item_lvgl_class;
extern const lv_obj_class_t var_item_editor_lvgl_class;
extern const lv_obj_class_t var_item_cursor_lvgl_class;
extern const lv_obj_class_t var_item_arrow_lvgl_class;

VarItemList* var_item_list_alloc(Widget* parent);
void var_item_list_free(VarItemList* list);
Widget* var_item_list_get_base(VarItemList* list);

/* max - min must be a multiple of step (step 0 only when min equals max).
 * The value starts at min. Texts are copied; suffix may be NULL. */
VarItem* var_item_list_add_spinbox(VarItemList* list, const char* label, const char* suffix, int32_t min, int32_t max,
                                   int32_t step, VarItemChangeCallback callback, void* context);
/* Values in minutes, shown "45 m", "2 h" or "1:35". */
VarItem* var_item_list_add_timebox(VarItemList* list, const char* label, int32_t min_mn, int32_t max_mn,
                                   int32_t step_mn, VarItemChangeCallback callback, void* context);
/* Values 0 .. choice_count - 1; at least one choice. */
VarItem* var_item_list_add_selector(VarItemList* list, const char* label, const char* suffix, const char** choice_text,
                                    uint32_t choice_count, VarItemChangeCallback callback, void* context);
/* Values 0 ("Off") and 1 ("On"). */
VarItem* var_item_list_add_switch(VarItemList* list, const char* label, VarItemChangeCallback callback, void* context);

int32_t var_item_get_value(const VarItem* item);
/* Clamped to the row's range; calls no callback. */
void var_item_set_value(VarItem* item, int32_t value);
void var_item_set_flags(VarItem* item, uint32_t flags);
void var_item_focus(VarItem* item);
/* A hidden row takes no room and the focus passes over it. */
void var_item_set_visible(VarItem* item, bool visible);

/* Leaves any edit mode without callback, then edits this row. */
void var_item_list_enter_edit_mode(VarItemList* list, VarItem* item);
/* False when no row was edited; otherwise leaves edit mode and, with
 * apply_changes, calls the row's change callback. */
bool var_item_list_exit_edit_mode(VarItemList* list, bool apply_changes);

#ifdef __cplusplus
}
#endif
