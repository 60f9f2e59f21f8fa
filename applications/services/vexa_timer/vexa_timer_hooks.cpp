// The timer service's cloud link and its couplings, each used when
// it has been registered and a call that does nothing until then.
#include "vexa_timer_internal.h"

#include "vexa_timer/vexa_timer_json.h"

// Connects the timer to two optional tables of function pointers, one for a cloud link and one for
// couplings, each published through an atomic pointer that stays null until registration. Outgoing
// snapshots and profiles are serialized to JSON and handed to the link's publish; incoming
// payloads take the reverse path, being parsed and then offered to the timer. The link's
// registration and vexa_timer_hooks_init may come in either order, while couplings have to be
// registered before the timer thread starts.
#define TAG "VexaTimer"

#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>

namespace {

struct CloudLink {
    const VexaTimerCloudLink* link;
    void* context;
};
// Set once, by the link's service, before or after the timer thread starts:
// read on the timer thread.
std::atomic<const CloudLink*> cloud_link{nullptr};
// Whichever of the registration and the timer's start comes second attaches
// the timer to the link, once; attach_mutex orders the two.
std::mutex attach_mutex;
// Guarded by attach_mutex; null until vexa_timer_hooks_init has run.
VexaTimer* started_timer = nullptr;

struct Couplings {
    const VexaTimerCouplings* couplings;
    void* context;
};
// Set once before the timer thread starts, read on it.
std::atomic<const Couplings*> couplings{nullptr};

// Indexed directly by VexaTimerCloudTopic, so the entries must stay in enum order.
constexpr const char* cloud_topic_tails[] = {
    "vexa/snapshot",        // VexaTimerCloudTopicSnapshot
    "vexa/profiles/vexa",   // VexaTimerCloudTopicProfileVexa
    "vexa/profiles/custom", // VexaTimerCloudTopicProfileCustom
};

// Takes ownership of json and frees it even when no link is set; null, meaning there is no text to
// send, is ignored. The text is gone once publish returns, so a link that sends later needs its
// own copy.
void cloud_publish(const char* topic, char* json) {
    const CloudLink* link = cloud_link.load();
    if(json == nullptr) return;
    if(link != nullptr) link->link->publish(topic, json, strlen(json), link->context);
    cJSON_free(json);
}

} // namespace

extern "C" {

const char* vexa_timer_cloud_topic_tail(VexaTimerCloudTopic topic) {
    rova_check(topic < std::size(cloud_topic_tails));
    return cloud_topic_tails[topic];
}

void vexa_timer_set_cloud_link(const VexaTimerCloudLink* link, void* context) {
    rova_check(link && link->attach && link->publish);
    // Static storage keeps the pair alive for readers of the atomic pointer, which is stored only
    // after both fields are filled.
    static CloudLink registered;
    VexaTimer* timer = nullptr;
    {
        // Storing the link and reading started_timer under one lock pairs with the opposite steps
        // in vexa_timer_hooks_init. If the timer started first, it is seen here; otherwise timer
        // stays null and the init call finds the link.
        std::lock_guard lock(attach_mutex);
        rova_check(cloud_link.load() == nullptr);
        registered = {link, context};
        cloud_link.store(&registered);
        timer = started_timer;
    }
    // Called after the lock is released, so attach does not run while holding attach_mutex.
    if(timer != nullptr) link->attach(timer, context);
}

void vexa_timer_set_couplings(const VexaTimerCouplings* registered, void* context) {
    // All four functions are mandatory, which lets the callers below test only the table pointer.
    rova_check(registered && registered->init && registered->start_app && registered->exit_app &&
               registered->handle_switch_state);
    static Couplings stored;
    // No lock joins this check to the store below; it relies on a single registration before the
    // timer thread starts.
    rova_check(couplings.load() == nullptr);
    stored = {registered, context};
    couplings.store(&stored);
}

void vexa_timer_start_app(VexaTimer* timer, const VexaAppConfig* app_config) {
    rova_check(timer && app_config);
    if(const Couplings* c = couplings.load()) c->couplings->start_app(timer, app_config, c->context);
}

void vexa_timer_exit_app(VexaTimer* timer) {
    rova_check(timer);
    if(const Couplings* c = couplings.load()) c->couplings->exit_app(timer, c->context);
}

void vexa_timer_smart_home_handle_switch_state(VexaTimer* timer, MatterSwitchState switch_state) {
    rova_check(timer && switch_state <= MatterSwitchStateOn);
    if(const Couplings* c = couplings.load()) c->couplings->handle_switch_state(timer, switch_state, c->context);
}

void vexa_timer_hooks_init(VexaTimer* timer) {
    rova_check(timer);
    // Runs before started_timer is set, so the couplings are initialized before attach on either
    // path.
    if(const Couplings* c = couplings.load()) c->couplings->init(timer, c->context);
    const CloudLink* link = nullptr;
    {
        std::lock_guard lock(attach_mutex);
        started_timer = timer;
        link = cloud_link.load();
    }
    if(link != nullptr) link->link->attach(timer, link->context);
}

void vexa_timer_cloud_publish_snapshot(VexaTimer* timer, const VexaTimerSnapshot* snapshot) {
    rova_check(timer && snapshot);
    // Checked before the call below, whose argument would otherwise be serialized for nothing.
    if(cloud_link.load() == nullptr) return;
    cloud_publish(cloud_topic_tails[VexaTimerCloudTopicSnapshot], vexa_timer_snapshot_serialize(snapshot));
}

void vexa_timer_cloud_publish_profile(VexaTimer* timer, VexaTimerProfileId profile_id,
                                      const VexaTimerProfile* profile) {
    rova_check(timer && profile_id < VexaTimerProfileIdMax && profile);
    if(cloud_link.load() == nullptr) return;
    cloud_publish(cloud_topic_tails[profile_id == VexaTimerProfileIdVexa ? VexaTimerCloudTopicProfileVexa
                                                                         : VexaTimerCloudTopicProfileCustom],
                  vexa_timer_profile_serialize(profile));
}

// Parses into a local and offers its address, so the receiver cannot keep that pointer after the
// call. Bad payloads and refused offers are logged and dropped, with no retry here.
void vexa_timer_cloud_receive(VexaTimer* timer, VexaTimerCloudTopic topic, const char* payload, size_t length) {
    rova_check(timer && topic <= VexaTimerCloudTopicProfileCustom);
    if(topic == VexaTimerCloudTopicSnapshot) {
        VexaTimerSnapshot snapshot = {};
        if(!vexa_timer_snapshot_deserialize(&snapshot, payload, length)) {
            ROVA_LOG_W(TAG, "Invalid snapshot data");
            return;
        }
        if(!vexa_timer_offer_snapshot(timer, &snapshot)) ROVA_LOG_W(TAG, "Timer busy, dropping the cloud's snapshot");
        return;
    }
    // The range check and the snapshot branch leave only the two profile topics, so anything other
    // than Vexa is Custom.
    const VexaTimerProfileId profile_id =
        topic == VexaTimerCloudTopicProfileVexa ? VexaTimerProfileIdVexa : VexaTimerProfileIdCustom;
    VexaTimerProfile profile = {};
    if(!vexa_timer_profile_deserialize(&profile, payload, length)) {
        ROVA_LOG_W(TAG, "Invalid %s profile data", vexa_timer_get_profile_name(profile_id));
        return;
    }
    if(!vexa_timer_offer_profile(timer, profile_id, &profile)) {
        ROVA_LOG_W(TAG, "Timer busy, dropping the cloud's %s profile", vexa_timer_get_profile_name(profile_id));
    }
}

} // extern "C"
