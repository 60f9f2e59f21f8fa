/* ProgressView: a bar per interval of an Interval timer, work and rest
 * alternating: done bars in their colour, the one just done filling up,
 * the next one blinking while the timer waits, the rest grey. Full width,
 * content height; a long row scrolls to keep the current bars in view.
 *
 * Called with the GUI lock held; the animations step on the "Gui" thread.
 * A NULL view stops the system. */
#pragma once

#include "gui/widget.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ProgressView ProgressView;

extern const lv_obj_class_t progress_view_lvgl_class;

ProgressView* progress_view_alloc(Widget* parent);
void progress_view_free(ProgressView* view);
Widget* progress_view_get_base(ProgressView* view);
/* interval_idx: the interval just done (work 0, rest 1, work 2, ...);
 * cycles_count at least 1 (less stops the system); wait_next: the timer
 * waits to start the next interval. Rebuilds the bars. */
void progress_view_set_progress(ProgressView* view, uint32_t interval_idx, uint32_t cycles_count, bool wait_next);

#ifdef __cplusplus
}
#endif
