/* ProgressCounter: "done/total" intervals, the done count rolling up from
 * the one before. Content-sized.
 *
 * Called with the GUI lock held; the roll steps on the "Gui" thread. A
 * NULL counter stops the system. */
#pragma once

#include "gui/widget.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ProgressCounter ProgressCounter;

extern const lv_obj_class_t progress_counter_lvgl_class;

ProgressCounter* progress_counter_alloc(Widget* parent);
void progress_counter_free(ProgressCounter* counter);
Widget* progress_counter_get_base(ProgressCounter* counter);
/* done at least 1 (less stops the system): shows done - 1 at once and
 * rolls to done 500 ms later. */
void progress_counter_set_values(ProgressCounter* counter, uint32_t done, uint32_t total);

#ifdef __cplusplus
}
#endif
