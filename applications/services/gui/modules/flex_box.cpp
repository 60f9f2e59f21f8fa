// FlexBox: all its state is in LVGL's flex styles.
#include "gui_modules/flex_box.h"

#include "rova/rova.h"

// Wraps one LVGL object as a container that places its children in a row or a column. A new box
// has no flow yet: flex_box_set_flow has to come first, since the alignment and spacing setters
// check for a flex layout before they write a style. The casts between handle and LVGL object rely
// on Widget being the first member, so that both share one address.
struct FlexBox {
    Widget base;
};

namespace {

lv_obj_t* obj_of(FlexBox* box) {
    rova_check(box);
    return &box->base.base;
}

// Alignment and spacing only mean something once the box is a flex box.
lv_obj_t* flex_obj_of(FlexBox* box) {
    lv_obj_t* obj = obj_of(box);
    rova_check(lv_obj_get_style_layout(obj, LV_PART_MAIN) == LV_LAYOUT_FLEX);
    return obj;
}

} // namespace

extern "C" const lv_obj_class_t flex_box_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-flex-box",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(FlexBox),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

FlexBox* flex_box_alloc(Widget* parent) {
    rova_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&flex_box_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<FlexBox*>(obj);
}

void flex_box_free(FlexBox* box) {
    lv_obj_delete(obj_of(box));
}

Widget* flex_box_get_base(FlexBox* box) {
    rova_check(box);
    return &box->base;
}

void flex_box_set_flow(FlexBox* box, FlexBoxFlow flow) {
    lv_obj_t* obj = obj_of(box);
    rova_check(flow < FlexBoxFlowMax);
    lv_obj_set_flex_flow(obj, flow == FlexBoxFlowColumn ? LV_FLEX_FLOW_COLUMN : LV_FLEX_FLOW_ROW);
}

void flex_box_set_align(FlexBox* box, FlexBoxAlign main, FlexBoxAlign cross) {
    rova_check(main < FlexBoxAlignMax && cross < FlexBoxAlignMax);
    lv_obj_t* obj = flex_obj_of(box);
    // FlexBoxAlign has LVGL's numbers for the three placements it offers.
    lv_obj_set_style_flex_main_place(obj, lv_flex_align_t(main), LV_PART_MAIN);
    lv_obj_set_style_flex_cross_place(obj, lv_flex_align_t(cross), LV_PART_MAIN);
}

// Sets the gap along the axis the children run on: pad_row between the items of a column,
// pad_column between those of a row. The flow is read now and not followed later, so after a
// change of flow the spacing has to be set again.
void flex_box_set_spacing(FlexBox* box, int32_t spacing) {
    lv_obj_t* obj = flex_obj_of(box);
    if(lv_obj_get_style_flex_flow(obj, LV_PART_MAIN) & LV_FLEX_COLUMN) {
        lv_obj_set_style_pad_row(obj, spacing, LV_PART_MAIN);
    } else {
        lv_obj_set_style_pad_column(obj, spacing, LV_PART_MAIN);
    }
}
