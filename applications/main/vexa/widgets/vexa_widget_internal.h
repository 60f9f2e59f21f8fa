// For the timer app's widget sources: their LVGL classes, the animations
// they run and the fonts they hold.
#pragma once

#include "font_registry/font_registry.h"
#include "gui_modules/widget_authoring.h"
#include "rova/rova.h"
#include "gui/widget.h"

#include "lvgl/lvgl.h"

#include <array>

namespace vexa_widgets {

using gui_modules::make;

using Constructor = void (*)(const lv_obj_class_t*, lv_obj_t*);

// A class derived from `base` (the widget base unless said).
constexpr lv_obj_class_t widget_class(const char* name, Constructor constructor, Constructor destructor,
                                      uint32_t instance_size, int32_t width, int32_t height,
                                      const WidgetClassData* data = nullptr,
                                      const lv_obj_class_t* base = &widget_lvgl_class) {
    return {
        .base_class = base,
        .constructor_cb = constructor,
        .destructor_cb = destructor,
        .event_cb = nullptr,
        .user_data = const_cast<WidgetClassData*>(data),
        .name = name,
        .width_def = width,
        .height_def = height,
        .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
        .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
        .instance_size = instance_size,
        .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    };
}

// Cubic-Bezier control points in 1/1024, x1 y1 x2 y2.
using Bezier = std::array<int16_t, 4>;

struct AnimSpec {
    int32_t from;
    int32_t to;
    uint32_t duration_ms;
    uint32_t delay_ms = 0;
    lv_anim_path_cb_t path = lv_anim_path_linear;
};

inline lv_anim_t anim_of(void* var, lv_anim_exec_xcb_t exec, const AnimSpec& spec) {
    lv_anim_t anim;
    lv_anim_init(&anim);
    lv_anim_set_var(&anim, var);
    lv_anim_set_exec_cb(&anim, exec);
    lv_anim_set_values(&anim, spec.from, spec.to);
    lv_anim_set_duration(&anim, spec.duration_ms);
    lv_anim_set_delay(&anim, spec.delay_ms);
    lv_anim_set_path_cb(&anim, spec.path);
    return anim;
}

inline void set_bezier(lv_anim_t& anim, const Bezier& bezier) {
    lv_anim_set_path_cb(&anim, lv_anim_path_custom_bezier3);
    lv_anim_set_bezier3_param(&anim, bezier[0], bezier[1], bezier[2], bezier[3]);
}

inline lv_obj_t* obj_of(Widget* widget) {
    return &widget->base;
}

// A font by path from the registry, given back with release_font.
inline const lv_font_t* load_font(const char* path) {
    auto* registry = static_cast<FontRegistry*>(rova_record_open(RECORD_FONT_REGISTRY));
    const lv_font_t* font = font_registry_load_font(registry, path);
    rova_record_close(RECORD_FONT_REGISTRY);
    return font;
}

inline void release_font(const lv_font_t* font) {
    if(!font) return;
    auto* registry = static_cast<FontRegistry*>(rova_record_open(RECORD_FONT_REGISTRY));
    font_registry_unload_font(registry, font);
    rova_record_close(RECORD_FONT_REGISTRY);
}

// A plain object of the widget base under `parent`, content-sized.
inline lv_obj_t* plain(lv_obj_t* parent) {
    lv_obj_t* obj = make(&widget_lvgl_class, parent);
    lv_obj_set_size(obj, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    return obj;
}

inline lv_obj_t* flex(lv_obj_t* parent, lv_flex_flow_t flow, int32_t gap) {
    lv_obj_t* obj = plain(parent);
    lv_obj_set_flex_flow(obj, flow);
    lv_obj_set_style_pad_column(obj, gap, LV_PART_MAIN);
    lv_obj_set_style_pad_row(obj, gap, LV_PART_MAIN);
    return obj;
}

// In the display theme's normal font: the theme styles only the classes it
// knows, and a label straight under one of ours would be left without.
inline lv_obj_t* white_label(lv_obj_t* parent, const char* text) {
    lv_obj_t* label = lv_label_create(parent);
    lv_obj_set_style_text_font(label, lv_theme_get_font_normal(label), LV_PART_MAIN);
    lv_label_set_text(label, text);
    lv_obj_set_style_text_color(label, lv_color_white(), LV_PART_MAIN);
    return label;
}

inline lv_color_t lv_color_rgb(uint8_t r, uint8_t g, uint8_t b) {
    return lv_color_make(r, g, b);
}

inline void vertical_gradient(lv_obj_t* obj, lv_color_t top, lv_color_t bottom) {
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_bg_color(obj, top, LV_PART_MAIN);
    lv_obj_set_style_bg_grad_color(obj, bottom, LV_PART_MAIN);
    lv_obj_set_style_bg_grad_dir(obj, LV_GRAD_DIR_VER, LV_PART_MAIN);
}

} // namespace vexa_widgets
