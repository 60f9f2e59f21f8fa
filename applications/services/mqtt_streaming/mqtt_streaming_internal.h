// The stream's core, for the service and its tests: requests in from the
// MQTT thread, the transport and the timer on the stream's own loop. What it
// needs of the MQTT service and the state publisher comes through a link, so
// that a test can stand in for both.
#pragma once

#include "mqtt_streaming/mqtt_streaming.h"
#include "state_publisher/state_publisher.h"

#include "rova/rova.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

constexpr const char* MqttStreamingTag = "MqttStreaming";
constexpr uint32_t MqttStreamingDefaultExpiryS = 60;
// The longest expiry whose milliseconds a loop timer holds.
constexpr uint32_t MqttStreamingMaxExpiryS = UINT32_MAX / 1000;
constexpr uint32_t MqttStreamingFrameIntervalMs = 500;

constexpr StatePublisherTransportHandle MqttStreamingNoTransport = StatePublisherTransportHandle(-1);

struct MqttStreamingLink {
    StatePublisherTransportHandle (*add_transport)(void* context, RateLimiterLimit limit, StatePublisherPublishCb cb,
                                                   void* cb_context);
    void (*del_transport)(void* context, StatePublisherTransportHandle handle);
    void (*set_rate_limit)(void* context, StatePublisherTransportHandle handle, RateLimiterLimit limit);
    // On the publisher's thread: hands the bytes to MQTT (QoS 0, session scope).
    bool (*publish)(void* context, const char* topic, const uint8_t* data, size_t size);
    void* context;
};

struct MqttStreamingStart {
    uint32_t expiry_s = MqttStreamingDefaultExpiryS;
    std::string response_topic;
    std::vector<uint8_t> payload;
};

struct MqttStreaming {
    MqttStreamingLink link{};
    RovaEventLoop* event_loop = nullptr;
    RovaEventLoopTimer* timeout_timer = nullptr;
    StatePublisherTransportHandle handle = MqttStreamingNoTransport;

    // Guards the inbox: filled by the MQTT thread, taken by the loop.
    std::mutex inbox_lock;
    std::optional<MqttStreamingStart> pending_start;
    bool pending_stop = false;

    // Guards the response topic, which the publisher's thread reads.
    std::mutex topic_lock;
    std::string response_topic;
};

// The loop's thread: the loop and the timer; the link is not called yet.
void mqtt_streaming_init(MqttStreaming* stream, RovaEventLoop* loop, const MqttStreamingLink& link);
void mqtt_streaming_deinit(MqttStreaming* stream);

// Any thread, never waits: a stream request (an empty payload is a Stop).
// `expiry_s` as the message carried it, or nothing when it had none.
void mqtt_streaming_post_request(MqttStreaming* stream, const uint8_t* payload, size_t size,
                                 std::optional<int64_t> expiry_s, const char* response_topic);
void mqtt_streaming_post_stop(MqttStreaming* stream);

// The rate limit a request's payload asks for; {0, 0} when it asks none.
RateLimiterLimit mqtt_streaming_parse_limit(const uint8_t* payload, size_t size);
uint32_t mqtt_streaming_clamp_expiry(std::optional<int64_t> expiry_s);
