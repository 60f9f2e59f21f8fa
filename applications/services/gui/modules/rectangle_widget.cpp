// RectangleWidget: all its look is style on the base object.
#include "gui_modules/rectangle_widget.h"

#include "lvgl/lvgl.h"
#include "module_parts_internal.h"
#include "rova/rova.h"

// Draws a plain box by writing local styles onto an LVGL object and keeps no data beyond the
// embedded Widget. That Widget, and the LVGL object inside it, must stay first in the struct,
// because one address is cast between all three. The object is created under a parent from the
// class descriptor; after that the setters can run in any order, and a later call replaces the
// values of an earlier one.
struct RectangleWidget {
    Widget base;
};

namespace {

// Stops on null before the address is formed, so callers that go through here need no check of
// their own.
lv_obj_t* object_of(RectangleWidget* rectangle) {
    rova_check(rectangle);
    return &rectangle->base.base;
}

using gui_modules::lv_color_of;

void rectangle_constructor(const lv_obj_class_t*, lv_obj_t*) {}

// Size arguments come from outside callers; LVGL coordinates are 32-bit.
int32_t coordinate(size_t value) {
    // The limit is applied while the value is still size_t. With a 64-bit size_t, 0x100000005
    // narrowed first would become 5; here it becomes LV_COORD_MAX. LVGL encodes LV_SIZE_CONTENT
    // and percentages above that range, so they come out as the plain maximum too.
    constexpr size_t Max = size_t(LV_COORD_MAX);
    return int32_t(value > Max ? Max : value);
}

} // namespace

extern "C" const lv_obj_class_t rectangle_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = rectangle_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-rectangle",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(RectangleWidget),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

RectangleWidget* rectangle_widget_alloc(Widget* parent) {
    rova_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&rectangle_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<RectangleWidget*>(obj);
}

// LVGL deletes the children as well, and pointers got from rectangle_widget_get_base dangle
// afterwards.
void rectangle_widget_free(RectangleWidget* rectangle) {
    lv_obj_delete(object_of(rectangle));
}

Widget* rectangle_widget_get_base(RectangleWidget* rectangle) {
    rova_check(rectangle);
    return &rectangle->base;
}

void rectangle_widget_set_size(RectangleWidget* rectangle, size_t width, size_t height, int32_t radius) {
    lv_obj_t* obj = object_of(rectangle);
    lv_obj_set_size(obj, coordinate(width), coordinate(height));
    // The radius skips the clamp and reaches LVGL unchanged, so LV_RADIUS_CIRCLE works.
    lv_obj_set_style_radius(obj, radius, 0);
}

void rectangle_widget_set_background(RectangleWidget* rectangle, RectangleWidgetBackgroundType type, Color color_start,
                                     Color color_end) {
    lv_obj_t* obj = object_of(rectangle);
    // Local styles persist between calls, so every valid case writes the gradient direction;
    // otherwise a gradient would survive a switch to a solid fill.
    switch(type) {
    case RectangleWidgetBackgroundNone:
        lv_obj_set_style_bg_opa(obj, LV_OPA_TRANSP, 0);
        lv_obj_set_style_bg_grad_dir(obj, LV_GRAD_DIR_NONE, 0);
        break;
    case RectangleWidgetBackgroundSolid:
        lv_obj_set_style_bg_color(obj, lv_color_of(color_start), 0);
        lv_obj_set_style_bg_opa(obj, color_start.a, 0);
        lv_obj_set_style_bg_grad_dir(obj, LV_GRAD_DIR_NONE, 0);
        break;
    case RectangleWidgetBackgroundGradientH:
    case RectangleWidgetBackgroundGradientV:
        // Here the alpha sits on the two colour stops, so the overall opacity must be full: a
        // value left by an earlier None would hide the gradient. Start alpha 255 and end alpha 0
        // fade from opaque to clear.
        lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, 0);
        lv_obj_set_style_bg_color(obj, lv_color_of(color_start), 0);
        lv_obj_set_style_bg_main_opa(obj, color_start.a, 0);
        lv_obj_set_style_bg_grad_dir(obj,
                                     type == RectangleWidgetBackgroundGradientH ? LV_GRAD_DIR_HOR : LV_GRAD_DIR_VER, 0);
        lv_obj_set_style_bg_grad_color(obj, lv_color_of(color_end), 0);
        lv_obj_set_style_bg_grad_opa(obj, color_end.a, 0);
        break;
    default:
        rova_crash("Bad rectangle background");
    }
}

void rectangle_widget_set_border(RectangleWidget* rectangle, int32_t width, Color color) {
    lv_obj_t* obj = object_of(rectangle);
    lv_obj_set_style_border_width(obj, width, 0);
    lv_obj_set_style_border_color(obj, lv_color_of(color), 0);
    // Alpha 0 hides the border, but its width still insets the content area.
    lv_obj_set_style_border_opa(obj, color.a, 0);
}
