// Menu: icon rows with a label and an optional sub-label and arrow.
#include "gui_modules/menu.h"

#include <string.h>

#include <initializer_list>
#include <string_view>

#include "gui_modules/anim_player.h"
#include "lvgl_addons/lvgl_addons.h"
#include "module_parts_internal.h"
#include "rova/rova.h"

// Builds a list of selectable rows on top of MenuBase, which brings the group, the scrolling and
// the input handling. menu_add_item makes a row with all its parts, fills them and puts the row
// into the group. From then on a focus change arrives at menu_item_event, which hands the state to
// the parts and starts or pauses the icon animation. The rows are children of the list, so
// menu_free takes them along.
struct Menu {
    MenuBase base;
};

// One row. The still and the animated icon both exist in each row, and set_icon hides the one not
// in use, so other code can reach both without null checks. MenuBaseItem has to stay first and
// start with the LVGL object, because event handlers cast the object to the row.
struct MenuItem {
    MenuBaseItem base;
    lv_obj_t* icon;
    AnimPlayer* icon_animated;
    lv_obj_t* label;
    lv_obj_t* sub_label;
    lv_obj_t* arrow;
};

namespace {

constexpr std::string_view anim_suffix = ".anim";

Menu* check_menu(const Menu* menu) {
    rova_check(menu);
    return const_cast<Menu*>(menu);
}

using gui_modules::make;

lv_obj_t* list_of(Menu* menu) {
    return &menu->base.base.base;
}

lv_obj_t* animated_obj(MenuItem* item) {
    return &anim_player_get_base(item->icon_animated)->base;
}

bool is_animation(std::string_view source) {
    // The length is tested first, since a name shorter than the suffix would make the subtraction
    // wrap around. For "a.anim", 6 characters long, the comparison starts at position 1 and
    // matches.
    return source.size() >= anim_suffix.size() && source.substr(source.size() - anim_suffix.size()) == anim_suffix;
}

// The themes mark the focused row's parts; the label follows the row itself.
void set_parts_focused(MenuItem* item, bool focused) {
    // LVGL does not hand a parent's state down to its children by default, so each part is marked
    // by hand, the hidden icon included.
    for(lv_obj_t* part : {item->icon, animated_obj(item), item->sub_label, item->arrow}) {
        lv_obj_set_state(part, LV_STATE_FOCUSED, focused);
    }
}

void menu_item_event(const lv_obj_class_t* cls, lv_event_t* e) {
    bool focused = false;
    if(!menu_base_row_focus_changed(cls, e, &focused)) return;
    auto* item = reinterpret_cast<MenuItem*>(lv_event_get_current_target_obj(e));
    set_parts_focused(item, focused);
    if(focused) {
        anim_player_start(item->icon_animated);
    } else {
        anim_player_pause(item->icon_animated);
    }
}

// A new icon starts playing on its own; one whose row is not focused stops
// on its first frame, so that it shows something without running.
void icon_frame(AnimPlayer* player, const AnimFileFrameInfo*, void* context) {
    auto* item = static_cast<MenuItem*>(context);
    // The focus is asked for at each call, so a row that gains it before the first frame arrives
    // keeps playing.
    if(!lv_obj_has_state(&item->base.obj, LV_STATE_FOCUSED)) anim_player_pause(player);
}

void menu_item_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    menu_base_init_row(obj);
    // Parts of different heights, such as a tall icon and a line of text, share one centre line.
    lv_obj_set_style_flex_cross_place(obj, LV_FLEX_ALIGN_CENTER, LV_PART_MAIN);
}

// Only the input callback is set here; the function that draws the thumb is in MenuBase's class
// data.
const WidgetClassData menu_class_data = {
    .input_callback = menu_base_choose_input,
    .style_callbacks = {nullptr, nullptr},
    .draw_scrollbar_thumb = nullptr,
};

void set_icon(MenuItem* item, const char* source) {
    if(is_animation(source)) {
        lv_obj_add_flag(item->icon, LV_OBJ_FLAG_HIDDEN);
        // The callback goes in before the source, so that the first frame of the new animation
        // already reaches icon_frame.
        anim_player_set_frame_callback(item->icon_animated, icon_frame, item);
        anim_player_set_source(item->icon_animated, source);
        lv_obj_remove_flag(animated_obj(item), LV_OBJ_FLAG_HIDDEN);
        return;
    }
    lv_obj_add_flag(animated_obj(item), LV_OBJ_FLAG_HIDDEN);
    // Through NULL, so that the file is read again rather than kept.
    lv_image_set_src(item->icon, nullptr);
    lv_image_set_src(item->icon, source);
    lv_obj_remove_flag(item->icon, LV_OBJ_FLAG_HIDDEN);
}

} // namespace

extern "C" const lv_obj_class_t menu_lvgl_class = {
    .base_class = &menu_base_lvgl_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = const_cast<WidgetClassData*>(&menu_class_data),
    .name = "widget-menu",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Menu),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" const lv_obj_class_t menu_item_lvgl_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = menu_item_constructor,
    .destructor_cb = nullptr,
    .event_cb = menu_item_event,
    .user_data = nullptr,
    .name = "menu-item",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(MenuItem),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// Adds no behaviour to the LVGL image. Its own class lets the themes tell a menu icon from other
// images, as the animated icon's class does for players.
extern "C" const lv_obj_class_t menu_icon_lvgl_class = {
    .base_class = &lv_image_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "menu-icon",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = 0, // the image's own
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" const lv_obj_class_t menu_icon_animated_lvgl_class = {
    .base_class = &anim_player_lvgl_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "menu-icon-animated",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = 0, // the player's own
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" const lv_obj_class_t menu_sublabel_lvgl_class = gui_modules::label_subclass("menu-sublabel");

extern "C" const lv_obj_class_t menu_arrow_lvgl_class = gui_modules::label_subclass("menu-arrow");

Menu* menu_alloc(Widget* parent) {
    rova_check(parent);
    return reinterpret_cast<Menu*>(make(&menu_lvgl_class, &parent->base));
}

void menu_free(Menu* menu) {
    lv_obj_delete(list_of(check_menu(menu)));
}

Widget* menu_get_base(Menu* menu) {
    return &check_menu(menu)->base.base;
}

void menu_add_item(Menu* menu, const char* label, const char* sub_label, const char* icon_source, uint32_t index,
                   MenuItemCallback callback, void* context) {
    check_menu(menu);
    rova_check(label);
    rova_check(icon_source);
    auto* item = reinterpret_cast<MenuItem*>(make(&menu_item_lvgl_class, list_of(menu)));
    lv_obj_t* obj = &item->base.obj;
    item->icon = make(&menu_icon_lvgl_class, obj);
    item->icon_animated = reinterpret_cast<AnimPlayer*>(make(&menu_icon_animated_lvgl_class, obj));
    lv_obj_add_flag(animated_obj(item), LV_OBJ_FLAG_HIDDEN);
    item->label = lv_label_create(obj);
    // The label takes the width that the other parts leave over, which pushes sub-label and arrow
    // to the far end of the row.
    lv_obj_set_flex_grow(item->label, 1);
    item->sub_label = make(&menu_sublabel_lvgl_class, obj);
    lv_label_set_long_mode(item->sub_label, LV_LABEL_LONG_CLIP);
    // The empty text replaces any default of LVGL's, so a row without a sub-label shows nothing
    // here.
    lv_label_set_text(item->sub_label, "");
    item->arrow = make(&menu_arrow_lvgl_class, obj);
    lv_label_set_text(item->arrow, "");

    // This index is handed back to the callback as it is. It has no effect on where the row stands
    // in the list.
    item->base.index = index;
    item->base.callback = callback;
    item->base.context = context;
    set_icon(item, icon_source);
    lv_label_set_text(item->label, label);
    // Has to follow the making of the parts and the icon: LVGL focuses the first object added to
    // an empty group at once, so menu_item_event can run inside this call and uses them.
    lv_group_add_obj(menu->base.group, obj);
    // Null gives neither sub-label nor arrow, an empty string gives the arrow alone, and other
    // text gives both.
    if(sub_label) {
        if(sub_label[0] != '\0') lv_label_set_text(item->sub_label, sub_label);
        lv_label_set_text(item->arrow, ">");
    }
}

// Returns the focused row's place in the group, not the index passed to menu_add_item. A result
// equal to the number of rows means that none is focused: 3 for three rows, 0 for an empty menu.
uint32_t menu_get_selected_item_index(const Menu* menu) {
    lv_group_t* group = check_menu(menu)->base.group;
    const uint32_t count = lv_group_get_obj_count(group);
    lv_obj_t* focused = lv_group_get_focused(group);
    for(uint32_t i = 0; i < count; i++) {
        if(lv_group_get_obj_by_index(group, i) == focused) return i;
    }
    return count;
}

void menu_set_selected_item_index(Menu* menu, uint32_t index) {
    lv_group_t* group = check_menu(menu)->base.group;
    // The index is a place in the group, from 0. An empty menu has no valid one, so rows have to
    // be added first.
    rova_check(index < lv_group_get_obj_count(group));
    lv_obj_t* item = lv_group_get_obj_by_index(group, index);
    lv_group_focus_obj(item);
    // A snapping list is scrolled by the focus itself.
    lv_obj_t* list = list_of(menu);
    if(lv_obj_get_scroll_snap_y(list) != LV_SCROLL_SNAP_NONE) return;
    // Rows added since the last layout have no final position yet, and lv_obj_get_y below would
    // return an outdated one.
    lv_obj_update_layout(list);
    lv_obj_scroll_to_y(list, lv_obj_get_y(item), LV_ANIM_OFF);
}

namespace {

// The themes style objects of these classes; registered before main, as
// soon as this file is linked, so none is ever made unstyled.
constexpr LvThemeClassRow theme_classes[] = {
    {LvThemeClassMenu, &menu_lvgl_class},
    {LvThemeClassMenuItem, &menu_item_lvgl_class},
    {LvThemeClassMenuIcon, &menu_icon_lvgl_class},
    {LvThemeClassMenuIconAnimated, &menu_icon_animated_lvgl_class},
    {LvThemeClassMenuSublabel, &menu_sublabel_lvgl_class},
    {LvThemeClassMenuArrow, &menu_arrow_lvgl_class},
};
// A part class added to the menu needs its own row in the table above for the themes to style it.
[[maybe_unused]] const bool theme_classes_registered =
    lv_theme_register_classes(theme_classes, std::size(theme_classes));

} // namespace
