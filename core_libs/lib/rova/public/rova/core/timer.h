/* Kernel software timers: the callback runs on the kernel's timer task
 * "TimersSrv", one callback after another, never on the starting thread.
 * Code with an event loop uses the loop's own timers instead.
 *
 * None of these may be called in an interrupt or with interrupts masked. */
#pragma once

#include "rova/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Runs on "TimersSrv": keep it short, never block, protect shared data. */
typedef void (*RovaTimerCallback)(void* context);

typedef enum {
    RovaTimerTypeOnce = 0,
    RovaTimerTypePeriodic = 1, /* as any value other than Once */
} RovaTimerType;

typedef struct RovaTimer RovaTimer;

/* Threads only. The timer is idle until started. */
RovaTimer* rova_timer_alloc(RovaTimerCallback callback, RovaTimerType type, void* context);

/* Threads only, never from the timer's own callback. Waits until the timer
 * task has deleted the timer and any running callback has returned: after
 * this no callback of the timer runs. */
void rova_timer_free(RovaTimer* timer);

/* Threads only; waits for room in the timer task's command queue, not for
 * the timer task to handle the command. Starts an idle timer or
 * restarts a running one with the new period, counted from when the timer
 * task handles the command. `ticks` must be above 0 and not RovaWaitForever.
 * RovaStatusErrorResource when the command could not be queued. */
RovaStatus rova_timer_start(RovaTimer* timer, uint32_t ticks);

/* Threads only; waits like rova_timer_start, so a callback may still be
 * running or due when it returns. Always RovaStatusOk. */
RovaStatus rova_timer_stop(RovaTimer* timer);

/* Threads only, not on "TimersSrv". Waits without limit until the timer
 * task has handled every command queued before the call. */
void rova_timer_flush(void);

#ifdef __cplusplus
}
#endif
