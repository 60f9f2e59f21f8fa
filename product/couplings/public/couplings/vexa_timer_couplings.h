/*
 * The product's couplings of the timer service to the status lights,
 * Matter, the desktop and the timer app. The firmware's start-up registers
 * them once, before the services start (vexa_timer_set_couplings); a build
 * without them has a timer that drives nothing.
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
