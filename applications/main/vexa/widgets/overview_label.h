/* OverviewLabel: an Interval timer's work and rest lengths side by side
 * ("WORK" and "REST" over the values), each column lighting up once.
 * Full size.
 *
 * Called with the GUI lock held; the highlights step on the "Gui" thread.
 * A NULL label stops the system. */
#pragma once

#include "gui/widget.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OverviewLabel OverviewLabel;

#define OVERVIEW_LABEL_TITLE_FONT "/ext/apps_assets/shared/fonts/vexa_tiny.font"

extern const lv_obj_class_t overview_label_lvgl_class;

OverviewLabel* overview_label_alloc(Widget* parent);
void overview_label_free(OverviewLabel* label);
Widget* overview_label_get_base(OverviewLabel* label);
/* Below an hour "20m", whole hours "2h", otherwise "1:30"; starts the
 * highlights. */
void overview_label_set_intervals(OverviewLabel* label, uint32_t work_minutes, uint32_t rest_minutes);

#ifdef __cplusplus
}
#endif
