/* Small helpers of the timer app's scenes: the slides of a widget's offset
 * and a callback run once, later, on the app's loop.
 *
 * animate_pos_* are called with the GUI lock held and step on the "Gui"
 * thread. run_later and run_later_cancel are called on the loop's own
 * thread, where the callback also runs; neither waits. NULL arguments stop
 * the system. */
#pragma once

#include "rova/rova.h"
#include "gui/widget.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The x offset from `from` to `to`, easing out without a delay. */
void animate_pos_x(Widget* widget, int32_t from, int32_t to, uint32_t duration_ms);
/* The y offset from `from` to `to` after 10 ms, overshooting and settling. */
void animate_pos_y(Widget* widget, int32_t from, int32_t to, uint32_t duration_ms);

typedef struct RunLater RunLater;
typedef void (*RunLaterCallback)(void* context);

/* Runs the callback once after the delay. The owner always cancels the
 * record, whether it fired or not. */
RunLater* run_later(RovaEventLoop* event_loop, RunLaterCallback callback, void* context, uint32_t delay_ms);
/* Frees the timer and the record; the callback does not run afterwards. */
void run_later_cancel(RunLater* run_later);

#ifdef __cplusplus
}
#endif
