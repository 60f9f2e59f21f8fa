/*
 * The timer service's couplings to the status lights, Matter, the desktop
 * and the timer app. The firmware registers them once at start, before the
 * services start; a build without them has a timer that drives nothing.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Before the timer thread starts; once. */
void vexa_timer_couplings_register(void);

#ifdef __cplusplus
}
#endif
