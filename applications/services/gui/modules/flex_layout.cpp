// FlexLayout: LVGL's flex styles, plus new children sized to span the
// cross axis.
#include "gui_modules/flex_layout.h"

#include "rova/rova.h"

// Wraps an LVGL object that is a flex row or column from its allocation on, so the setters need no
// check for a layout. A child created in it reaches flex_layout_event, which picks the axis to
// stretch from the flow that flex_layout_alloc has set. Gaps, placement and growth go straight
// into LVGL styles.
struct FlexLayout {
    Widget base;
};

namespace {

lv_obj_t* obj_of(FlexLayout* layout) {
    rova_check(layout);
    return &layout->base.base;
}

// Sizes a child once, at its creation. A width or height set on the child afterwards stays.
void flex_layout_event(const lv_obj_class_t* cls, lv_event_t* e) {
    if(lv_obj_event_base(cls, e) != LV_RESULT_OK) return;
    if(lv_event_get_code(e) != LV_EVENT_CHILD_CREATED) return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    auto* child = static_cast<lv_obj_t*>(lv_event_get_param(e));
    // A bubbled event can name a deeper descendant, which another container lays out, so the
    // parent is compared.
    if(child == nullptr || lv_obj_get_parent(child) != obj) return;
    switch(lv_obj_get_style_flex_flow(obj, LV_PART_MAIN)) {
    case LV_FLEX_FLOW_COLUMN:
        lv_obj_set_width(child, LV_PCT(100));
        break;
    case LV_FLEX_FLOW_ROW:
        lv_obj_set_height(child, LV_PCT(100));
        break;
    default:
        break;
    }
}

} // namespace

extern "C" const lv_obj_class_t flex_layout_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = flex_layout_event,
    .user_data = nullptr,
    .name = "widget-flex-layout",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(FlexLayout),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type) {
    rova_check(parent);
    rova_check(type < FlexLayoutTypeMax);
    lv_obj_t* obj = lv_obj_class_create_obj(&flex_layout_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    // Has to be done before the first child is made, because flex_layout_event reads the flow at
    // that moment.
    lv_obj_set_flex_flow(obj, type == FlexLayoutTypeColumn ? LV_FLEX_FLOW_COLUMN : LV_FLEX_FLOW_ROW);
    return reinterpret_cast<FlexLayout*>(obj);
}

void flex_layout_free(FlexLayout* layout) {
    lv_obj_delete(obj_of(layout));
}

Widget* flex_layout_get_base(FlexLayout* layout) {
    rova_check(layout);
    return &layout->base;
}

void flex_layout_set_spacing(FlexLayout* layout, int32_t spacing) {
    lv_obj_t* obj = obj_of(layout);
    if(lv_obj_get_style_flex_flow(obj, LV_PART_MAIN) & LV_FLEX_COLUMN) {
        lv_obj_set_style_pad_row(obj, spacing, LV_PART_MAIN);
    } else {
        lv_obj_set_style_pad_column(obj, spacing, LV_PART_MAIN);
    }
}

void flex_layout_set_align(FlexLayout* layout, FlexLayoutAlign main, FlexLayoutAlign cross,
                           FlexLayoutAlign track_cross) {
    lv_obj_t* obj = obj_of(layout);
    rova_check(main <= FlexLayoutAlignSpaceBetween && track_cross <= FlexLayoutAlignSpaceBetween);
    // Within its track LVGL places an item at start, end or centre, so the space-sharing values
    // are refused here.
    rova_check(cross <= FlexLayoutAlignCenter);
    lv_obj_set_flex_align(obj, lv_flex_align_t(main), lv_flex_align_t(cross), lv_flex_align_t(track_cross));
}

void flex_layout_set_child_widget_grow(FlexLayout* layout, Widget* child, uint8_t grow) {
    lv_obj_t* obj = obj_of(layout);
    rova_check(child);
    // A widget with another parent is passed over without an error. With 90 pixels left over,
    // children with grow 1 and 2 get 30 and 60.
    if(lv_obj_get_parent(&child->base) == obj) lv_obj_set_flex_grow(&child->base, grow);
}
