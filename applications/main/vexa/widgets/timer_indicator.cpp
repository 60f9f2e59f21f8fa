// The timer indicator: background, progress, mask and foreground layers.
#include "timer_indicator.h"

#include "gui_modules/anim_player.h"
#include "gui_modules/image.h"
#include "vexa_widget_internal.h"

#include <optional>
#include <string>

namespace {

// The window the progress animation slides in: the size of the
// indicator's pictures (a taller animation shows a cut-out).
constexpr int32_t progress_window_width = 41;
constexpr int32_t progress_window_height = 16;

// Owned copies of the preset's paths, because a transition may read them many frames after
// timer_indicator_set_preset returned and the caller's strings may be gone by then. An empty
// optional leaves the layer out; an empty string would still count as a path and create the layer.
struct OwnedPreset {
    std::optional<std::string> background;
    std::optional<std::string> progress;
    std::optional<std::string> mask;
    std::optional<std::string> foreground;
    TimerIndicatorProgressDirection direction = TimerIndicatorProgressDirectionHorizontal;
    int8_t start_offset_px = 0;
    int8_t end_offset_px = 0;
};

// NULL has to be caught here, since std::string must not be built from a null pointer.
std::optional<std::string> copy_of(const char* path) {
    return path ? std::optional<std::string>(path) : std::nullopt;
}

} // namespace

// The base comes first because LVGL hands the constructor and destructor an lv_obj_t pointer that
// is cast to this type. The layers belong to the LVGL tree as children; only current_preset is
// owned directly.
struct TimerIndicator {
    Widget base;
    AnimPlayer* bg_anim;
    AnimPlayer* progress_anim;
    Image* progress_mask;
    Image* fg_image;
    OwnedPreset* current_preset;
};

namespace {

using namespace vexa_widgets;

TimerIndicator* checked(TimerIndicator* indicator) {
    rova_check(indicator);
    return indicator;
}

// Cleaning the object deletes its children, so their pointers are cleared with them. The null
// progress_anim is also what makes timer_indicator_set_progress do nothing while a transition
// plays.
void delete_children(TimerIndicator* indicator) {
    lv_obj_clean(obj_of(&indicator->base));
    indicator->bg_anim = nullptr;
    indicator->progress_anim = nullptr;
    indicator->progress_mask = nullptr;
    indicator->fg_image = nullptr;
}

// Rebuilds the layers from the stored preset. The order of creation is the order of drawing, as
// LVGL draws later children over earlier ones, so these blocks must not change places.
void apply_preset(TimerIndicator* indicator) {
    delete_children(indicator);
    const OwnedPreset& preset = *indicator->current_preset;
    if(preset.background) {
        indicator->bg_anim = anim_player_alloc(&indicator->base);
        anim_player_set_source(indicator->bg_anim, preset.background->c_str());
    }
    if(preset.progress) {
        indicator->progress_anim = anim_player_alloc(&indicator->base);
        widget_set_size(anim_player_get_base(indicator->progress_anim), progress_window_width, progress_window_height);
        anim_player_set_source(indicator->progress_anim, preset.progress->c_str());
    }
    if(preset.mask) {
        indicator->progress_mask = image_alloc(&indicator->base);
        // Where the mask is white, what was drawn below stays as it is; where it is black, it
        // turns black.
        widget_set_blend_mode(image_get_base(indicator->progress_mask), WidgetBlendModeMultiply);
        image_set_source(indicator->progress_mask, preset.mask->c_str());
    }
    if(preset.foreground) {
        indicator->fg_image = image_alloc(&indicator->base);
        image_set_source(indicator->fg_image, preset.foreground->c_str());
    }
    // Puts the new animation at its start offset. Progress is not stored, so a value set before or
    // during a preset change has to be set again by the caller.
    timer_indicator_set_progress(indicator, 0.0f);
}

// Waits for the end of the transition and lets ordinary frames pass. An error ends the wait as
// well, so a transition that breaks off still brings in the preset.
void transition_frame(AnimPlayer* player, const AnimFileFrameInfo* info, void* context) {
    if(!(info->flags & (AnimFileFrameFlagFinished | AnimFileFrameFlagError))) return;
    // Has to come before apply_preset, while the player still exists.
    anim_player_set_frame_callback(player, nullptr, nullptr);
    // Deletes the player whose frame this is; nothing of it is used after.
    apply_preset(static_cast<TimerIndicator*>(context));
}

// The preset exists from here to the destructor, so other methods use current_preset without a
// null check. It starts with no layers at all.
void timer_indicator_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* indicator = reinterpret_cast<TimerIndicator*>(obj);
    indicator->current_preset = new OwnedPreset();
}

// The layers need no care here: LVGL deletes the children together with the object.
void timer_indicator_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* indicator = reinterpret_cast<TimerIndicator*>(obj);
    delete indicator->current_preset;
}

} // namespace

extern "C" const lv_obj_class_t timer_indicator_lvgl_class =
    widget_class("widget-timer-indicator", timer_indicator_constructor, timer_indicator_destructor,
                 sizeof(TimerIndicator), LV_SIZE_CONTENT, LV_SIZE_CONTENT);

TimerIndicator* timer_indicator_alloc(Widget* parent) {
    rova_check(parent);
    return reinterpret_cast<TimerIndicator*>(make(&timer_indicator_lvgl_class, obj_of(parent)));
}

void timer_indicator_free(TimerIndicator* indicator) {
    lv_obj_delete(obj_of(&checked(indicator)->base));
}

Widget* timer_indicator_get_base(TimerIndicator* indicator) {
    return &checked(indicator)->base;
}

// Stores the preset first, then either builds its layers at once or shows the transition player
// alone until transition_frame builds them. A call during a running transition deletes that
// player, and the newer preset takes over.
void timer_indicator_set_preset(TimerIndicator* indicator, const TimerIndicatorPreset* preset,
                                const TimerIndicatorTransition* transition) {
    checked(indicator);
    rova_check(preset);
    *indicator->current_preset = OwnedPreset{
        copy_of(preset->background_config.anim_path),
        copy_of(preset->progress_config.anim_path),
        copy_of(preset->progress_config.mask_path),
        copy_of(preset->foreground_config.image_path),
        preset->progress_config.direction,
        preset->progress_config.start_offset_px,
        preset->progress_config.end_offset_px,
    };
    if(!transition || !transition->anim_path) {
        apply_preset(indicator);
        return;
    }
    delete_children(indicator);
    indicator->bg_anim = anim_player_alloc(&indicator->base);
    if(!anim_player_set_source(indicator->bg_anim, transition->anim_path)) {
        // Without its animation the transition has nothing to wait for.
        apply_preset(indicator);
        return;
    }
    anim_player_set_section(indicator->bg_anim, AnimFilePlayFlagNone, "default");
    // Set before the start, so that the finishing frame cannot be missed, however short the
    // animation is.
    anim_player_set_frame_callback(indicator->bg_anim, transition_frame, indicator);
    anim_player_start(indicator->bg_anim);
}

void timer_indicator_set_progress(TimerIndicator* indicator, float progress) {
    checked(indicator);
    if(!indicator->progress_anim) return;
    const OwnedPreset& preset = *indicator->current_preset;
    // Linear between the two offsets: from -40 to 0 at progress 0.25 this gives -40 + 40 * 0.25 =
    // -30. The value is not clamped, so progress outside 0..1 goes past the offsets. The int8_t
    // difference is computed as int and cannot overflow.
    const float offset =
        float(preset.start_offset_px) + float(preset.end_offset_px - preset.start_offset_px) * progress;
    switch(preset.direction) {
    case TimerIndicatorProgressDirectionHorizontal:
        anim_player_set_offset(indicator->progress_anim, offset, 0.0f);
        break;
    case TimerIndicatorProgressDirectionVertical:
        anim_player_set_offset(indicator->progress_anim, 0.0f, offset);
        break;
    default:
        // The direction is checked nowhere else. As apply_preset ends in this method, a bad value
        // stops the system as soon as a preset with a progress animation is applied.
        rova_crash("Invalid TimerIndicatorProgressDirection value");
    }
}

void timer_indicator_enable_animations(TimerIndicator* indicator, bool enable) {
    checked(indicator);
    (void)enable;
}
