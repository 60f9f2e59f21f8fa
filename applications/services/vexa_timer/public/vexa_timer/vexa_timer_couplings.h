/*
 * What the timer service offers the couplings that join it to the rest of
 * the product (the status lights, the Matter switch, the desktop and the
 * timer app): a registration of callbacks with context, and the calls of
 * the timer the callbacks may make. The service knows nothing of what it
 * is coupled to; whoever composes the product registers the couplings
 * once, before the timer thread starts. With none registered (the
 * service's own tests) the timer drives nothing.
 *
 * Every callback and every call below runs on the timer thread. None may
 * wait without bound: the app and the services the couplings reach make
 * blocking timer calls of their own.
 */
#pragma once

#include "vexa_timer/vexa_timer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    /* At start-up, after the event pubsub exists (vexa_timer_get_pubsub). */
    void (*init)(VexaTimer* timer, void* context);
    /* Shows the timer app with `app_config`. */
    void (*start_app)(VexaTimer* timer, const VexaAppConfig* app_config, void* context);
    /* Asks a running timer app to leave; must not wait. */
    void (*exit_app)(VexaTimer* timer, void* context);
    /* A report of the Matter switch (vexa_timer_offer_matter), on its turn. */
    void (*handle_switch_state)(VexaTimer* timer, MatterSwitchState switch_state, void* context);
} VexaTimerCouplings;

/* Once, before the timer thread starts; every callback must be set. A
 * second registration stops the system. */
void vexa_timer_set_couplings(const VexaTimerCouplings* couplings, void* context);

/* What the couplings read and do of the timer; all on the timer thread. */
RovaEventLoop* vexa_timer_get_event_loop(VexaTimer* timer);
VexaTimerState vexa_timer_get_state(const VexaTimer* timer);
uint32_t vexa_timer_get_elapsed_s(const VexaTimer* timer);
/* Of the running configuration. */
bool vexa_timer_is_smart_home_enabled(const VexaTimer* timer);
/* The last known state of the Matter switch; Unknown until its first report. */
MatterSwitchState vexa_timer_get_matter_switch_state(const VexaTimer* timer);
void vexa_timer_set_matter_switch_state(VexaTimer* timer, MatterSwitchState state);
/* The Toggle, Skip and Stop commands, run at once. */
void vexa_timer_do_toggle(VexaTimer* timer);
void vexa_timer_do_skip(VexaTimer* timer);
void vexa_timer_do_stop(VexaTimer* timer);
/* Starts the "vexa" profile (when idle) or resumes, with smart home on and
 * the timer app shown. */
void vexa_timer_smart_home_start_app(VexaTimer* timer);
/* Queues a Matter report, waiting at most timeout_ms for room; false when
 * dropped. Any thread but the timer's. */
bool vexa_timer_offer_matter(VexaTimer* timer, MatterSwitchState switch_state, uint32_t timeout_ms);

#ifdef __cplusplus
}
#endif
