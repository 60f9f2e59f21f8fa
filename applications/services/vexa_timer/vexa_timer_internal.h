/*
 * The timer service's couplings to the rest of the device, called on the
 * timer thread: the status lights, the Matter switch, the timer app and the
 * cloud link. Until those services and the app are part of the build they do
 * nothing, so the timer thread never waits on a thread that does not exist.
 * None of them may wait without bound: the app and the services they reach
 * make blocking timer calls of their own.
 */
#pragma once

#include "vexa_timer/vexa_timer.h"
#include "vexa_timer/vexa_timer_couplings.h"

#ifdef __cplusplus
extern "C" {
#endif

/* At start-up, after the event pubsub exists: the status-light and
 * smart-home subscribers and the cloud subscriptions. */
void vexa_timer_hooks_init(VexaTimer* timer);
/* The registered couplings' calls (vexa_timer_couplings.h); each does
 * nothing while none are registered. */
/* Shows the timer app with `app_config`. */
void vexa_timer_start_app(VexaTimer* timer, const VexaAppConfig* app_config);
/* Asks a running timer app to leave; does not wait. */
void vexa_timer_exit_app(VexaTimer* timer);
/* The handler of HandleMatter. */
void vexa_timer_smart_home_handle_switch_state(VexaTimer* timer, MatterSwitchState switch_state);
/* Hands a snapshot or profile to the cloud link (QoS 1), without waiting
 * for it to go out; the result is not needed, since the next change
 * publishes the then current state. */
void vexa_timer_cloud_publish_snapshot(VexaTimer* timer, const VexaTimerSnapshot* snapshot);
void vexa_timer_cloud_publish_profile(VexaTimer* timer, VexaTimerProfileId profile_id, const VexaTimerProfile* profile);

#ifdef __cplusplus
}
#endif
