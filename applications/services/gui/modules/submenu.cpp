// Submenu: text rows whose focused one scrolls circularly.
#include "gui_modules/submenu.h"

#include <iterator>

#include "lvgl_addons/lvgl_addons.h"
#include "module_parts_internal.h"
#include "rova/rova.h"

namespace {

// Builds a list of focusable text rows on top of MenuBase, each with a cursor mark, a primary text
// and an optional auxiliary one. Adding an item creates its objects, stores the callback data and
// joins the row to the menu's group. From then on focus changes drive the row's event handler,
// which updates the cursor and scrolls the primary text only while the row is focused. The rows
// share one animation template, which lives in the Submenu.
constexpr uint32_t scroll_start_delay_ms = 1000;
constexpr uint32_t scroll_repeat_delay_ms = 2500;
constexpr uint32_t scroll_speed = 1000;

} // namespace

struct Submenu {
    MenuBase base;
    // Row labels hold a pointer to this through their style, so it must outlive them; as children
    // of the submenu they are deleted first.
    lv_anim_t item_anim_template;
};

// The base must stay first, because the event handler casts the row's LVGL object to this type.
struct SubmenuItem {
    MenuBaseItem base;
    lv_obj_t* cursor;
    lv_obj_t* primary_label;
    lv_obj_t* auxiliary_label;
    bool awaits_lazy_setup;
};

namespace {

Submenu* check_submenu(Submenu* submenu) {
    rova_check(submenu);
    return submenu;
}

using gui_modules::make;

void submenu_item_event(const lv_obj_class_t* cls, lv_event_t* e) {
    bool focused = false;
    // The flag means something only when this returns true; other events end here.
    if(!menu_base_row_focus_changed(cls, e, &focused)) return;
    auto* item = reinterpret_cast<SubmenuItem*>(lv_event_get_current_target_obj(e));
    // Only the row is in the group, and LVGL does not pass its state on to children, so the
    // cursor's state is set by hand.
    lv_obj_set_state(item->cursor, LV_STATE_FOCUSED, focused);
    if(!focused) {
        // Leaving scroll mode also ends the running animation and puts the text back at its start.
        lv_label_set_long_mode(item->primary_label, LV_LABEL_LONG_CLIP);
        return;
    }
    // Measured once the item is laid out and has its font.
    if(item->awaits_lazy_setup) {
        // Done once per row, at its first focus, and before the mode change below so that the
        // first scroll already has this speed.
        lv_label_ext_set_anim_speed(item->primary_label, scroll_speed);
        item->awaits_lazy_setup = false;
    }
    lv_label_set_long_mode(item->primary_label, LV_LABEL_LONG_SCROLL_CIRCULAR);
}

void submenu_item_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    menu_base_init_row(obj);
}

const WidgetClassData submenu_class_data = {
    .input_callback = menu_base_choose_input,
    .style_callbacks = {nullptr, nullptr},
    .draw_scrollbar_thumb = nullptr,
};

// Sets the rhythm of a long text: after focus it rests 1000 ms, scrolls one round, rests 2500 ms
// and scrolls again, without end.
void submenu_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* submenu = reinterpret_cast<Submenu*>(obj);
    lv_anim_t* anim = &submenu->item_anim_template;
    lv_anim_init(anim);
    lv_anim_set_delay(anim, scroll_start_delay_ms);
    lv_anim_set_repeat_delay(anim, scroll_repeat_delay_ms);
    lv_anim_set_repeat_count(anim, LV_ANIM_REPEAT_INFINITE);
}

} // namespace

extern "C" const lv_obj_class_t submenu_lvgl_class = {
    .base_class = &menu_base_lvgl_class,
    .constructor_cb = submenu_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = const_cast<WidgetClassData*>(&submenu_class_data),
    .name = "widget-submenu",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Submenu),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" const lv_obj_class_t submenu_item_lvgl_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = submenu_item_constructor,
    .destructor_cb = nullptr,
    .event_cb = submenu_item_event,
    .user_data = nullptr,
    .name = "submenu-item",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(SubmenuItem),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// A class of its own lets a theme style the cursor apart from other labels.
extern "C" const lv_obj_class_t submenu_cursor_lvgl_class = gui_modules::label_subclass("submenu-cursor");

Submenu* submenu_alloc(Widget* parent) {
    rova_check(parent);
    return reinterpret_cast<Submenu*>(make(&submenu_lvgl_class, &parent->base));
}

// Deletes the rows along with the list, so item pointers die here too.
void submenu_free(Submenu* submenu) {
    lv_obj_delete(&check_submenu(submenu)->base.base.base);
}

Widget* submenu_get_base(Submenu* submenu) {
    return &check_submenu(submenu)->base.base;
}

// The primary text is required, the auxiliary one may be null. The index is the caller's own
// number, and duplicates are accepted.
void submenu_add_item(Submenu* submenu, const char* primary_text, const char* auxiliary_text, uint32_t index,
                      SubmenuItemCallback callback, void* context) {
    check_submenu(submenu);
    rova_check(primary_text);
    auto* item = reinterpret_cast<SubmenuItem*>(make(&submenu_item_lvgl_class, &submenu->base.base.base));
    lv_obj_t* obj = &item->base.obj;
    item->cursor = make(&submenu_cursor_lvgl_class, obj);
    lv_label_set_text(item->cursor, "▶");
    item->primary_label = lv_label_create(obj);
    lv_label_set_long_mode(item->primary_label, LV_LABEL_LONG_CLIP);
    // Takes the width the other two labels leave: with 120 pixels of content, a cursor of 8 and an
    // auxiliary text of 30, it gets 82 before gaps.
    lv_obj_set_flex_grow(item->primary_label, 1);
    lv_obj_set_style_anim(item->primary_label, &submenu->item_anim_template, LV_PART_MAIN);
    // In the row after the growing primary text, which ends short of it
    // (clipped, or scrolling while focused) instead of running into it.
    item->auxiliary_label = lv_label_create(obj);

    item->base.index = index;
    item->base.callback = callback;
    item->base.context = context;
    item->awaits_lazy_setup = true;
    lv_label_set_text(item->primary_label, primary_text);
    lv_label_set_text(item->auxiliary_label, auxiliary_text ? auxiliary_text : "");
    lv_obj_update_flag(item->auxiliary_label, LV_OBJ_FLAG_HIDDEN, auxiliary_text == nullptr);
    // Must come last: LVGL focuses the first object added to an empty group at once, so the focus
    // handler may run inside this call and needs the labels and the setup flag in place.
    lv_group_add_obj(submenu->base.group, obj);
}

// Matches the stored index, not the position: with rows added as 7 and 3, asking for 3 focuses the
// second. The first match wins, and without one the focus stays where it was.
void submenu_set_selected_item_index(Submenu* submenu, uint32_t index) {
    check_submenu(submenu);
    lv_obj_t* list = &submenu->base.base.base;
    const uint32_t count = lv_obj_get_child_count(list);
    for(uint32_t i = 0; i < count; i++) {
        lv_obj_t* child = lv_obj_get_child(list, int32_t(i));
        // The type is checked before the cast, since reading another kind of child as a
        // SubmenuItem would read the wrong memory.
        if(!lv_obj_check_type(child, &submenu_item_lvgl_class)) continue;
        if(reinterpret_cast<SubmenuItem*>(child)->base.index != index) continue;
        lv_group_focus_obj(child);
        // Jumps without animation, so the row is in view right away.
        lv_obj_scroll_to_view(child, LV_ANIM_OFF);
        return;
    }
}

namespace {

// The themes style objects of these classes; registered before main, as
// soon as this file is linked, so none is ever made unstyled.
constexpr LvThemeClassRow theme_classes[] = {
    {LvThemeClassSubmenu, &submenu_lvgl_class},
    {LvThemeClassSubmenuItem, &submenu_item_lvgl_class},
    {LvThemeClassSubmenuCursor, &submenu_cursor_lvgl_class},
};
// The variable exists for its initializer, which makes the registration call; its value is not
// read.
[[maybe_unused]] const bool theme_classes_registered =
    lv_theme_register_classes(theme_classes, std::size(theme_classes));

} // namespace
