/*
 * Shows an integer as a bar, a number between two arrows and an icon, and lets short Up and Down
 * presses step it. LVGL builds the widget through the class struct near the end: the constructor
 * creates the child objects, then a front or back style callback loads a font and lays them out.
 * The setters and the key handler change fields of SliderView and, where the change is visible,
 * call refresh, which copies the value, icon, text and arrow states to the LVGL objects. Range and
 * value are kept in step by clamping, so refresh can rely on the value lying within the range.
 */
#include "slider_view.h"

#include "font_registry/font_registry.h"
#include "gui_modules/widget_authoring.h"
#include "rova/rova.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {
constexpr const char* FontFront = "/ext/apps_assets/shared/fonts/vexa_regular_7.font";
constexpr const char* FontBack = "/ext/apps_assets/shared/fonts/vexa_regular_9.font";
} // namespace

struct SliderViewLevelImage {
    int32_t level;
    std::string path;
};

// LVGL allocates this struct as raw object memory, so no C++ constructor runs for its members;
// that is why the vector and the string are held by pointer and created by hand. The base must
// stay first, because the code casts freely between lv_obj_t, Widget and SliderView pointers.
struct SliderView {
    Widget base;
    lv_obj_t* bar;
    lv_obj_t* image;
    lv_obj_t* text_container;
    lv_obj_t* left_arrow_label;
    lv_obj_t* value_label;
    lv_obj_t* right_arrow_label;
    FontRegistry* font_registry;
    const lv_font_t* font_text;
    std::vector<SliderViewLevelImage>* level_images;
    // Borrowed pointer to a path inside level_images, or null when no icon is shown or the icon
    // must be set again. Growing the vector can move the strings it points to.
    const std::string* active_image_path;
    // Owned copy of the text after the number; null means no suffix.
    std::string* suffix;
    int32_t min_value;
    int32_t max_value;
    int32_t step;
    int32_t value;
    SliderViewCallback callback;
    void* callback_context;
};

namespace {

SliderView* checked(SliderView* view) {
    rova_check(view);
    return view;
}

// Brings the LVGL objects in line with the fields and calls no callback, so setters can use it
// freely. It needs level_images and all child objects to exist, hence its place at the end of the
// constructor.
void refresh(SliderView* view) {
    lv_bar_set_value(view->bar, view->value, LV_ANIM_OFF);
    const SliderViewLevelImage* shown = nullptr;
    // The first match in insertion order wins, not the closest level, so images must be added from
    // the highest level down. With levels 100, 1 and 0, a value of 55 skips 100 and takes 1; if 0
    // had been added first, it would hide the others.
    for(const SliderViewLevelImage& image : *view->level_images) {
        if(image.level <= view->value) {
            shown = &image;
            break;
        }
    }
    // The value lies below every level, or no image has been added yet.
    if(!shown) {
        lv_obj_add_flag(view->image, LV_OBJ_FLAG_HIDDEN);
        view->active_image_path = nullptr;
    } else {
        // Comparing the text of the paths avoids setting the image source again on each step while
        // the same icon stays up.
        if(!view->active_image_path || *view->active_image_path != shown->path)
            lv_image_set_src(view->image, shown->path.c_str());
        view->active_image_path = &shown->path;
        lv_obj_remove_flag(view->image, LV_OBJ_FLAG_HIDDEN);
    }
    if(view->suffix) {
        lv_label_set_text_fmt(view->value_label, "%li%s", static_cast<long>(view->value), view->suffix->c_str());
    } else {
        lv_label_set_text_fmt(view->value_label, "%li", static_cast<long>(view->value));
    }
    // The disabled state only changes how the arrow looks; the key handler does not read it and
    // relies on clamping instead. When min equals max, both arrows are disabled.
    if(view->value <= view->min_value) {
        lv_obj_add_state(view->left_arrow_label, LV_STATE_DISABLED);
    } else {
        lv_obj_remove_state(view->left_arrow_label, LV_STATE_DISABLED);
    }
    if(view->value >= view->max_value) {
        lv_obj_add_state(view->right_arrow_label, LV_STATE_DISABLED);
    } else {
        lv_obj_remove_state(view->right_arrow_label, LV_STATE_DISABLED);
    }
}

bool slider_view_input_callback(Widget* widget, const InputEvent* event) {
    auto* view = reinterpret_cast<SliderView*>(widget);
    // Other keys and press types are left unconsumed, so that other handlers can take them.
    if(event->type != InputTypeShort || (event->key != InputKeyUp && event->key != InputKeyDown)) return false;
    // A step may overshoot an end and is cut back: with a value of 98, a step of 5 and a maximum
    // of 100, next is 103 and the value becomes 100.
    const int32_t next = view->value + (event->key == InputKeyUp ? view->step : -view->step);
    view->value = std::clamp(next, view->min_value, view->max_value);
    refresh(view);
    // Runs after the refresh, so the callback finds the widget already showing the new value.
    if(view->callback) view->callback(view->value, view->callback_context);
    return true;
}

// Gives back the font held so far before taking the new one, so the view holds at most one, which
// the destructor releases. The labels inherit the font from the container.
void load_font(SliderView* view, const char* path) {
    if(view->font_text) font_registry_unload_font(view->font_registry, view->font_text);
    view->font_text = font_registry_load_font(view->font_registry, path);
    lv_obj_set_style_text_font(view->text_container, view->font_text, 0);
}

void slider_view_style_front(Widget* widget) {
    auto* view = reinterpret_cast<SliderView*>(widget);
    load_font(view, FontFront);
    // The bar fills the widget and leaves the layout, so the icon and the text can lie over it.
    // They are drawn on top because the constructor creates the bar first.
    lv_obj_set_size(view->bar, LV_PCT(100), LV_PCT(100));
    lv_obj_add_flag(view->bar, LV_OBJ_FLAG_IGNORE_LAYOUT);
    lv_obj_set_align(view->image, LV_ALIGN_LEFT_MID);
    lv_obj_set_style_pad_left(view->image, 1, 0);
    lv_obj_set_align(view->text_container, LV_ALIGN_RIGHT_MID);
    lv_obj_set_style_pad_column(view->text_container, 1, 0);
    lv_obj_set_style_pad_right(view->text_container, 1, 0);
    lv_obj_set_style_pad_bottom(view->text_container, 1, 0);
    for(lv_obj_t* arrow : {view->left_arrow_label, view->right_arrow_label})
        lv_obj_set_style_text_opa(arrow, 127, LV_STATE_DISABLED);
}

void slider_view_style_back(Widget* widget) {
    auto* view = reinterpret_cast<SliderView*>(widget);
    load_font(view, FontBack);
    lv_obj_t* base = &view->base.base;
    // A reversed column starts at the bottom: the bar is lowest, the text above it and the icon on
    // top.
    lv_obj_set_flex_flow(base, LV_FLEX_FLOW_COLUMN_REVERSE);
    lv_obj_set_flex_align(base, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_row(base, 6, 0);
    lv_obj_set_style_margin_left(view->bar, 2, 0);
    lv_obj_set_style_margin_right(view->bar, 4, 0);
    lv_obj_set_style_radius(view->bar, 4, 0);
    lv_obj_set_height(view->bar, 6);
    lv_obj_set_style_bg_color(view->bar, lv_color_hex(0x444444), 0);
    lv_obj_set_style_bg_opa(view->bar, LV_OPA_COVER, 0);
    // Full recolouring paints the icon plain white whatever colours its file holds.
    lv_obj_set_style_image_recolor(view->image, lv_color_white(), 0);
    lv_obj_set_style_image_recolor_opa(view->image, LV_OPA_COVER, 0);
    lv_obj_set_style_pad_column(view->text_container, 4, 0);
    for(lv_obj_t* arrow : {view->left_arrow_label, view->right_arrow_label})
        lv_obj_set_style_text_color(arrow, lv_color_hex(0x444444), LV_STATE_DISABLED);
}

// The fields not set here, such as value, suffix, font_text and callback, are expected to be zero,
// as LVGL clears the object's memory before calling this.
void slider_view_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* view = reinterpret_cast<SliderView*>(obj);
    // Stays open for the life of the view, because the destructor needs the registry to unload the
    // font.
    view->font_registry = static_cast<FontRegistry*>(rova_record_open(RECORD_FONT_REGISTRY));
    view->level_images = new std::vector<SliderViewLevelImage>();
    // Children in the order the back's reversed column shows bottom up.
    view->bar = lv_bar_create(obj);
    lv_obj_set_width(view->bar, LV_PCT(100));
    lv_obj_set_style_bg_opa(view->bar, LV_OPA_COVER, LV_PART_INDICATOR);
    view->text_container = lv_obj_create(obj);
    lv_obj_set_size(view->text_container, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(view->text_container, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_text_color(view->text_container, lv_color_white(), 0);
    view->left_arrow_label = lv_label_create(view->text_container);
    lv_label_set_text_static(view->left_arrow_label, "<");
    view->value_label = lv_label_create(view->text_container);
    view->right_arrow_label = lv_label_create(view->text_container);
    lv_label_set_text_static(view->right_arrow_label, ">");
    view->image = lv_image_create(obj);
    lv_obj_add_flag(view->image, LV_OBJ_FLAG_HIDDEN);
    // Takes over the bar's own default range, so that the fields and the bar agree even if
    // slider_view_set_range is never called.
    view->min_value = lv_bar_get_min_value(view->bar);
    view->max_value = lv_bar_get_max_value(view->bar);
    view->step = 1;
    refresh(view);
}

void slider_view_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* view = reinterpret_cast<SliderView*>(obj);
    // The font goes back before the record is closed, as unloading uses the registry.
    if(view->font_text) font_registry_unload_font(view->font_registry, view->font_text);
    rova_record_close(RECORD_FONT_REGISTRY);
    delete view->suffix;
    delete view->level_images;
    view->level_images = nullptr;
}

constexpr WidgetClassData slider_view_class_data = {
    .input_callback = slider_view_input_callback,
    .style_callbacks = {slider_view_style_front, slider_view_style_back},
    .draw_scrollbar_thumb = nullptr,
};

} // namespace

// instance_size makes LVGL reserve room for the whole SliderView and not just its base. The
// const_cast only satisfies the type of user_data; the class data is constant and must not be
// written.
extern "C" const lv_obj_class_t slider_view_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = slider_view_constructor,
    .destructor_cb = slider_view_destructor,
    .event_cb = nullptr,
    .user_data = const_cast<WidgetClassData*>(&slider_view_class_data),
    .name = "widget-slider-view",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(SliderView),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

SliderView* slider_view_alloc(Widget* parent) {
    rova_check(parent);
    return reinterpret_cast<SliderView*>(gui_modules::make(&slider_view_lvgl_class, &parent->base));
}

void slider_view_free(SliderView* view) {
    widget_free(&checked(view)->base);
}

void slider_view_set_range(SliderView* view, int32_t min, int32_t max) {
    // An empty range is refused because std::clamp needs its lower bound not to exceed the upper
    // one; min equal to max is allowed.
    rova_check(checked(view) && max >= min);
    // The bar must know the new range before refresh sets the value, or it would limit the value
    // to the old one. A value of 50 moved into 60 to 80 becomes 60, without a callback.
    lv_bar_set_range(view->bar, min, max);
    view->min_value = min;
    view->max_value = max;
    view->value = std::clamp(view->value, min, max);
    refresh(view);
}

void slider_view_set_step(SliderView* view, int32_t step) {
    // Zero would make the keys do nothing and a negative step would swap Up and Down.
    rova_check(checked(view) && step > 0);
    view->step = step;
}

void slider_view_set_value(SliderView* view, int32_t value) {
    checked(view)->value = std::clamp(value, view->min_value, view->max_value);
    refresh(view);
}

void slider_view_set_suffix(SliderView* view, const char* suffix) {
    checked(view);
    delete view->suffix;
    // The text is copied, so the caller may release its own; null removes the suffix.
    view->suffix = suffix ? new std::string(suffix) : nullptr;
    refresh(view);
}

void slider_view_add_level_image(SliderView* view, int32_t level, const char* path) {
    rova_check(checked(view) && path);
    // The list only grows while shown paths point into it: drop the pointer.
    view->active_image_path = nullptr;
    view->level_images->push_back({level, path});
    refresh(view);
}

void slider_view_set_bar_gradient(SliderView* view, Color start, Color end) {
    checked(view);
    lv_obj_set_style_bg_color(view->bar, gui_modules::lv_color_of(start), LV_PART_INDICATOR);
    lv_obj_set_style_bg_grad_color(view->bar, gui_modules::lv_color_of(end), LV_PART_INDICATOR);
    lv_obj_set_style_bg_grad_dir(view->bar, LV_GRAD_DIR_HOR, LV_PART_INDICATOR);
}

// The context is stored as a bare pointer and must stay valid as long as the callback is set. Null
// stops the reports.
void slider_view_set_callback(SliderView* view, SliderViewCallback callback, void* context) {
    checked(view)->callback = callback;
    view->callback_context = context;
}
