// ProgressBar: a fill child sized in percent of the bar.
#include "gui_modules/progress_bar.h"

#include <iterator>

#include "lvgl_addons/lvgl_addons.h"
#include "rova/rova.h"

// Draws progress as a child object whose width is a percentage of the bar, so LVGL keeps the
// proportion when the bar is resized. The constructor creates the child, progress_bar_set_value
// only changes its width, and both classes are registered with the themes that style them.
struct ProgressBar {
    Widget base;
    lv_obj_t* bar;
};

namespace {

ProgressBar* check_bar(ProgressBar* bar) {
    rova_check(bar);
    return bar;
}

void progress_bar_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* bar = reinterpret_cast<ProgressBar*>(obj);
    // Creation allocates the child and initialisation then applies the theme and runs its
    // constructors, so both calls are needed, in this order.
    bar->bar = lv_obj_class_create_obj(&progress_bar_fill_lvgl_class, obj);
    lv_obj_class_init_obj(bar->bar);
}

} // namespace

// No destructor is needed: the fill is a child, which LVGL deletes together with the bar.
extern "C" const lv_obj_class_t progress_bar_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = progress_bar_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-progress-bar",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(ProgressBar),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// A plain object under its own class, so a theme can tell the fill from the bar. The default width
// of 0 percent leaves a new bar empty.
extern "C" const lv_obj_class_t progress_bar_fill_lvgl_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-progress-bar-fill",
    .width_def = LV_PCT(0),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_obj_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

ProgressBar* progress_bar_alloc(Widget* parent) {
    rova_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&progress_bar_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<ProgressBar*>(obj);
}

void progress_bar_free(ProgressBar* bar) {
    lv_obj_delete(&check_bar(bar)->base.base);
}

Widget* progress_bar_get_base(ProgressBar* bar) {
    return &check_bar(bar)->base;
}

// In a bar with 60 pixels of inner width, a value of 40 gives a fill of 24. The value is not
// clamped here, so callers keep it between 0 and 100.
void progress_bar_set_value(ProgressBar* bar, int32_t value) {
    check_bar(bar);
    lv_obj_set_size(bar->bar, LV_PCT(value), LV_PCT(100));
}

namespace {

// The themes style objects of these classes; registered before main, as
// soon as this file is linked, so none is ever made unstyled.
constexpr LvThemeClassRow theme_classes[] = {
    {LvThemeClassProgressBar, &progress_bar_lvgl_class},
    {LvThemeClassProgressBarFill, &progress_bar_fill_lvgl_class},
};
// The variable exists only for its initialiser, which makes the call; its value is not read here.
[[maybe_unused]] const bool theme_classes_registered =
    lv_theme_register_classes(theme_classes, std::size(theme_classes));

} // namespace
