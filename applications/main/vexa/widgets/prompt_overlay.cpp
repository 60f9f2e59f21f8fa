// The prompt overlay: the wave's rounds, the target's bounce and the Start
// key's press.
#include "prompt_overlay.h"

#include "gui_modules/widget_authoring.h"
#include "vexa_widget_internal.h"

namespace {

using namespace vexa_widgets;

// The target's y offset by wave frame; 0 beyond.
constexpr std::array<int8_t, 30> bounce = {
    0, 0, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1,
};
constexpr int32_t pressed_offset_px = 2;

// One round: 1 s of rest, then the value runs 0..3 over 3 s; the wave
// restarts at 1 and the callback runs at 2.
constexpr uint32_t round_delay_ms = 1000;
constexpr uint32_t round_ms = 3000;
constexpr int32_t round_end = 3;
constexpr int32_t wave_at = 1;
constexpr int32_t callback_at = 2;

} // namespace

// base comes first, so a pointer to the widget or the LVGL object can be cast to this struct. The
// target is borrowed: the overlay moves it but does not delete it.
struct PromptOverlay {
    AnimPlayer base;
    Widget* target;
    PromptOverlayCallback callback;
    void* callback_context;
    bool is_pressed;
    // The value at the previous step, against which round_step detects a crossing.
    int32_t last_round_value;
};

namespace {

PromptOverlay* checked(PromptOverlay* overlay) {
    rova_check(overlay);
    return overlay;
}

void set_target_offset(PromptOverlay* overlay, int32_t offset) {
    if(overlay->target) lv_obj_set_style_translate_y(obj_of(overlay->target), offset, LV_PART_MAIN);
}

// Takes the offset from the frame being shown, which keeps the bounce in step with the wave: frame
// 6 puts the target 2 px down, frame 30 and later at 0. While Start is held the pressed offset
// stands, and an error frame leaves the target where it is.
void wave_frame(AnimPlayer*, const AnimFileFrameInfo* info, void* context) {
    auto* overlay = static_cast<PromptOverlay*>(context);
    if(overlay->is_pressed || (info->flags & AnimFileFrameFlagError)) return;
    set_target_offset(overlay, info->index < bounce.size() ? bounce[info->index] : 0);
}

void play_wave(PromptOverlay* overlay, const char* section) {
    anim_player_set_section(&overlay->base, AnimFilePlayFlagNone, section);
    anim_player_start(&overlay->base);
}

// Acts on thresholds crossed rather than exact values, so a late step from 0 straight to 2 still
// starts the wave and runs the callback.
void round_step(void* var, int32_t value) {
    auto* overlay = static_cast<PromptOverlay*>(var);
    const int32_t last = overlay->last_round_value;
    overlay->last_round_value = value;
    if(value == last) return;
    // A new round starts from 0 again.
    if(value < last) return;
    if(last < wave_at && value >= wave_at) play_wave(overlay, "default");
    if(last < callback_at && value >= callback_at && overlay->callback) overlay->callback(overlay->callback_context);
}

// Begins again with the rest, dropping any round under way; last_round_value returns to 0 so that
// crossings are measured from the new start.
void start_rounds(PromptOverlay* overlay) {
    lv_anim_delete(overlay, round_step);
    overlay->last_round_value = 0;
    lv_anim_t rounds = anim_of(overlay, round_step, {0, round_end, round_ms, round_delay_ms});
    lv_anim_set_repeat_count(&rounds, LV_ANIM_REPEAT_INFINITE);
    // The 1 s rest comes once, before the first round; repeats follow each other directly, 3 s
    // apart.
    lv_anim_set_repeat_delay(&rounds, 0);
    lv_anim_set_early_apply(&rounds, false);
    lv_anim_start(&rounds);
}

bool prompt_overlay_input(Widget* widget, const InputEvent* event) {
    auto* overlay = reinterpret_cast<PromptOverlay*>(widget);
    if(event->key != InputKeyStart) return false;
    if(event->type == InputTypePress) {
        // Set before the idle section plays, so its frames cannot move the target off the pressed
        // offset.
        overlay->is_pressed = true;
        play_wave(overlay, "idle");
        // With the rounds gone, neither the wave nor the callback comes while the key is held.
        lv_anim_delete(overlay, round_step);
        set_target_offset(overlay, pressed_offset_px);
        return true;
    }
    if(event->type == InputTypeRelease) {
        overlay->is_pressed = false;
        set_target_offset(overlay, 0);
        // The wave does not return at once: it waits for the rest and then for value 1 of the
        // fresh round.
        start_rounds(overlay);
        return true;
    }
    // Short Start is the scene's.
    return false;
}

const WidgetClassData prompt_overlay_class_data = {
    .input_callback = prompt_overlay_input,
    .style_callbacks = {nullptr, nullptr},
    .draw_scrollbar_thumb = nullptr,
};

void prompt_overlay_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* overlay = reinterpret_cast<PromptOverlay*>(obj);
    widget_set_blend_mode(&overlay->base.base, WidgetBlendModeAdditive);
    anim_player_set_frame_callback(&overlay->base, wave_frame, overlay);
    // The rounds start even if the source could not be set, so the callback does not depend on the
    // animation file.
    if(anim_player_set_source(&overlay->base, PROMPT_OVERLAY_WAVE_PATH)) play_wave(overlay, "default");
    start_rounds(overlay);
}

// Puts the target back in place, so the target must still exist here or have been cleared
// beforehand.
void prompt_overlay_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* overlay = reinterpret_cast<PromptOverlay*>(obj);
    lv_anim_delete(overlay, round_step);
    set_target_offset(overlay, 0);
}

} // namespace

// Derives from the AnimPlayer class, whose constructor LVGL runs first, so the player is ready for
// the constructor above.
extern "C" const lv_obj_class_t prompt_overlay_lvgl_class =
    widget_class("widget-prompt-overlay", prompt_overlay_constructor, prompt_overlay_destructor, sizeof(PromptOverlay),
                 LV_SIZE_CONTENT, LV_SIZE_CONTENT, &prompt_overlay_class_data, &anim_player_lvgl_class);

PromptOverlay* prompt_overlay_alloc(Widget* parent) {
    rova_check(parent);
    return reinterpret_cast<PromptOverlay*>(make(&prompt_overlay_lvgl_class, obj_of(parent)));
}

void prompt_overlay_free(PromptOverlay* overlay) {
    lv_obj_delete(obj_of(&checked(overlay)->base.base));
}

Widget* prompt_overlay_get_base(PromptOverlay* overlay) {
    return &checked(overlay)->base.base;
}

// The old target is moved back first, so replace or clear it while it still exists. A target set
// while Start is held is not pressed down until the next press.
void prompt_overlay_set_animation_target(PromptOverlay* overlay, Widget* widget) {
    checked(overlay);
    set_target_offset(overlay, 0);
    overlay->target = widget;
}

void prompt_overlay_set_callback(PromptOverlay* overlay, PromptOverlayCallback callback, void* context) {
    checked(overlay)->callback = callback;
    overlay->callback_context = context;
}
