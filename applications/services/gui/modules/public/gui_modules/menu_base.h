/* MenuBase: the shared base of the vertical list modules (Menu, Submenu,
 * VarItemList): a flex column whose rows are focused through a focus group
 * that does not wrap. Every scroll is instant, and a snapping list draws
 * its scrollbar thumb by the focused row.
 *
 * Not created on its own; the list modules derive from it. Called with the
 * GUI lock held. */
#pragma once

#include "gui/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    Widget base;
    lv_group_t* group;
} MenuBase;

typedef void (*MenuBaseItemCallback)(uint32_t index, void* context);

/* The head of a row that is chosen with Ok or Start: the row's object and
 * what choosing it calls back with. */
typedef struct {
    lv_obj_t obj;
    uint32_t index;
    MenuBaseItemCallback callback;
    void* context;
} MenuBaseItem;

extern const lv_obj_class_t menu_base_lvgl_class;

/* For the rows' constructors: a flex row that does not scroll itself and
 * is scrolled into view when focused. */
void menu_base_init_row(lv_obj_t* row);
/* For the rows' event callbacks: runs the base class's handling; true when
 * the event is the row gaining or losing the focus, with focused saying
 * which. A row that is being deleted leaves the focus group after its
 * children are gone, so that event is not reported. */
bool menu_base_row_focus_changed(const lv_obj_class_t* cls, lv_event_t* e, bool* focused);

/* For the list modules: Short Up focuses the next row and Short Down the
 * previous one (staying at the ends); true when the event was one of the
 * two. */
bool menu_base_move_focus(MenuBase* menu, const InputEvent* event);
/* An input callback for lists whose rows all start with a MenuBaseItem:
 * moves the focus as menu_base_move_focus does, and Short Ok or Start
 * calls the focused row's callback (when it has one) and is consumed. */
bool menu_base_choose_input(Widget* widget, const InputEvent* event);
/* The focused row, or NULL. */
lv_obj_t* menu_base_get_focused(const MenuBase* menu);

#ifdef __cplusplus
}
#endif
