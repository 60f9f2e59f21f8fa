// The couplings of the timer service wait for the services and the app they
// couple to: the cloud link, Matter, the status lights' timer colours and the
// timer app. Until then each is a call that does nothing.
#include "vexa_timer_internal.h"

extern "C" {

void vexa_timer_hooks_init(VexaTimer* timer) {
    rova_check(timer);
}

void vexa_timer_start_app(VexaTimer* timer, const VexaAppConfig* app_config) {
    rova_check(timer && app_config);
}

void vexa_timer_exit_app(VexaTimer* timer) {
    rova_check(timer);
}

void vexa_timer_smart_home_handle_switch_state(VexaTimer* timer, MatterSwitchState switch_state) {
    rova_check(timer && switch_state <= MatterSwitchStateOn);
}

void vexa_timer_cloud_publish_snapshot(VexaTimer* timer, const VexaTimerSnapshot* snapshot) {
    rova_check(timer && snapshot);
}

void vexa_timer_cloud_publish_profile(VexaTimer* timer, VexaTimerProfileId profile_id,
                                      const VexaTimerProfile* profile) {
    rova_check(timer && profile_id < VexaTimerProfileIdMax && profile);
}

} // extern "C"
