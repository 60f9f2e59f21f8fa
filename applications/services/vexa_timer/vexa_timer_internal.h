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

#ifdef __cplusplus
extern "C" {
#endif

/* At start-up, after the event pubsub exists: the status-light and
 * smart-home subscribers and the cloud subscriptions. */
void vexa_timer_hooks_init(VexaTimer* timer);
/* The couplings to the status lights, Matter, the desktop and the timer
 * app, which live above the service: registered once, before the timer
 * thread starts, by whoever builds them in (vexa_timer_couplings.h). Without
 * them (the service's own tests) the calls below do nothing. Each runs on
 * the timer thread. */
struct VexaTimerCouplings {
    void (*init)(VexaTimer* timer);
    void (*start_app)(VexaTimer* timer, const VexaAppConfig* app_config);
    void (*exit_app)(VexaTimer* timer);
    void (*handle_switch_state)(VexaTimer* timer, MatterSwitchState switch_state);
};
void vexa_timer_set_couplings(const VexaTimerCouplings* couplings);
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
