/* SummaryLabel: at the end of a run, the cycles done ("3/3" beside a red
 * tick) or "Well done!", switching between the two with a slide.
 * Content-sized.
 *
 * Called with the GUI lock held; the slide steps on the "Gui" thread. A
 * NULL label stops the system. */
#pragma once

#include "gui/widget.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SummaryLabel SummaryLabel;

#define SUMMARY_LABEL_TICK_PATH "/ext/apps_assets/vexa/images/tick_red_6x5.image"

extern const lv_obj_class_t summary_label_lvgl_class;

SummaryLabel* summary_label_alloc(Widget* parent);
void summary_label_free(SummaryLabel* label);
Widget* summary_label_get_base(SummaryLabel* label);
/* Shows "count/count" in place of the message. */
void summary_label_set_cycles_count(SummaryLabel* label, uint32_t count);
/* Slides the other part in over 250 ms. */
void summary_label_switch_display(SummaryLabel* label);

#ifdef __cplusplus
}
#endif
