// The timer's snapshot and profile topics over the cloud session: registered
// with the timer as its cloud link, so the timer publishes through the MQTT
// API and what the cloud sends reaches it without the MQTT thread ever
// waiting on the timer's queue.
#include "mqtt_internal.h"

#include "vexa_timer.h"
#include "vexa_timer_json.h"

#include <iterator>

namespace {

constexpr const char* TimerTag = "VexaTimer";

struct TimerTopic {
    const char* tail;
    bool is_snapshot;
    VexaTimerProfileId profile_id;
    const char* invalid_text;
};
constexpr TimerTopic timer_topics[] = {
    {"vexa/snapshot", true, VexaTimerProfileIdVexa, "Invalid snapshot data"},
    {"vexa/profiles/vexa", false, VexaTimerProfileIdVexa, "Invalid vexa profile data"},
    {"vexa/profiles/custom", false, VexaTimerProfileIdCustom, "Invalid custom profile data"},
};

struct TimerLink {
    Mqtt* mqtt;
    VexaTimer* timer;
};
TimerLink timer_link;

// On the MQTT thread. A full timer queue drops the message with a warning
// instead of waiting: the timer thread may be waiting on this thread in a
// publish, and a newer snapshot or profile supersedes the lost one.
template <const TimerTopic& topic> void on_message(const MqttMessage* message, void* context) {
    auto* link = static_cast<TimerLink*>(context);
    size_t size = 0;
    const char* data = reinterpret_cast<const char*>(mqtt_message_get_data(message, &size));
    bool is_offered = false;
    if(topic.is_snapshot) {
        VexaTimerSnapshot snapshot{};
        if(!vexa_timer_snapshot_deserialize(&snapshot, data, size)) {
            ROVA_LOG_W(TimerTag, "%s", topic.invalid_text);
            return;
        }
        is_offered = vexa_timer_offer_snapshot(link->timer, &snapshot);
    } else {
        VexaTimerProfile profile{};
        if(!vexa_timer_profile_deserialize(&profile, data, size)) {
            ROVA_LOG_W(TimerTag, "%s", topic.invalid_text);
            return;
        }
        is_offered = vexa_timer_offer_profile(link->timer, topic.profile_id, &profile);
    }
    if(!is_offered) ROVA_LOG_W(MqttTag, "Timer busy, dropping message of '%s'", topic.tail);
}

constexpr MqttSubscriptionCallback timer_callbacks[] = {
    on_message<timer_topics[0]>,
    on_message<timer_topics[1]>,
    on_message<timer_topics[2]>,
};
static_assert(std::size(timer_callbacks) == std::size(timer_topics));

// On the timer thread at its start-up.
void attach(VexaTimer* timer, void* context) {
    auto* link = static_cast<TimerLink*>(context);
    link->timer = timer;
    for(size_t i = 0; i < std::size(timer_topics); i++) {
        mqtt_subscribe(link->mqtt, MqttQosAtLeastOnce, timer_topics[i].tail, timer_callbacks[i], link);
    }
}

// On the timer thread; the result does not matter, the next change
// publishes the then current state.
void publish(const char* topic, const char* data, size_t size, void* context) {
    auto* link = static_cast<TimerLink*>(context);
    mqtt_publish(link->mqtt, MqttQosAtLeastOnce, topic, data, size);
}

constexpr VexaTimerCloudLink cloud_link{attach, publish};

} // namespace

void mqtt_vexa_timer_link_register(Mqtt* mqtt) {
    timer_link.mqtt = mqtt;
    vexa_timer_set_cloud_link(&cloud_link, &timer_link);
}
