// The stream's service: its loop, the MQTT subscription and event
// follower (which only post), and the link to the real MQTT service and
// state publisher.
#include "mqtt_streaming_internal.h"

#include "mqtt/mqtt.h"

namespace {

constexpr const char* RequestTopic = "stream-request";
constexpr const char* RecordGui = "gui";

struct MqttStreamingSrv {
    MqttStreaming stream;
    Mqtt* mqtt = nullptr;
    StatePublisher* state_publisher = nullptr;
};

StatePublisherTransportHandle link_add_transport(void* context, RateLimiterLimit limit, StatePublisherPublishCb cb,
                                                 void* cb_context) {
    auto* srv = static_cast<MqttStreamingSrv*>(context);
    return state_publisher_add_transport(srv->state_publisher, StatePublisherTransportClassMQTT,
                                         MqttStreamingFrameIntervalMs, limit, cb, cb_context);
}

void link_del_transport(void* context, StatePublisherTransportHandle handle) {
    state_publisher_del_transport(static_cast<MqttStreamingSrv*>(context)->state_publisher, handle);
}

void link_set_rate_limit(void* context, StatePublisherTransportHandle handle, RateLimiterLimit limit) {
    state_publisher_set_rate_limit(static_cast<MqttStreamingSrv*>(context)->state_publisher, handle, limit);
}

// The publisher's thread waits here for the MQTT thread to take the
// message; the MQTT thread never waits on the publisher or on this stream.
bool link_publish(void* context, const char* topic, const uint8_t* data, size_t size) {
    return mqtt_publish(static_cast<MqttStreamingSrv*>(context)->mqtt, MqttQosAtMostOnce, topic, data, size);
}

// On the MQTT thread.
void on_request_message(const MqttMessage* message, void* context) {
    auto* srv = static_cast<MqttStreamingSrv*>(context);
    size_t size = 0;
    const uint8_t* payload = mqtt_message_get_data(message, &size);
    int32_t expiry = 0;
    std::optional<int64_t> expiry_s;
    if(mqtt_message_get_integer_property(message, MqttPropertyTypeExpiryInterval, &expiry)) expiry_s = expiry;
    RovaString* topic = rova_string_alloc();
    const bool has_topic = mqtt_message_get_string_property(message, MqttPropertyTypeResponseTopic, topic);
    mqtt_streaming_post_request(&srv->stream, payload, size, expiry_s, has_topic ? rova_string_get_cstr(topic) : "");
    rova_string_free(topic);
}

// On the MQTT thread.
void on_mqtt_event(const void* message, void* context) {
    auto* srv = static_cast<MqttStreamingSrv*>(context);
    const auto* event = static_cast<const MqttEvent*>(message);
    if(event->type == MqttEventTypeStatusChanged && event->status_changed.status == MqttStatusNotConnected) {
        ROVA_LOG_E(MqttStreamingTag, "Connection lost");
        mqtt_streaming_post_stop(&srv->stream);
    }
}

} // namespace

extern "C" int32_t mqtt_streaming_srv(void*) {
    auto* srv = new MqttStreamingSrv{};
    RovaEventLoop* loop = rova_event_loop_alloc();
    mqtt_streaming_init(&srv->stream, loop,
                        {link_add_transport, link_del_transport, link_set_rate_limit, link_publish, srv});
    srv->mqtt = static_cast<Mqtt*>(rova_record_open(RECORD_MQTT));
    // Held open as the device's stream service does; the stream draws nothing.
    rova_record_open(RecordGui);
    srv->state_publisher = static_cast<StatePublisher*>(rova_record_open(RECORD_STATE_PUBLISHER));
    rova_pubsub_subscribe(mqtt_get_pubsub(srv->mqtt), on_mqtt_event, srv);
    mqtt_subscribe(srv->mqtt, MqttQosAtLeastOnce, RequestTopic, on_request_message, srv);
    rova_event_loop_run(loop);
    rova_crash("Service threads MUST NOT return");
}
