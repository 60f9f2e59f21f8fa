// The couplings of the timer service wait for the services and the app they
// couple to: the cloud link, Matter, the status lights' timer colours and the
// timer app. Until then each is a call that does nothing.
#include "vexa_timer_internal.h"

#include "vexa_timer_json.h"

#define TAG "VexaTimer"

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

void vexa_timer_cloud_receive(VexaTimer* timer, VexaTimerCloudTopic topic, const char* payload, size_t length) {
    rova_check(timer && topic <= VexaTimerCloudTopicProfileCustom);
    if(topic == VexaTimerCloudTopicSnapshot) {
        VexaTimerSnapshot snapshot = {};
        if(!vexa_timer_snapshot_deserialize(&snapshot, payload, length)) {
            ROVA_LOG_W(TAG, "Invalid snapshot data");
            return;
        }
        vexa_timer_set_snapshot(timer, &snapshot);
        return;
    }
    const VexaTimerProfileId profile_id =
        topic == VexaTimerCloudTopicProfileVexa ? VexaTimerProfileIdVexa : VexaTimerProfileIdCustom;
    VexaTimerProfile profile = {};
    if(!vexa_timer_profile_deserialize(&profile, payload, length)) {
        ROVA_LOG_W(TAG, "Invalid %s profile data", vexa_timer_get_profile_name(profile_id));
        return;
    }
    vexa_timer_set_profile(timer, profile_id, &profile);
}

} // extern "C"
