/* MenuBase: the shared base of the vertical list modules (Menu, Submenu,
 * VarItemList): a flex column whose rows are focused through a focus group
 * that does not wrap. Every scroll is instant, and a snapping list draws
 * its scrollbar thumb by the focused row.
 *
 * Not created on its own; the list modules derive from it. Called with the
 * GUI lock held. */
#pragma once

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    Widget base;
    lv_group_t* group;
} MenuBase;

extern const lv_obj_class_t menu_base_lvgl_class;

/* For the list modules: Short Up focuses the next row and Short Down the
 * previous one (staying at the ends); true when the event was one of the
 * two. */
bool menu_base_move_focus(MenuBase* menu, const InputEvent* event);
/* The focused row, or NULL. */
lv_obj_t* menu_base_get_focused(const MenuBase* menu);

#ifdef __cplusplus
}
#endif
