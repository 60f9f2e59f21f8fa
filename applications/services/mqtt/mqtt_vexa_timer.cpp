// The timer's snapshot and profile topics over the cloud session: registered
// with the timer as its cloud link, so the timer publishes through the MQTT
// API and what the cloud sends reaches it; neither side waits on the other
// at start-up, and the MQTT thread never waits on the timer's queue.
#include "mqtt_internal.h"

#include "vexa_timer/vexa_timer.h"

#include <atomic>
#include <iterator>

namespace {

struct TimerLink {
    Mqtt* mqtt;
    std::atomic<VexaTimer*> timer{nullptr}; // once the timer has attached
};
TimerLink timer_link;

// On the MQTT thread: the timer parses and offers it without waiting (the
// timer thread may be waiting on this one in a publish). Before the timer
// runs there is nobody to take it.
template <VexaTimerCloudTopic topic> void on_message(const MqttMessage* message, void* context) {
    auto* link = static_cast<TimerLink*>(context);
    VexaTimer* timer = link->timer.load();
    if(timer == nullptr) return;
    size_t size = 0;
    const char* data = reinterpret_cast<const char*>(mqtt_message_get_data(message, &size));
    vexa_timer_cloud_receive(timer, topic, data, size);
}

constexpr MqttSubscriptionCallback timer_callbacks[] = {
    on_message<VexaTimerCloudTopicSnapshot>,
    on_message<VexaTimerCloudTopicProfileVexa>,
    on_message<VexaTimerCloudTopicProfileCustom>,
};

// On the timer thread at its start-up, or on the MQTT thread when the timer
// already ran; never waits, so the timer's start
// (and a resume after power loss) does not hang on the network coming up.
void attach(VexaTimer* timer, void* context) {
    static_cast<TimerLink*>(context)->timer.store(timer);
}

// On the timer thread; the result does not matter, the next change
// publishes the then current state. Before the MQTT thread serves requests
// there is no session to publish on, and the timer must not wait for it.
void publish(const char* topic, const char* data, size_t size, void* context) {
    auto* link = static_cast<TimerLink*>(context);
    if(!link->mqtt->is_api_ready.load()) return;
    mqtt_publish(link->mqtt, MqttQosAtLeastOnce, topic, data, size);
}

constexpr VexaTimerCloudLink cloud_link{attach, publish};

} // namespace

void mqtt_vexa_timer_link_register(Mqtt* mqtt) {
    timer_link.mqtt = mqtt;
    vexa_timer_set_cloud_link(&cloud_link, &timer_link);
}

void mqtt_vexa_timer_subscribe(Mqtt* mqtt) {
    // The callbacks are in the order of VexaTimerCloudTopic.
    for(size_t i = 0; i < std::size(timer_callbacks); i++) {
        mqtt_subscribe_internal(mqtt, MqttScopeSession, MqttQosAtLeastOnce,
                                vexa_timer_cloud_topic_tail(VexaTimerCloudTopic(i)), timer_callbacks[i], &timer_link);
    }
}
