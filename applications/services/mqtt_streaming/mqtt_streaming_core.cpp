// The stream's requests and lifetime on its own loop.
#include "mqtt_streaming_internal.h"

#include "mongoose.h"

#include <cmath>

namespace {

constexpr uint32_t EventInbox = 1;

// A count or a period from outside, clamped before it becomes an integer.
uint32_t rounded_u32(double value) {
    if(!(value > 0)) return 0;
    if(value >= double(UINT32_MAX)) return UINT32_MAX;
    return uint32_t(std::lround(value));
}

void stop_publishing(MqttStreaming* stream) {
    if(stream->handle == MqttStreamingNoTransport) return;
    // After this no callback of the transport runs, so the topic may go.
    stream->link.del_transport(stream->link.context, stream->handle);
    stream->handle = MqttStreamingNoTransport;
    std::lock_guard lock(stream->topic_lock);
    stream->response_topic.clear();
}

void on_publish(const SharedByteArray_t* data, void* context) {
    auto* stream = static_cast<MqttStreaming*>(context);
    std::string topic;
    {
        std::lock_guard lock(stream->topic_lock);
        topic = stream->response_topic;
    }
    if(topic.empty()) {
        ROVA_LOG_E(MqttStreamingTag, "Response topic is empty");
        return;
    }
    shared_byte_array_acquire(data);
    // A publish the MQTT service refuses (not linked, congested) is lost.
    stream->link.publish(stream->link.context, topic.c_str(), shared_byte_array_data(data),
                         shared_byte_array_size(data));
    shared_byte_array_release(data);
}

void handle_start(MqttStreaming* stream, const MqttStreamingStart& start) {
    RateLimiterLimit limit = mqtt_streaming_parse_limit(start.payload.data(), start.payload.size());
    if(stream->handle == MqttStreamingNoTransport) {
        if(start.response_topic.empty()) {
            ROVA_LOG_E(MqttStreamingTag, "Empty response topic for a Start message");
            return;
        }
        ROVA_LOG_I(MqttStreamingTag, "Start");
        {
            std::lock_guard lock(stream->topic_lock);
            stream->response_topic = start.response_topic;
        }
        stream->handle = stream->link.add_transport(stream->link.context, limit, on_publish, stream);
    } else {
        stream->link.set_rate_limit(stream->link.context, stream->handle, limit);
        if(!start.response_topic.empty()) {
            std::lock_guard lock(stream->topic_lock);
            stream->response_topic = start.response_topic;
        }
    }
    rova_event_loop_timer_start(stream->timeout_timer, start.expiry_s * 1000);
}

void handle_stop(MqttStreaming* stream) {
    ROVA_LOG_I(MqttStreamingTag, "Stop");
    stop_publishing(stream);
    rova_event_loop_timer_stop(stream->timeout_timer);
}

void on_events(uint32_t events, void* context) {
    auto* stream = static_cast<MqttStreaming*>(context);
    if((events & EventInbox) == 0) return;
    std::optional<MqttStreamingStart> start;
    bool stop = false;
    {
        std::lock_guard lock(stream->inbox_lock);
        start.swap(stream->pending_start);
        stop = stream->pending_stop;
        stream->pending_stop = false;
    }
    // A Stop was posted before any Start still pending (a later Stop drops
    // the Start), so this order is the order they came in.
    if(stop) handle_stop(stream);
    if(start) handle_start(stream, *start);
}

void on_timeout(void* context) {
    auto* stream = static_cast<MqttStreaming*>(context);
    ROVA_LOG_I(MqttStreamingTag, "Stop (timeout)");
    stop_publishing(stream);
}

} // namespace

void mqtt_streaming_init(MqttStreaming* stream, RovaEventLoop* loop, const MqttStreamingLink& link) {
    stream->link = link;
    stream->event_loop = loop;
    stream->timeout_timer = rova_event_loop_timer_alloc(loop, on_timeout, RovaEventLoopTimerTypeOnce, stream);
    rova_event_loop_set_custom_event_callback(loop, on_events, stream);
}

void mqtt_streaming_deinit(MqttStreaming* stream) {
    stop_publishing(stream);
    rova_event_loop_timer_free(stream->timeout_timer);
    stream->timeout_timer = nullptr;
}

void mqtt_streaming_post_request(MqttStreaming* stream, const uint8_t* payload, size_t size,
                                 std::optional<int64_t> expiry_s, const char* response_topic) {
    if(size == 0) {
        mqtt_streaming_post_stop(stream);
        return;
    }
    MqttStreamingStart start;
    start.expiry_s = mqtt_streaming_clamp_expiry(expiry_s);
    start.response_topic = response_topic != nullptr ? response_topic : "";
    start.payload.assign(payload, payload + size);
    {
        // A renewal not yet taken is replaced: only the newest counts.
        std::lock_guard lock(stream->inbox_lock);
        stream->pending_start = std::move(start);
    }
    rova_event_loop_set_custom_event(stream->event_loop, EventInbox);
}

void mqtt_streaming_post_stop(MqttStreaming* stream) {
    {
        std::lock_guard lock(stream->inbox_lock);
        stream->pending_start.reset();
        stream->pending_stop = true;
    }
    rova_event_loop_set_custom_event(stream->event_loop, EventInbox);
}

RateLimiterLimit mqtt_streaming_parse_limit(const uint8_t* payload, size_t size) {
    struct mg_str json = mg_str_n(reinterpret_cast<const char*>(payload), size);
    double max_count = 0, interval_s = 0;
    if(!mg_json_get_num(json, "$.message_limits.max_count", &max_count) ||
       !mg_json_get_num(json, "$.message_limits.interval_s", &interval_s) || !(max_count >= 0) || !(interval_s >= 0)) {
        return {0, 0};
    }
    RateLimiterLimit limit{};
    limit.max_packet_count = rounded_u32(max_count);
    // The period in single precision, as the cloud's figures are meant.
    const float period = float(interval_s) * 1000.0f;
    limit.period_ms = limit.max_packet_count == 0 ? 0 : rounded_u32(double(period));
    return limit;
}

uint32_t mqtt_streaming_clamp_expiry(std::optional<int64_t> expiry_s) {
    if(!expiry_s) return MqttStreamingDefaultExpiryS;
    // The property is unsigned on the wire: a value seen as negative is a
    // large one, and at least a second keeps the stream's timer meaningful.
    int64_t value = *expiry_s < 0 ? int64_t(uint32_t(*expiry_s)) : *expiry_s;
    if(value < 1) return 1;
    if(value > int64_t(MqttStreamingMaxExpiryS)) return MqttStreamingMaxExpiryS;
    return uint32_t(value);
}
