/* TimerIndicator: the picture of a running interval on the front display,
 * in up to four layers drawn in this order: a looping background
 * animation, a progress animation that slides as the interval runs, a
 * mask multiplied over it and a foreground image. A new preset may be
 * brought in by a transition animation played first.
 *
 * Called with the GUI lock held; frames advance on the "Gui" thread. A
 * NULL indicator or preset stops the system. */
#pragma once

#include "gui/widget.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TimerIndicator TimerIndicator;

typedef enum : uint8_t {
    TimerIndicatorProgressDirectionHorizontal = 0,
    TimerIndicatorProgressDirectionVertical = 1,
} TimerIndicatorProgressDirection;

/* Any path may be NULL: that layer is left out. */
typedef struct {
    struct {
        const char* anim_path;
    } background_config;
    struct {
        const char* anim_path;
        const char* mask_path;
        TimerIndicatorProgressDirection direction;
        int8_t start_offset_px; /* at progress 0 */
        int8_t end_offset_px;   /* at progress 1 */
    } progress_config;
    struct {
        const char* image_path;
    } foreground_config;
} TimerIndicatorPreset;

typedef struct {
    const char* anim_path;
    uint32_t duration_ms;
} TimerIndicatorTransition;

extern const lv_obj_class_t timer_indicator_lvgl_class;

TimerIndicator* timer_indicator_alloc(Widget* parent);
void timer_indicator_free(TimerIndicator* indicator);
Widget* timer_indicator_get_base(TimerIndicator* indicator);
/* The preset's paths are copied. With a transition (may be NULL) its
 * animation plays once first and the preset's layers come when it ends. */
void timer_indicator_set_preset(TimerIndicator* indicator, const TimerIndicatorPreset* preset,
                                const TimerIndicatorTransition* transition);
/* 0..1: where the progress animation stands between its offsets; nothing
 * without a progress animation. */
void timer_indicator_set_progress(TimerIndicator* indicator, float progress);
/* Kept for the scenes' symmetry with pausing: changes nothing. */
void timer_indicator_enable_animations(TimerIndicator* indicator, bool enable);

#ifdef __cplusplus
}
#endif
