/* TimerLabel: the time left at the right of the front display (40 px
 * wide, full height): minutes and seconds below an hour, hours and
 * minutes with superscript seconds from an hour, "LEFT" below. In the last
 * seconds the text turns to the preset's colour and blinks. A background
 * gradient may darken the picture behind it; showing and hiding slide
 * that gradient and fade the text.
 *
 * Called with the GUI lock held; the animations step on the "Gui" thread.
 * A NULL label or preset stops the system. */
#pragma once

#include "pixels/color.h"
#include "gui/widget.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TimerLabel TimerLabel;

typedef struct {
    struct {
        Color base;  /* the text from 4 s left */
        Color blink; /* the blink's peak from 3 s left */
    } countdown_colors;
} TimerLabelPreset;

#define TIMER_LABEL_FONT_REGULAR "/ext/apps_assets/shared/fonts/vexa_regular_7.font"
#define TIMER_LABEL_FONT_CONDENSED "/ext/apps_assets/shared/fonts/vexa_condensed_7.font"
#define TIMER_LABEL_FONT_SUPERSCRIPT "/ext/apps_assets/shared/fonts/vexa_superscript_7.font"

extern const lv_obj_class_t timer_label_lvgl_class;

TimerLabel* timer_label_alloc(Widget* parent);
void timer_label_free(TimerLabel* label);
Widget* timer_label_get_base(TimerLabel* label);
/* Seconds left; called once a second while a countdown runs. */
void timer_label_set_time(TimerLabel* label, uint32_t seconds);
void timer_label_set_preset(TimerLabel* label, const TimerLabelPreset* preset);
void timer_label_enable_background(TimerLabel* label, bool enable);
/* Nothing when already shown or hidden. */
void timer_label_show(TimerLabel* label, bool animated);
void timer_label_hide(TimerLabel* label, bool animated);

#ifdef __cplusplus
}
#endif
