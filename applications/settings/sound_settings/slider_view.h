// SliderView: a bar, "<", the value with its suffix and ">", and an icon
// that follows the value's level; laid over the bar on the front display and
// in a column on the back. Short Up and Down step the value within its
// range and call the callback (also when the value stayed at an end).
//
// Called with the GUI lock held; the callback runs on the "Gui" thread with
// the lock held. Misuse stops the system.
#pragma once

#include "gui/widget.h"
#include "pixels/color.h"

#include <stdint.h>

struct SliderView;
typedef void (*SliderViewCallback)(int32_t value, void* context);

extern "C" const lv_obj_class_t slider_view_lvgl_class;

SliderView* slider_view_alloc(Widget* parent);
void slider_view_free(SliderView* view);
// max below min stops the system; the value is clamped into the range.
void slider_view_set_range(SliderView* view, int32_t min, int32_t max);
// Above 0.
void slider_view_set_step(SliderView* view, int32_t step);
// Clamped into the range; calls no callback.
void slider_view_set_value(SliderView* view, int32_t value);
void slider_view_set_suffix(SliderView* view, const char* suffix);
// The first image added whose level is not above the value is shown.
void slider_view_add_level_image(SliderView* view, int32_t level, const char* path);
void slider_view_set_bar_gradient(SliderView* view, Color start, Color end);
void slider_view_set_callback(SliderView* view, SliderViewCallback callback, void* context);
