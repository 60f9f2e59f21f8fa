// OverlapFader: a floating object with a two-stop black gradient, aligned
// outside its target.
#include "gui_modules/overlap_fader.h"

#include <array>

#include "rova/rova.h"

// Places a gradient next to a target and corrects the position once after the next layout pass.
// overlap_fader_align_to sets the gradient, aligns at once, and registers layout_changed on the
// target's nearest ancestor that has a layout. That callback aligns again and removes itself, so
// later moves of the target need a new call. layout_parent is non-null exactly while the callback
// is registered.
struct OverlapFader {
    Widget base;
    lv_obj_t* target;
    lv_obj_t* layout_parent;
    // The background style keeps a pointer to this, so it has to live as long as the object.
    lv_grad_dsc_t gradient_dscriptor;
    lv_align_t alignment;
};

namespace {

struct SideLook {
    lv_align_t alignment;
    lv_grad_dir_t direction;
    lv_opa_t start_opa;
    lv_opa_t end_opa;
};

// Indexed by OverlapFaderSide, so the rows must follow the order of its values. In each row the
// opaque end touches the target: on the left the fade runs from transparent to opaque, on the
// right the other way.
constexpr std::array<SideLook, OverlapFaderSidesCount> side_looks = {{
    {LV_ALIGN_OUT_LEFT_MID, LV_GRAD_DIR_HOR, LV_OPA_TRANSP, LV_OPA_COVER},
    {LV_ALIGN_OUT_RIGHT_MID, LV_GRAD_DIR_HOR, LV_OPA_COVER, LV_OPA_TRANSP},
    {LV_ALIGN_OUT_TOP_MID, LV_GRAD_DIR_VER, LV_OPA_TRANSP, LV_OPA_COVER},
    {LV_ALIGN_OUT_BOTTOM_MID, LV_GRAD_DIR_VER, LV_OPA_COVER, LV_OPA_TRANSP},
}};

OverlapFader* check_fader(OverlapFader* fader) {
    rova_check(fader);
    return fader;
}

void layout_changed(lv_event_t* e) {
    auto* fader = static_cast<OverlapFader*>(lv_event_get_user_data(e));
    lv_obj_align_to(&fader->base.base, fader->target, fader->alignment, 0, 0);
    lv_obj_remove_event_cb_with_user_data(lv_event_get_current_target_obj(e), layout_changed, fader);
    fader->layout_parent = nullptr;
}

// Does nothing when no callback is pending, so it can be called at any time.
void forget_layout_parent(OverlapFader* fader) {
    if(!fader->layout_parent) return;
    lv_obj_remove_event_cb_with_user_data(fader->layout_parent, layout_changed, fader);
    fader->layout_parent = nullptr;
}

void overlap_fader_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // Takes the fader out of its parent's layout, which would otherwise override the aligned
    // position.
    lv_obj_add_flag(obj, LV_OBJ_FLAG_FLOATING);
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_MAIN);
}

// Without this a pending callback would run with a pointer to the deleted fader.
void overlap_fader_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    forget_layout_parent(reinterpret_cast<OverlapFader*>(obj));
}

} // namespace

extern "C" const lv_obj_class_t overlap_fader_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = overlap_fader_constructor,
    .destructor_cb = overlap_fader_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "overlap-fader",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(OverlapFader),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

OverlapFader* overlap_fader_alloc(Widget* parent) {
    rova_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&overlap_fader_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<OverlapFader*>(obj);
}

void overlap_fader_free(OverlapFader* fader) {
    lv_obj_delete(&check_fader(fader)->base.base);
}

Widget* overlap_fader_get_base(OverlapFader* fader) {
    return &check_fader(fader)->base;
}

void overlap_fader_align_to(OverlapFader* fader, Widget* target, OverlapFaderSide side) {
    check_fader(fader);
    rova_check(target);
    rova_check(side < OverlapFaderSidesCount);
    // Has to come before layout_parent is overwritten below, or the callback on the earlier
    // ancestor could no longer be found.
    forget_layout_parent(fader);
    fader->target = &target->base;

    const SideLook& look = side_looks[side];
    fader->alignment = look.alignment;
    lv_grad_dsc_t& grad = fader->gradient_dscriptor;
    grad.dir = look.direction;
    grad.stops_count = 2;
    // Stop positions run from 0 to 255, so the fade spans the whole object.
    grad.stops[0] = {lv_color_black(), look.start_opa, 0};
    grad.stops[1] = {lv_color_black(), look.end_opa, 255};
    lv_obj_t* obj = &fader->base.base;
    lv_obj_set_style_bg_grad(obj, &grad, LV_PART_MAIN);
    lv_obj_align_to(obj, fader->target, fader->alignment, 0, 0);

    // If no ancestor has a layout, nothing is registered and the alignment above is final.
    for(lv_obj_t* up = lv_obj_get_parent(fader->target); up; up = lv_obj_get_parent(up)) {
        if(lv_obj_get_style_layout(up, LV_PART_MAIN) != LV_LAYOUT_NONE) {
            fader->layout_parent = up;
            lv_obj_add_event_cb(up, layout_changed, LV_EVENT_LAYOUT_CHANGED, fader);
            break;
        }
    }
}
