// The pause overlay: the still, the sign and its text, and the flash.
#include "pause_overlay.h"

#include "gui_modules/anim_player.h"
#include "gui_modules/image.h"
#include "gui_modules/snap_image.h"
#include "vexa_widget_internal.h"

namespace {

using namespace vexa_widgets;

// Covers the screen with a blurred, dimmed still of itself, a blinking sign beside a text, and an
// additive mask clip that plays on showing. The constructor builds the parts once and leaves the
// overlay hidden. pause_overlay_show first ends whatever is still animating, then either fades the
// overlay out and hides it, or takes a new still, starts the sign and the drop, and reveals the
// overlay last.
constexpr uint8_t blur_strength = 255;
constexpr uint8_t dim_strength = 160;
constexpr int32_t layout_gap = 4;
constexpr int32_t layout_y = -1;

constexpr uint32_t blink_ms = 666;
// Equals the drop's delay plus its duration, 83 + 333, so the sign starts to fade once the layout
// has landed.
constexpr uint32_t blink_delay_ms = 416;
constexpr Bezier drop_path = {614, 0, 307, 3072}; // overshoots, then settles
// An offset from the centre, to which the layout is aligned; the drop runs from -4 to layout_y,
// -1, a travel of 3 pixels.
constexpr int32_t drop_from_y = -4;
constexpr uint32_t drop_ms = 333;
constexpr uint32_t drop_delay_ms = 83;
constexpr uint32_t fade_out_ms = 200;

} // namespace

struct PauseOverlay {
    // Must stay first, as the object pointer is cast to PauseOverlay.
    Widget base;
    SnapImage* snap;
    AnimPlayer* mask;
    lv_obj_t* layout;
    Image* pause_img;
};

namespace {

PauseOverlay* checked(PauseOverlay* overlay) {
    rova_check(overlay);
    return overlay;
}

void set_opa(void* var, int32_t value) {
    lv_obj_set_style_opa(static_cast<lv_obj_t*>(var), lv_opa_t(value), LV_PART_MAIN);
}

void set_y(void* var, int32_t value) {
    lv_obj_set_y(static_cast<lv_obj_t*>(var), value);
}

// Runs when the drop's delay is over, so the layout stays out of sight until it begins to move.
void show_layout(lv_anim_t* anim) {
    lv_obj_remove_flag(static_cast<lv_obj_t*>(anim->var), LV_OBJ_FLAG_HIDDEN);
}

// Runs only when the fade completes; a fade deleted by a new show does not reach it, so it cannot
// hide the overlay again.
void hide_overlay(lv_anim_t* anim) {
    lv_obj_add_flag(static_cast<lv_obj_t*>(anim->var), LV_OBJ_FLAG_HIDDEN);
}

// Each animation is found by its target and setter together, so one added to pause_overlay_show
// needs its own line here.
void stop_animations(PauseOverlay* overlay) {
    lv_anim_delete(obj_of(image_get_base(overlay->pause_img)), set_opa);
    lv_anim_delete(overlay->layout, set_y);
    lv_anim_delete(obj_of(&overlay->base), set_opa);
}

void pause_overlay_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* overlay = reinterpret_cast<PauseOverlay*>(obj);
    overlay->snap = snap_image_alloc(&overlay->base);
    snap_image_set_effect(overlay->snap, SnapImageEffectBlur, blur_strength);
    snap_image_set_effect(overlay->snap, SnapImageEffectDim, dim_strength);

    overlay->layout = flex(obj, LV_FLEX_FLOW_ROW, layout_gap);
    lv_obj_set_flex_align(overlay->layout, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_align(overlay->layout, LV_ALIGN_CENTER, 0, layout_y);
    overlay->pause_img = image_alloc(reinterpret_cast<Widget*>(overlay->layout));
    image_set_source(overlay->pause_img, PAUSE_OVERLAY_IMAGE_PATH);
    white_label(overlay->layout, "PAUSED");

    // Created last so that it is drawn above the still and the layout, onto which it is blended.
    overlay->mask = anim_player_alloc(&overlay->base);
    anim_player_set_source(overlay->mask, PAUSE_OVERLAY_MASK_PATH);
    anim_player_pause(overlay->mask);
    widget_set_blend_mode(anim_player_get_base(overlay->mask), WidgetBlendModeAdditive);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
}

void pause_overlay_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    stop_animations(reinterpret_cast<PauseOverlay*>(obj));
}

} // namespace

extern "C" const lv_obj_class_t pause_overlay_lvgl_class =
    widget_class("widget-pause-overlay", pause_overlay_constructor, pause_overlay_destructor, sizeof(PauseOverlay),
                 LV_PCT(100), LV_PCT(100));

PauseOverlay* pause_overlay_alloc(Widget* parent) {
    rova_check(parent);
    return reinterpret_cast<PauseOverlay*>(make(&pause_overlay_lvgl_class, obj_of(parent)));
}

void pause_overlay_free(PauseOverlay* overlay) {
    lv_obj_delete(obj_of(&checked(overlay)->base));
}

Widget* pause_overlay_get_base(PauseOverlay* overlay) {
    return &checked(overlay)->base;
}

void pause_overlay_show(PauseOverlay* overlay, bool show) {
    checked(overlay);
    stop_animations(overlay);
    lv_obj_t* self = obj_of(&overlay->base);
    if(!show) {
        lv_anim_t fade =
            anim_of(self, set_opa, {LV_OPA_COVER, LV_OPA_TRANSP, fade_out_ms, 0, lv_anim_path_ease_in_out});
        lv_anim_set_completed_cb(&fade, hide_overlay);
        lv_anim_start(&fade);
        return;
    }
    // Taken before the overlay is revealed below, so that an overlay that was hidden does not
    // appear in its own still.
    snap_image_capture_display(overlay->snap);

    lv_obj_t* sign = obj_of(image_get_base(overlay->pause_img));
    lv_anim_t blink =
        anim_of(sign, set_opa, {LV_OPA_COVER, LV_OPA_TRANSP, blink_ms, blink_delay_ms, lv_anim_path_ease_in_out});
    lv_anim_set_playback_duration(&blink, blink_ms);
    lv_anim_set_repeat_count(&blink, LV_ANIM_REPEAT_INFINITE);
    lv_anim_start(&blink);

    lv_obj_add_flag(overlay->layout, LV_OBJ_FLAG_HIDDEN);
    lv_anim_t drop = anim_of(overlay->layout, set_y, {drop_from_y, layout_y, drop_ms, drop_delay_ms});
    set_bezier(drop, drop_path);
    lv_anim_set_start_cb(&drop, show_layout);
    lv_anim_start(&drop);

    // A finished fade leaves the opacity at 0; without this reset the next show would clear the
    // hidden flag and still draw nothing.
    set_opa(self, LV_OPA_COVER);
    anim_player_set_section(overlay->mask, AnimFilePlayFlagNone, "default");
    anim_player_start(overlay->mask);
    lv_obj_remove_flag(self, LV_OBJ_FLAG_HIDDEN);
}
