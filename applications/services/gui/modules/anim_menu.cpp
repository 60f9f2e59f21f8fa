// AnimMenu: option keys move through the sections of the player's file.
#include "gui_modules/anim_menu.h"
#include "gui_modules/widget_authoring.h"

#include <stdio.h>

#include <array>

#include "rova/rova.h"

// Plays one animation file as a menu, on top of the AnimPlayer it embeds. A key press arrives
// through the class's input callback, changes the index within the option count, and the change is
// shown by playing sections named after the old and new index. The count comes from the caller
// along with the file, so both must agree on the section names.
struct AnimMenu {
    // Must stay first: the same pointer is cast between menu, player, widget and LVGL object.
    AnimPlayer player;
    AnimMenuCallback callback;
    void* context;
    size_t option_count;
    size_t current_idx; // 0 at creation, never reset here
};

namespace {

// The fixed text of a transition name takes 15 characters and the terminator one, which leaves 20
// digits for the two indexes.
constexpr size_t section_name_size = 36;

AnimMenu* check_menu(AnimMenu* menu) {
    rova_check(menu);
    return menu;
}

AnimPlayer* player_of(AnimMenu* menu) {
    return &menu->player;
}

// Without the transition the picture stays on the previous option.
void play_move(AnimMenu* menu, size_t previous, size_t current) {
    std::array<char, section_name_size> name;
    snprintf(name.data(), name.size(), "transition-%zu-to-%zu", previous, current);
    // Going from 1 to 2 asks for "transition-1-to-2" and then for "item-2", which is to loop once
    // the transition has finished.
    if(!anim_player_set_section(player_of(menu), AnimFilePlayFlagNone, name.data())) return;
    snprintf(name.data(), name.size(), "item-%zu", current);
    anim_player_set_section(player_of(menu), AnimFilePlayFlagFinishCurrent | AnimFilePlayFlagLoop, name.data());
}

bool anim_menu_input(Widget* widget, const InputEvent* event) {
    // Returning false leaves the event to the other widgets and to the lower layers.
    if(event->type != InputTypeShort) return false;
    auto* menu = reinterpret_cast<AnimMenu*>(widget);
    const size_t previous = menu->current_idx;
    switch(event->key) {
    case InputKeyUp:
        // Below the count rather than short of it, so that a menu without
        // a file (no options yet) never counts up.
        if(previous + 1 < menu->option_count) menu->current_idx = previous + 1;
        break;
    case InputKeyDown:
        // At either end the index stays put, yet the key still counts as consumed.
        if(previous > 0) menu->current_idx = previous - 1;
        break;
    case InputKeyOk:
    case InputKeyStart:
        if(menu->callback) menu->callback(uint32_t(menu->current_idx), menu->context);
        break;
    default:
        return false;
    }
    // A press at the end of the list must not restart anything.
    if(menu->current_idx != previous) play_move(menu, previous, menu->current_idx);
    return true;
}

const WidgetClassData anim_menu_class_data = {
    .input_callback = anim_menu_input,
    .style_callbacks = {nullptr, nullptr},
    .draw_scrollbar_thumb = nullptr,
};

} // namespace

extern "C" const lv_obj_class_t anim_menu_lvgl_class = {
    .base_class = &anim_player_lvgl_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = const_cast<WidgetClassData*>(&anim_menu_class_data),
    .name = "widget-anim-menu",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(AnimMenu),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

AnimMenu* anim_menu_alloc(Widget* parent) {
    rova_check(parent);
    // No size-changed handler as anim_player_alloc adds: the menu keeps the
    // size of its file.
    lv_obj_t* obj = lv_obj_class_create_obj(&anim_menu_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<AnimMenu*>(obj);
}

Widget* anim_menu_get_base(AnimMenu* menu) {
    return anim_player_get_base(player_of(check_menu(menu)));
}

bool anim_menu_set_source(AnimMenu* menu, const char* file_path, size_t options) {
    check_menu(menu);
    rova_check(file_path);
    rova_check(options > 0);
    // The count is stored once the file is open, so a failed load leaves the previous count. False
    // can also mean that the file opened but its "item-0" section could not be set.
    if(!anim_player_set_source(player_of(menu), file_path)) return false;
    menu->option_count = options;
    return anim_player_set_section(player_of(menu), AnimFilePlayFlagLoop, "item-0");
}

void anim_menu_set_callback(AnimMenu* menu, AnimMenuCallback callback, void* context) {
    check_menu(menu);
    menu->callback = callback;
    menu->context = context;
}
