// Our own code standing in for LVGL 9.2: the bar widget. The indicator
// covers the value's share of the main part's inner area (inside its
// paddings), from the minimum end: left to right when the bar is at least
// as wide as high, else bottom to top. Its background gradient spans the
// whole inner area, and it is cut to the indicator's own rounded shape and
// to the bar's.

#include "lvgl/lv_bar.h"

#include <cstring>
#include <vector>

#include "lv_draw_layer.h"
#include "lv_internal.h"

using namespace lvgl_internal;

namespace {

// Checks the class before the cast, because the result is only meaningful for an object allocated
// with the size of lv_bar_t. Const is cast away so the getters and the setters can share this one
// helper.
lv_bar_t* as_bar(const lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    LV_ASSERT(lv_obj_check_type(obj, &lv_bar_class));
    return reinterpret_cast<lv_bar_t*>(const_cast<lv_obj_t*>(obj));
}

// Puts an animation record into its idle state. LV_BAR_ANIM_STATE_INV is the marker that
// shown_offset(), set_value_with_anim() and lv_bar_get_value() test, and the back pointer is
// needed because the animation callbacks receive only this record, not the bar.
void anim_reset(lv_obj_t* obj, lv_bar_anim_t* a) {
    a->bar = obj;
    a->anim_start = 0;
    a->anim_end = 0;
    a->anim_state = LV_BAR_ANIM_STATE_INV;
}

// Stores the progress and nothing else; the pixel position is worked out from it in shown_offset()
// at the next draw.
void anim_exec(void* var, int32_t value) {
    auto* a = static_cast<lv_bar_anim_t*>(var);
    a->anim_state = value;
    lv_obj_invalidate(a->bar);
}

void anim_completed(lv_anim_t* anim) {
    auto* a = static_cast<lv_bar_anim_t*>(anim->var);
    lv_obj_t* obj = a->bar;
    // Going idle makes drawing use the stored value again. That value was already written when the
    // animation began, so the indicator stays where the animation left it.
    anim_reset(obj, a);
    lv_obj_invalidate(obj);
}

// The new value is stored at once in both cases, and an animation changes only what is drawn.
// anim_start has to be taken before *value_ptr is overwritten, or the old value would be lost.
// Example: while 20 to 80 is running, a call with 50 animates from 80 to 50.
void set_value_with_anim(lv_obj_t* obj, int32_t value, int32_t* value_ptr, lv_bar_anim_t* anim_info,
                         lv_anim_enable_t en) {
    if(en == LV_ANIM_OFF) {
        lv_anim_delete(anim_info, nullptr);
        anim_reset(obj, anim_info);
        *value_ptr = value;
        lv_obj_invalidate(obj);
        return;
    }
    // A running animation goes on from where it was heading.
    anim_info->anim_start = anim_info->anim_state == LV_BAR_ANIM_STATE_INV ? *value_ptr : anim_info->anim_end;
    anim_info->anim_end = value;
    *value_ptr = value;
    // The earlier animation on this record goes first, so that two of them never write the same
    // anim_state.
    lv_anim_delete(anim_info, nullptr);
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, anim_info);
    lv_anim_set_values(&a, LV_BAR_ANIM_STATE_START, LV_BAR_ANIM_STATE_END);
    lv_anim_set_exec_cb(&a, anim_exec);
    lv_anim_set_completed_cb(&a, anim_completed);
    lv_anim_set_duration(&a, lv_obj_get_style_anim_duration(obj, LV_PART_MAIN));
    lv_anim_start(&a);
}

void bar_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_bar_t* bar = reinterpret_cast<lv_bar_t*>(obj);
    bar->min_value = 0;
    bar->max_value = 100;
    bar->start_value = 0;
    bar->cur_value = 0;
    // Ends are inclusive, so x2 = -1 with x1 = 0 is a width of 0: an empty area until the first
    // draw.
    bar->indic_area = lv_area_t{0, 0, -1, -1};
    bar->val_reversed = false;
    bar->mode = LV_BAR_MODE_NORMAL;
    bar->orientation = LV_BAR_ORIENTATION_AUTO;
    anim_reset(obj, &bar->cur_value_anim);
    anim_reset(obj, &bar->start_value_anim);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CHECKABLE);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLL_CHAIN);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
}

// Both animations hold pointers into this lv_bar_t, so they must be gone before its memory is.
void bar_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_bar_t* bar = reinterpret_cast<lv_bar_t*>(obj);
    lv_anim_delete(&bar->cur_value_anim, nullptr);
    lv_anim_delete(&bar->start_value_anim, nullptr);
}

// A fixed orientation wins over the shape. The automatic case compares the outer size, so paddings
// cannot turn the bar.
bool is_horizontal(const lv_obj_t* obj, const lv_bar_t* bar) {
    if(bar->orientation == LV_BAR_ORIENTATION_HORIZONTAL) return true;
    if(bar->orientation == LV_BAR_ORIENTATION_VERTICAL) return false;
    return lv_obj_get_width(obj) >= lv_obj_get_height(obj);
}

// Position of a value along the inner length, in pixels from the minimum.
int32_t value_offset(const lv_bar_t* bar, int32_t length, int32_t value) {
    // A range of one value would divide by zero: nothing is shown then.
    int64_t range = (int64_t)bar->max_value - bar->min_value;
    if(range <= 0) return 0;
    // Multiplies in 64 bits before dividing, to keep precision and avoid overflow. With a range of
    // -50 to 50 and a length of 80, value 0 gives 80 * 50 / 100 = 40.
    return (int32_t)((int64_t)length * ((int64_t)value - bar->min_value) / range);
}

// Interpolates between two pixel offsets rather than between values. From offset 20 to offset 120,
// halfway to LV_BAR_ANIM_STATE_END, it gives 20 + 100 / 2 = 70.
int32_t shown_offset(const lv_bar_t* bar, int32_t length, int32_t value, const lv_bar_anim_t& anim) {
    if(anim.anim_state == LV_BAR_ANIM_STATE_INV) return value_offset(bar, length, value);
    int32_t from = value_offset(bar, length, anim.anim_start);
    int32_t to = value_offset(bar, length, anim.anim_end);
    return from + (to - from) * anim.anim_state / LV_BAR_ANIM_STATE_END;
}

// The main part's inner area, at least LV_BAR_SIZE_MIN thick.
lv_area_t inner_area(const lv_obj_t* obj, bool hor) {
    lv_area_t a = obj->coords;
    a.x1 += lv_obj_get_style_pad_left(obj, LV_PART_MAIN);
    a.x2 -= lv_obj_get_style_pad_right(obj, LV_PART_MAIN);
    a.y1 += lv_obj_get_style_pad_top(obj, LV_PART_MAIN);
    a.y2 -= lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN);
    int32_t barw = lv_area_get_width(&obj->coords), barh = lv_area_get_height(&obj->coords);
    // When the paddings leave too little thickness, they are ignored on that axis and a strip of
    // the minimum size is centred on the bar. The length along the bar is left as it is.
    if(hor && lv_area_get_height(&a) < LV_BAR_SIZE_MIN) {
        a.y1 = obj->coords.y1 + barh / 2 - LV_BAR_SIZE_MIN / 2;
        a.y2 = a.y1 + LV_BAR_SIZE_MIN - 1;
    } else if(!hor && lv_area_get_width(&a) < LV_BAR_SIZE_MIN) {
        a.x1 = obj->coords.x1 + barw / 2 - LV_BAR_SIZE_MIN / 2;
        a.x2 = a.x1 + LV_BAR_SIZE_MIN - 1;
    }
    return a;
}

// Works in three steps: find the indicator's area from the shown offsets, draw the outline
// straight into the target, then draw the body into a temporary buffer whose pixels are masked and
// blended one at a time.
void draw_indicator(lv_obj_t* obj, lv_layer_t* layer) {
    lv_bar_t* bar = as_bar(obj);
    bool hor = is_horizontal(obj, bar);
    const lv_area_t max_area = inner_area(obj, hor);
    int32_t length = hor ? lv_area_get_width(&max_area) : lv_area_get_height(&max_area);
    int32_t start = shown_offset(bar, length, bar->start_value, bar->start_value_anim);
    int32_t cur = shown_offset(bar, length, bar->cur_value, bar->cur_value_anim);
    lv_area_t indic = max_area;
    // Reversed values grow from the other end.
    bool from_far_end = bar->val_reversed != (hor && lv_obj_get_style_base_dir(obj, LV_PART_MAIN) == LV_BASE_DIR_RTL);
    // Reversal and right-to-left direction cancel each other out. With an inner area from x = 10
    // to 109, start 0 and cur 30, this branch gives 10 to 39 and the next one 80 to 109, both 30
    // pixels wide.
    if(hor && !from_far_end) {
        indic.x2 = max_area.x1 + cur - 1;
        indic.x1 = max_area.x1 + start;
    } else if(hor) {
        indic.x1 = max_area.x2 - cur + 1;
        indic.x2 = max_area.x2 - start;
    } else if(!from_far_end) {
        // Screen y grows downwards, so the minimum end of a vertical bar is y2.
        indic.y1 = max_area.y2 - cur + 1;
        indic.y2 = max_area.y2 - start;
    } else {
        indic.y2 = max_area.y1 + cur - 1;
        indic.y1 = max_area.y1 + start;
    }
    bar->indic_area = indic;
    // An offset of 0 for both ends gives x2 = x1 - 1, an empty area. indic_area is updated before
    // this return, so it never keeps an older position.
    if(indic.x1 > indic.x2 || indic.y1 > indic.y2) return;

    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    lv_obj_init_draw_rect_dsc(obj, LV_PART_INDICATOR, &dsc);
    int32_t bg_radius = lv_obj_get_style_radius(obj, LV_PART_MAIN);
    int32_t indic_radius = dsc.radius;

    // The outline only when the indicator is longer than its round ends.
    int32_t indic_len = hor ? lv_area_get_width(&indic) : lv_area_get_height(&indic);
    int32_t short_side = LV_MIN(lv_area_get_width(&indic), lv_area_get_height(&indic));
    // With radius 10 and a short side of 8 the limit is min(10, 4) * 2 = 8, so an outline needs a
    // length of at least 9.
    if(indic_len > LV_MIN(indic_radius, short_side / 2) * 2 && dsc.outline_width > 0) {
        lv_draw_rect_dsc_t outline = dsc;
        outline.bg_opa = LV_OPA_TRANSP;
        outline.border_opa = LV_OPA_TRANSP;
        lv_draw_rect(layer, &outline, &indic);
    }

    // Background and border into a layer of their own, then cut to the two
    // rounded shapes on the way into the target.
    lv_area_t clip;
    if(!lv_area_intersect(&clip, &indic, &layer->_clip_area)) return;
    int32_t w = lv_area_get_width(&clip), h = lv_area_get_height(&clip);
    // Zeroed bytes are fully transparent, which lets the loop below skip pixels that nothing was
    // drawn on. The vector must outlive the layer that draws into it.
    std::vector<uint8_t> px((size_t)w * h * 4, 0);
    lv_draw_buf_t buf;
    lv_layer_t part;
    lv_layer_init_over_buffer(&part, &buf, px.data(), w, h, LV_COLOR_FORMAT_ARGB8888);
    // Giving the buffer the clip's screen position lets both draws below use the same coordinates
    // as the target layer.
    part.buf_area = clip;
    part._clip_area = clip;
    lv_draw_rect_dsc_t bg = dsc;
    bg.border_opa = LV_OPA_TRANSP;
    bg.outline_opa = LV_OPA_TRANSP;
    bg.shadow_opa = LV_OPA_TRANSP;
    // Drawn over max_area and not over indic, so the gradient does not squeeze as the value
    // changes; the clip keeps just the indicator's part.
    lv_draw_rect(&part, &bg, &max_area);
    lv_draw_rect_dsc_t border = dsc;
    border.bg_opa = LV_OPA_TRANSP;
    border.outline_opa = LV_OPA_TRANSP;
    border.shadow_opa = LV_OPA_TRANSP;
    lv_draw_rect(&part, &border, &indic);
    for(int32_t y = clip.y1; y <= clip.y2; y++) {
        for(int32_t x = clip.x1; x <= clip.x2; x++) {
            // With a clip 10 pixels wide, the pixel 2 rows down and 3 to the right starts at byte
            // (2 * 10 + 3) * 4 = 92.
            const uint8_t* p = &px[((size_t)(y - clip.y1) * w + (size_t)(x - clip.x1)) * 4];
            if(p[3] == 0) continue;
            uint32_t cov = rounded_rect_coverage(layer, indic, indic_radius, x, y);
            // Coverages multiply as fractions of 255: 128 in both shapes leaves 128 * 128 / 255 =
            // 64.
            cov = cov * rounded_rect_coverage(layer, obj->coords, bg_radius, x, y) / 255;
            uint32_t opa = p[3] * cov / 255;
            // The buffer holds blue, green, red, alpha, hence the swapped order of the indexes.
            if(opa) blend_pixel(layer, x, y, lv_color_make(p[2], p[1], p[0]), (lv_opa_t)opa);
        }
    }
}

void bar_event(const lv_obj_class_t*, lv_event_t* e) {
    // The base class handles the event first; if it does not return OK, the object must not be
    // touched further.
    if(lv_obj_event_base(&lv_bar_class, e) != LV_RESULT_OK) return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    switch(lv_event_get_code(e)) {
    case LV_EVENT_REFR_EXT_DRAW_SIZE: {
        // The indicator's outline may reach past the bar.
        int32_t* s = static_cast<int32_t*>(lv_event_get_param(e));
        int32_t ow = lv_obj_get_style_outline_width(obj, LV_PART_INDICATOR);
        if(ow && lv_obj_get_style_outline_opa(obj, LV_PART_INDICATOR) > LV_OPA_MIN) {
            *s = LV_MAX(*s, ow + lv_obj_get_style_outline_pad(obj, LV_PART_INDICATOR));
        }
        break;
    }
    case LV_EVENT_PRESSED:
    case LV_EVENT_RELEASED:
    case LV_EVENT_STYLE_CHANGED:
        lv_obj_invalidate(obj);
        break;
    case LV_EVENT_DRAW_MAIN:
        draw_indicator(obj, lv_event_get_layer(e));
        break;
    default:
        break;
    }
}

} // namespace

extern "C" {

// The initialisers are positional and must follow the field order of lv_obj_class_t.
// sizeof(lv_bar_t) reserves room for the bar's own fields.
const lv_obj_class_t lv_bar_class = {
    &lv_obj_class,
    bar_constructor,
    bar_destructor,
    bar_event,
    nullptr,
    "bar",
    LV_DPI_DEF * 2,
    LV_DPI_DEF / 10,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    sizeof(lv_bar_t),
    0,
};

lv_obj_t* lv_bar_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_bar_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t anim) {
    lv_bar_t* bar = as_bar(obj);
    // Clamped to the range first, then raised to the start value. With range 0 to 100 and start
    // 30, 150 becomes 100 and 10 becomes 30.
    value = LV_CLAMP(bar->min_value, value, bar->max_value);
    value = LV_MAX(value, bar->start_value);
    // Compares with the target, so repeating a value leaves its running animation alone.
    if(bar->cur_value == value) return;
    set_value_with_anim(obj, value, &bar->cur_value, &bar->cur_value_anim, anim);
}

// A range given backwards is stored in order with a flag: (100, 0) becomes 0 to 100 with
// val_reversed set, so the rest of the code can rely on min_value <= max_value.
void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max) {
    lv_bar_t* bar = as_bar(obj);
    bar->val_reversed = min > max;
    int32_t new_min = LV_MIN(min, max), new_max = LV_MAX(min, max);
    // The limits can be equal while the direction has just changed, so a redraw is still needed.
    if(bar->min_value == new_min && bar->max_value == new_max) {
        lv_obj_invalidate(obj);
        return;
    }
    bar->min_value = new_min;
    bar->max_value = new_max;
    if(bar->mode != LV_BAR_MODE_RANGE) bar->start_value = new_min;
    int32_t clamped = LV_CLAMP(new_min, bar->cur_value, new_max);
    // A value outside the new range is moved without animation: 80 becomes 50 when the range
    // shrinks to 0 to 50.
    if(clamped != bar->cur_value) set_value_with_anim(obj, clamped, &bar->cur_value, &bar->cur_value_anim, LV_ANIM_OFF);
    lv_obj_invalidate(obj);
}

// Reports the value being animated to, not the position shown at the moment.
int32_t lv_bar_get_value(const lv_obj_t* obj) {
    const lv_bar_t* bar = as_bar(obj);
    return bar->cur_value_anim.anim_state != LV_BAR_ANIM_STATE_INV ? bar->cur_value_anim.anim_end : bar->cur_value;
}

// The smaller limit even on a reversed bar: after a range of (100, 0) this returns 0.
int32_t lv_bar_get_min_value(const lv_obj_t* obj) {
    return as_bar(obj)->min_value;
}
int32_t lv_bar_get_max_value(const lv_obj_t* obj) {
    return as_bar(obj)->max_value;
}

} // extern "C"
