// For the widget modules' own sources: how they build the LVGL parts their
// widgets are made of.
#pragma once

#include "pixels/color.h"
#include "lvgl.h"

namespace gui_modules {

// Creating an object only allocates it; the class chain's constructors run
// on its initialisation.
inline lv_obj_t* make(const lv_obj_class_t* cls, lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(cls, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// Color keeps its channels in the display buffers' order, blue first.
inline lv_color_t lv_color_of(Color color) {
    return lv_color_make(color.r, color.g, color.b);
}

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
