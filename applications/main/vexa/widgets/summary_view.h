/* SummaryView: a bar per cycle of a finished Interval timer (at most 10)
 * in a grey tray, lighting up one after the other with a white flash;
 * a callback follows the last bar. Content-sized.
 *
 * Called with the GUI lock held; the sequence and the callback run on the
 * "Gui" thread. A NULL view stops the system. */
#pragma once

#include "gui/widget.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SummaryView SummaryView;
typedef void (*SummaryViewCompletedCallback)(void* context);

#define SUMMARY_VIEW_MAX_ELEMENTS 10

extern const lv_obj_class_t summary_view_lvgl_class;

SummaryView* summary_view_alloc(Widget* parent);
void summary_view_free(SummaryView* view);
Widget* summary_view_get_base(SummaryView* view);
/* Adds min(count, 10) bars and starts the sequence 500 ms later. */
void summary_view_set_cycles_count(SummaryView* view, uint32_t count);
void summary_view_set_completed_callback(SummaryView* view, SummaryViewCompletedCallback callback, void* context);

#ifdef __cplusplus
}
#endif
