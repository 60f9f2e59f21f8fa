// For the widget modules' own sources: how they build the LVGL parts their
// widgets are made of. What widgets outside the modules need of this is in
// gui_modules/widget_authoring.h.
#pragma once

#include "gui_modules/widget_authoring.h"

#include "lvgl/lvgl.h"

namespace gui_modules {

// A plain label under a class name of its own, so that a theme can style
// that part by its class.
constexpr lv_obj_class_t label_subclass(const char* name) {
    return {
        .base_class = &lv_label_class,
        .constructor_cb = nullptr,
        .destructor_cb = nullptr,
        .event_cb = nullptr,
        .user_data = nullptr,
        .name = name,
        .width_def = LV_SIZE_CONTENT,
        .height_def = LV_SIZE_CONTENT,
        .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
        .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
        .instance_size = sizeof(lv_label_t),
        .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    };
}

} // namespace gui_modules
