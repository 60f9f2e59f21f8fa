// The device name's "state" message over the cloud session: registered with
// the device name service as its cloud link, and told each time the
// session becomes connected and linked.
#include "mqtt_internal.h"

#include "device_name/device_name.h"

namespace {

// On "DeviceNameSrv"; a refused publish is simply lost (the next link or
// name change reports the name again).
void publish(const char* state_json, size_t size, void* context) {
    auto* mqtt = static_cast<Mqtt*>(context);
    // No session before the MQTT thread serves requests; do not wait for it.
    if(!mqtt->is_api_ready.load()) return;
    mqtt_publish(mqtt, MqttQosAtLeastOnce, "state", state_json, size);
}

constexpr DeviceNameCloudLink cloud_link{publish};

// On the MQTT thread: only a notice that never waits.
void on_event(const void* message, void*) {
    const auto* event = static_cast<const MqttEvent*>(message);
    if(event->type == MqttEventTypeStatusChanged && event->status_changed.status == MqttStatusConnectedLinked) {
        device_name_cloud_session_linked();
    }
}

} // namespace

void mqtt_device_name_link_register(Mqtt* mqtt) {
    device_name_set_cloud_link(&cloud_link, mqtt);
    rova_pubsub_subscribe(mqtt->event_pubsub, on_event, nullptr);
}
