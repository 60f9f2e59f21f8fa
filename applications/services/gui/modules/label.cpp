// Label: the inner LVGL label shows the module's own string without a copy
// of its own; the Label object only sizes it and carries the text styles.
#include "gui_modules/label.h"

#include <stdarg.h>
#include <iterator>

#include "font_registry/font_registry.h"
#include "lvgl_addons/lvgl_addons.h"
#include "module_parts_internal.h"
#include "rova/rova.h"

// Couples an outer widget, which takes part in the layout, with an inner LVGL label that draws the
// text. The text setters write the owned string and then call show_text, since the inner label
// holds a bare pointer into it. Size changes of the outer object reach the inner label through
// label_event. The font registry record stays open from constructor to destructor, because a
// loaded font has to be given back through it.
struct Label {
    Widget base;
    lv_obj_t* label;
    RovaString* text;
    FontRegistry* font_registry;
    const lv_font_t* loaded_font;
    lv_anim_t long_content_anim_template;
};

namespace {

Label* check_label(Label* label) {
    rova_check(label);
    return label;
}

void label_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* label = reinterpret_cast<Label*>(obj);
    // Text that does not fit is dealt with by the inner label's long mode, not by scrolling the
    // outer object.
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    label->font_registry = static_cast<FontRegistry*>(rova_record_open(RECORD_FONT_REGISTRY));
    lv_anim_init(&label->long_content_anim_template);
    lv_anim_set_delay(&label->long_content_anim_template, 0);
    lv_anim_set_repeat_delay(&label->long_content_anim_template, 0);
    lv_anim_set_repeat_count(&label->long_content_anim_template, LV_ANIM_REPEAT_INFINITE);
    label->label = lv_label_create(obj);
    // The style keeps a pointer to the template rather than a copy. As a field of the Label, the
    // template lasts as long as the inner label, and the delay setters can change it in place.
    lv_obj_set_style_anim(label->label, &label->long_content_anim_template, LV_PART_MAIN);
    label->text = rova_string_alloc();
    // Without this the label could show LVGL's own default text until the first label_set_text.
    lv_label_set_text_static(label->label, rova_string_get_cstr(label->text));
}

void label_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* label = reinterpret_cast<Label*>(obj);
    // The inner label, a child, is already gone: the string can go.
    rova_string_free(label->text);
    // The font goes back before the record is closed, because the registry is reached through that
    // record. The pointer is null if no font was set.
    if(label->loaded_font) font_registry_unload_font(label->font_registry, label->loaded_font);
    rova_record_close(RECORD_FONT_REGISTRY);
}

// A Label of fixed or stretched size keeps its text inside that size; a
// content-sized one grows with its text.
void label_event(const lv_obj_class_t* cls, lv_event_t* e) {
    // The base class goes first; a result other than OK can mean that the object was deleted
    // during the event, so nothing of it may be touched then.
    if(lv_obj_event_base(cls, e) != LV_RESULT_OK) return;
    if(lv_event_get_code(e) != LV_EVENT_SIZE_CHANGED) return;
    auto* label = reinterpret_cast<Label*>(lv_event_get_current_target_obj(e));
    lv_obj_t* obj = &label->base.base;
    // A width counts as given if the style names one or if a layout, such as flex grow, has set
    // it, which w_layout tells. With a style width of 120 the inner label gets 100%, and its long
    // mode then works within those 120 pixels, less any padding.
    const bool fill_w = lv_obj_get_style_width(obj, LV_PART_MAIN) != LV_SIZE_CONTENT || obj->w_layout;
    const bool fill_h = lv_obj_get_style_height(obj, LV_PART_MAIN) != LV_SIZE_CONTENT || obj->h_layout;
    // A percentage of a content-sized parent would make each size depend on the other, so in that
    // case the inner label takes its content size.
    lv_obj_set_width(label->label, fill_w ? LV_PCT(100) : LV_SIZE_CONTENT);
    lv_obj_set_height(label->label, fill_h ? LV_PCT(100) : LV_SIZE_CONTENT);
}

// Needed after each write to the string: its buffer may have moved, and setting the text again
// makes LVGL measure and redraw it.
void show_text(Label* label) {
    lv_label_set_text_static(label->label, rova_string_get_cstr(label->text));
}

} // namespace

extern "C" const lv_obj_class_t label_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = label_constructor,
    .destructor_cb = label_destructor,
    .event_cb = label_event,
    .user_data = nullptr,
    .name = "widget-label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Label),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

Label* label_alloc(Widget* parent) {
    rova_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&label_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<Label*>(obj);
}

void label_free(Label* label) {
    lv_obj_delete(&check_label(label)->base.base);
}

Widget* label_get_base(Label* label) {
    return &check_label(label)->base;
}

void label_set_text(Label* label, const char* text) {
    check_label(label);
    rova_check(text);
    rova_string_set_str(label->text, text);
    show_text(label);
}

void label_set_text_fmt(Label* label, const char* fmt, ...) {
    check_label(label);
    rova_check(fmt);
    va_list args;
    va_start(args, fmt);
    rova_string_vprintf(label->text, fmt, args);
    va_end(args);
    show_text(label);
}

void label_set_text_color(Label* label, Color color) {
    check_label(label);
    lv_obj_set_style_text_color(label->label, gui_modules::lv_color_of(color), LV_PART_MAIN);
    // LVGL's colour type has no alpha, so the alpha goes in separately as text opacity.
    lv_obj_set_style_text_opa(label->label, color.a, LV_PART_MAIN);
}

void label_set_inline_text_color_formatting(Label* label, bool enable) {
    lv_label_set_recolor(check_label(label)->label, enable);
}

void label_set_line_spacing(Label* label, int32_t spacing) {
    // Set on the outer object, unlike colour and font: line spacing is an inherited style in LVGL,
    // so the inner label picks it up from its parent.
    lv_obj_set_style_text_line_space(&check_label(label)->base.base, spacing, LV_PART_MAIN);
}

void label_set_long_content_mode(Label* label, LabelLongContentMode mode) {
    check_label(label);
    rova_check(mode < LabelLongContentModeCount);
    // The cast needs LabelLongContentMode to number its modes as LVGL does.
    lv_label_set_long_mode(label->label, lv_label_long_mode_t(mode));
}

void label_set_long_content_anim_start_delay(Label* label, uint32_t delay) {
    // Changes the template alone. LVGL reads it when it next sets up the scrolling, so an
    // animation already running keeps its old delay until then.
    lv_anim_set_delay(&check_label(label)->long_content_anim_template, delay);
}

void label_set_long_content_anim_repeat_delay(Label* label, uint32_t delay) {
    lv_anim_set_repeat_delay(&check_label(label)->long_content_anim_template, delay);
}

void label_set_long_content_anim_speed(Label* label, uint32_t speed) {
    check_label(label);
    rova_check(speed > 0);
    lv_label_ext_set_anim_speed(label->label, speed);
}

void label_set_font(Label* label, const char* font_path) {
    check_label(label);
    rova_check(font_path);
    // A Label holds one font at a time, so the old one is given back before its pointer is
    // overwritten.
    if(label->loaded_font) font_registry_unload_font(label->font_registry, label->loaded_font);
    label->loaded_font = font_registry_load_font(label->font_registry, font_path);
    lv_obj_set_style_text_font(label->label, label->loaded_font, LV_PART_MAIN);
}

namespace {

// The themes style objects of these classes; registered before main, as
// soon as this file is linked, so none is ever made unstyled.
constexpr LvThemeClassRow theme_classes[] = {
    {LvThemeClassLabel, &label_lvgl_class},
};
// The variable exists for its initialiser, which makes the registering call during static
// initialisation.
[[maybe_unused]] const bool theme_classes_registered =
    lv_theme_register_classes(theme_classes, std::size(theme_classes));

} // namespace
