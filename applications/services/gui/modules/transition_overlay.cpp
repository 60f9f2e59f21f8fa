// TransitionOverlay: a snapshot under a colour object and a mask player.
// Every animation runs on the overlay object itself, so deleting the
// overlay stops them.
#include "gui_modules/transition_overlay.h"

#include "gui_modules/anim_player.h"
#include "module_parts_internal.h"
#include "rova/rova.h"
#include "gui_modules/snap_image.h"

// Holds one transition at a time: a preset is stored, show freezes the screen into snap, and start
// animates color or mask over it until the overlay hides itself. Base must stay first, because the
// same address serves as the LVGL object, the animation variable and this struct. The three parts
// are children of the overlay and are deleted with it, while press_widget is only borrowed and may
// be null.
struct TransitionOverlay {
    Widget base;
    SnapImage* snap;
    AnimPlayer* mask;
    lv_obj_t* color;
    Widget* press_widget;
    TransitionOverlayPreset preset;
};

namespace {

constexpr int32_t press_depth_px = 3;
// The mask animation carries no picture value, only timing. Over the range 0 to 1 the linear path
// rounds down, so the value becomes 1 only when the way in has fully elapsed.
constexpr int32_t mask_peak = 1;

TransitionOverlay* checked(TransitionOverlay* overlay) {
    rova_check(overlay);
    return overlay;
}

TransitionOverlay* overlay_of(void* var) {
    return static_cast<TransitionOverlay*>(var);
}

lv_obj_t* obj_of(TransitionOverlay* overlay) {
    return &overlay->base.base;
}

lv_blend_mode_t color_blend_mode(TransitionOverlayBlendMode mode) {
    switch(mode) {
    case TransitionOverlayBlendModeNormal:
        return LV_BLEND_MODE_NORMAL;
    case TransitionOverlayBlendModeMultiply:
        return LV_BLEND_MODE_MULTIPLY;
    case TransitionOverlayBlendModeAdd:
        return LV_BLEND_MODE_ADDITIVE;
    }
    // Reached only by a value outside the enum. There is no default case, so a compiler can warn
    // when a new mode is not handled.
    rova_crash("transition blend mode out of range");
}

// A mask only darkens or lightens what is below it.
lv_blend_mode_t mask_blend_mode(TransitionOverlayBlendMode mode) {
    rova_check(mode != TransitionOverlayBlendModeNormal);
    return color_blend_mode(mode);
}

void set_snapshot_visible(TransitionOverlay* overlay, bool visible) {
    widget_set_visible(snap_image_get_base(overlay->snap), visible);
}

// At the peak the picture underneath becomes the live screen.
void on_peak(TransitionOverlay* overlay, int32_t value, int32_t peak) {
    // Equality is enough because an LVGL animation ends its way in exactly on the end value. Being
    // called again at the peak only hides the snapshot a second time.
    if(value == peak) set_snapshot_visible(overlay, false);
}

// Runs after the way back has ended. The snapshot is unhidden in the same call that hides the
// whole overlay, so the old picture is not drawn again.
void transition_completed(lv_anim_t* anim) {
    TransitionOverlay* overlay = overlay_of(anim->var);
    set_snapshot_visible(overlay, true);
    widget_set_visible(&overlay->base, false);
}

void color_step(void* var, int32_t value) {
    TransitionOverlay* overlay = overlay_of(var);
    lv_obj_set_style_bg_opa(overlay->color, lv_opa_t(value), LV_PART_MAIN);
    on_peak(overlay, value, LV_OPA_COVER);
}

void mask_step(void* var, int32_t value) {
    on_peak(overlay_of(var), value, mask_peak);
}

// Applies one offset to both the frozen picture and the real widget, so they line up when the
// snapshot disappears. Without a pressed widget only the picture moves.
void press_step(void* var, int32_t value) {
    TransitionOverlay* overlay = overlay_of(var);
    widget_set_pos_y(snap_image_get_base(overlay->snap), value);
    if(overlay->press_widget) widget_set_pos_y(overlay->press_widget, value);
}

// Describes a run from 0 to the peak in in_ms and back in out_ms. The overlay is the variable of
// each such animation, which lets one delete call find them all. LVGL copies the description on
// start, so a local one is enough.
lv_anim_t there_and_back(TransitionOverlay* overlay, lv_anim_exec_xcb_t step, int32_t peak, uint32_t in_ms,
                         uint32_t out_ms, lv_anim_path_cb_t path) {
    lv_anim_t anim;
    lv_anim_init(&anim);
    lv_anim_set_var(&anim, overlay);
    lv_anim_set_exec_cb(&anim, step);
    lv_anim_set_values(&anim, 0, peak);
    lv_anim_set_duration(&anim, in_ms);
    lv_anim_set_playback_duration(&anim, out_ms);
    lv_anim_set_path_cb(&anim, path);
    return anim;
}

void run_color(TransitionOverlay* overlay) {
    const TransitionOverlayPreset& preset = overlay->preset;
    lv_obj_set_style_blend_mode(overlay->color, color_blend_mode(preset.blend_mode), LV_PART_MAIN);
    // A previous run may have left some opacity behind, so it is cleared before the object is
    // unhidden below.
    lv_obj_set_style_bg_opa(overlay->color, LV_OPA_TRANSP, LV_PART_MAIN);
    lv_anim_t anim = there_and_back(overlay, color_step, LV_OPA_COVER, preset.timings.in_ms, preset.timings.out_ms,
                                    lv_anim_path_ease_in_out);
    lv_anim_set_completed_cb(&anim, transition_completed);
    lv_anim_start(&anim);
    lv_obj_remove_flag(overlay->color, LV_OBJ_FLAG_HIDDEN);
}

// The player keeps its own frame timing. The animation next to it only decides when the snapshot
// goes and when the overlay hides, whatever the length of the file.
void run_mask(TransitionOverlay* overlay) {
    const TransitionOverlayPreset& preset = overlay->preset;
    lv_obj_set_style_blend_mode(&anim_player_get_base(overlay->mask)->base, mask_blend_mode(preset.blend_mode),
                                LV_PART_MAIN);
    lv_anim_t anim =
        there_and_back(overlay, mask_step, mask_peak, preset.timings.in_ms, preset.timings.out_ms, lv_anim_path_linear);
    lv_anim_set_completed_cb(&anim, transition_completed);
    lv_anim_start(&anim);
    anim_player_start(overlay->mask);
    widget_set_visible(anim_player_get_base(overlay->mask), true);
}

void run_press(TransitionOverlay* overlay) {
    const uint32_t in_ms = overlay->preset.timings.in_ms;
    // Takes in_ms in both directions: with 100 ms in and 400 ms out, the dip is over at 200 ms and
    // the fade at 500 ms. It has no completion callback, because the colour or mask run alone ends
    // the transition.
    lv_anim_t anim = there_and_back(overlay, press_step, press_depth_px, in_ms, in_ms, lv_anim_path_ease_in);
    lv_anim_start(&anim);
}

void reset(TransitionOverlay* overlay) {
    // A null callback matches every animation on the overlay. This comes first so that no later
    // step can move the snapshot or the widget away from 0 again, and a deleted animation does not
    // call its completion callback.
    lv_anim_delete(overlay, nullptr);
    anim_player_pause(overlay->mask);
    anim_player_set_section(overlay->mask, AnimFilePlayFlagNone, "default");
    if(overlay->press_widget) widget_set_pos(overlay->press_widget, 0, 0);
    widget_set_pos(snap_image_get_base(overlay->snap), 0, 0);
}

// Creation order is drawing order: the colour and the mask have to come after the snapshot to
// cover it. The overlay begins hidden, which is also what makes an early start do nothing.
void transition_overlay_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* overlay = reinterpret_cast<TransitionOverlay*>(obj);
    overlay->snap = snap_image_alloc(&overlay->base);
    overlay->color = lv_obj_create(obj);
    lv_obj_set_size(overlay->color, LV_PCT(100), LV_PCT(100));
    overlay->mask = anim_player_alloc(&overlay->base);
    widget_set_visible(&overlay->base, false);
}

} // namespace

extern "C" const lv_obj_class_t transition_overlay_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = transition_overlay_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-transition-overlay",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(TransitionOverlay),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

TransitionOverlay* transition_overlay_alloc(Widget* parent) {
    rova_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&transition_overlay_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<TransitionOverlay*>(obj);
}

void transition_overlay_free(TransitionOverlay* overlay) {
    lv_obj_delete(obj_of(checked(overlay)));
}

Widget* transition_overlay_get_base(TransitionOverlay* overlay) {
    return &checked(overlay)->base;
}

// Stores a copy of the preset and prepares the part it needs. It does not stop a transition that
// is already running; show does that.
void transition_overlay_set_preset(TransitionOverlay* overlay, const TransitionOverlayPreset* preset) {
    checked(overlay);
    rova_check(preset);
    overlay->preset = *preset;
    switch(preset->type) {
    case TransitionOverlayTypeColor:
        lv_obj_set_style_bg_color(overlay->color, gui_modules::lv_color_of(preset->mask.color), LV_PART_MAIN);
        break;
    case TransitionOverlayTypeMask:
        anim_player_set_source(overlay->mask, preset->mask.file_path);
        // The new source is held at once, so no frames play until run_mask starts the player.
        anim_player_pause(overlay->mask);
        break;
    default:
        rova_crash("transition type out of range");
    }
}

// Passing null detaches the widget. The overlay does not own it, so it has to outlive its use here
// or be detached first.
void transition_overlay_set_pressed_widget(TransitionOverlay* overlay, Widget* widget) {
    checked(overlay)->press_widget = widget;
}

// Clears the previous run, captures the screen, and only then makes the overlay visible, so that
// an overlay that was hidden is not part of its own picture. Start must follow to set the
// transition going.
void transition_overlay_show(TransitionOverlay* overlay) {
    checked(overlay);
    reset(overlay);
    snap_image_capture_display(overlay->snap);
    lv_obj_add_flag(overlay->color, LV_OBJ_FLAG_HIDDEN);
    widget_set_visible(anim_player_get_base(overlay->mask), false);
    widget_set_visible(&overlay->base, true);
}

void transition_overlay_start(TransitionOverlay* overlay) {
    checked(overlay);
    // Hidden means that show was not called or that the transition has already completed, so there
    // is no frozen picture to animate.
    if(!widget_is_visible(&overlay->base)) return;
    if(overlay->preset.type == TransitionOverlayTypeColor) {
        run_color(overlay);
    } else {
        run_mask(overlay);
    }
    // The press runs beside the main animation. Both use the overlay as their variable, but their
    // step callbacks differ, so LVGL keeps them apart.
    if(overlay->preset.effect == TransitionOverlayEffectPress) run_press(overlay);
}
