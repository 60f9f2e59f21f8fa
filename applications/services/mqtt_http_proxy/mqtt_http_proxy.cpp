// The proxy's thread: requests from the MQTT thread arrive by wake-up, each
// goes over a loopback connection of its own to the web server, and its
// response goes back to the cloud. The MQTT thread only copies and posts.
#include "mqtt_http_proxy_internal.h"

#include "mongoose.h"
#include "mqtt/mqtt.h"
#include "network/network.h"
#include "rova/rova.h"

#include <atomic>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* Tag = "MqttHttpProxy";
constexpr const char* RecordNetwork = "network";
constexpr const char* RequestTopic = "http-request";
constexpr const char* ServerUrl = "http://127.0.0.1:80";
// The longest one poll sleeps; a wake-up or socket traffic ends it sooner. Timeouts are checked on
// poll events, so on an idle proxy one may be noticed up to about a second after
// ResponseTimeoutMs.
constexpr uint32_t PollPeriodMs = 1000;
constexpr uint32_t ResponseTimeoutMs = 5000;
constexpr char UnprocessableResponse[] = "HTTP/1.1 422 Unprocessable Entity\r\n\r\n";

// One request on its way through two threads. The MQTT thread creates it and posts its address,
// process() takes it over, and from then on the HTTP connection owns it until it closes.
struct MqttHttpProxyRequest {
    Mqtt* mqtt = nullptr;
    std::string response_topic;
    // Binary: the cloud's id of the request, echoed byte for byte.
    std::vector<uint8_t> correlation_data;
    std::vector<uint8_t> data;
    uint32_t start_tick = 0;

    // Both parts are needed: the topic says where to answer, the id lets the cloud match the
    // answer. Without either, the request still runs but nothing is published.
    bool wants_response() const {
        return !response_topic.empty() && !correlation_data.empty();
    }
};

// Shared by both threads. The MQTT thread reads `api_connection_id` only after seeing `is_ready`,
// which is set once the id is in place.
struct MqttHttpProxySrv {
    Mqtt* mqtt = nullptr;
    mg_mgr mgr{};
    unsigned long api_connection_id = 0;
    std::atomic<bool> is_ready{false};
};

void publish_response(const MqttHttpProxyRequest& request, const void* data, size_t size) {
    if(!request.wants_response()) return;
    MqttProperty correlation{};
    correlation.type = MqttPropertyTypeCorrelationData;
    // Points into the request and has no terminating NUL; `size` sets its length. The request must
    // therefore live until the publish call returns.
    correlation.value.string = reinterpret_cast<const char*>(request.correlation_data.data());
    correlation.size = request.correlation_data.size();
    if(!mqtt_publish_ex(request.mqtt, MqttQosAtLeastOnce, request.response_topic.c_str(), data, size, &correlation,
                        1)) {
        ROVA_LOG_W(Tag, "Response not published");
    }
}

// Malformed, blocked and failed requests get the same 422, so the cloud cannot tell them apart.
// The size leaves out the literal's NUL.
void refuse(const MqttHttpProxyRequest& request) {
    publish_response(request, UnprocessableResponse, sizeof(UnprocessableResponse) - 1);
}

void on_http_event(mg_connection* c, int ev, void* ev_data) {
    auto* request = static_cast<MqttHttpProxyRequest*>(c->fn_data);
    switch(ev) {
    case MG_EV_CONNECT:
        // Sends the bytes exactly as mqtt_http_proxy_check() judged them.
        mg_send(c, request->data.data(), request->data.size());
        break;
    case MG_EV_POLL:
        // The time runs from arrival on the MQTT thread, so waiting for the proxy counts too. A
        // timeout closes the connection without publishing an answer.
        if(rova_get_tick() - request->start_tick >= ResponseTimeoutMs && !c->is_closing) {
            ROVA_LOG_E(Tag, "HTTP timeout");
            c->is_closing = 1;
        }
        break;
    case MG_EV_HTTP_MSG: {
        auto* hm = static_cast<mg_http_message*>(ev_data);
        ROVA_LOG_T(Tag, "HTTP resp: %.*s", int(hm->body.len), hm->body.buf);
        // The whole response goes back, status line and headers included.
        publish_response(*request, hm->message.buf, hm->message.len);
        c->is_closing = 1;
        break;
    }
    case MG_EV_ERROR:
        ROVA_LOG_W(Tag, "HTTP error: %s", static_cast<const char*>(ev_data));
        break;
    case MG_EV_CLOSE:
        ROVA_LOG_T(Tag, "HTTP connection closed");
        // Close is the connection's last event after a reply, a timeout or an error alike, so the
        // request is freed here and nowhere else once connected.
        delete request;
        break;
    default:
        break;
    }
}

// Owns the request until a connection exists, so both early returns free it after the refusal.
void process(MqttHttpProxySrv* srv, std::unique_ptr<MqttHttpProxyRequest> request) {
    if(mqtt_http_proxy_check(request->data.data(), request->data.size()) != MqttHttpProxyCheckAllowed) {
        ROVA_LOG_E(Tag, "Bad request");
        refuse(*request);
        return;
    }
    mg_connection* c = mg_http_connect(&srv->mgr, ServerUrl, on_http_event, request.get());
    if(c == nullptr) {
        ROVA_LOG_E(Tag, "Failed to process request");
        refuse(*request);
        return;
    }
    // The connection owns it now and frees it when it closes.
    request.release();
}

// This listener serves as the target of wake-ups; other events on it are ignored. The payload is
// the address of a request, copied out with memcpy because the buffer need not be aligned.
void on_api_event(mg_connection* c, int ev, void* ev_data) {
    if(ev != MG_EV_WAKEUP) return;
    auto* srv = static_cast<MqttHttpProxySrv*>(c->fn_data);
    auto* data = static_cast<struct mg_str*>(ev_data);
    MqttHttpProxyRequest* raw = nullptr;
    rova_check(data->len == sizeof(raw));
    memcpy(&raw, data->buf, sizeof(raw));
    process(srv, std::unique_ptr<MqttHttpProxyRequest>(raw));
}

// On the MQTT thread: copy, post, never wait.
void on_request_message(const MqttMessage* message, void* context) {
    auto* srv = static_cast<MqttHttpProxySrv*>(context);
    auto request = std::make_unique<MqttHttpProxyRequest>();
    request->mqtt = srv->mqtt;
    request->start_tick = rova_get_tick();
    size_t size = 0;
    const uint8_t* payload = mqtt_message_get_data(message, &size);
    // An empty payload gives empty data, which the check later refuses as malformed.
    request->data.assign(payload, payload + size);
    RovaString* topic = rova_string_alloc();
    if(mqtt_message_get_string_property(message, MqttPropertyTypeResponseTopic, topic)) {
        request->response_topic = rova_string_get_cstr(topic);
    }
    rova_string_free(topic);
    const uint8_t* correlation = nullptr;
    size_t correlation_size = 0;
    if(mqtt_message_get_binary_property(message, MqttPropertyTypeCorrelationData, &correlation, &correlation_size)) {
        request->correlation_data.assign(correlation, correlation + correlation_size);
    }
    MqttHttpProxyRequest* raw = request.get();
    // Posts the pointer's own bytes, not the request. If that fails, `request` still owns the
    // object and frees it on return, and the cloud gets no answer.
    if(!srv->is_ready.load() || !mg_wakeup(&srv->mgr, srv->api_connection_id, &raw, sizeof(raw))) {
        ROVA_LOG_W(Tag, "Request dropped: proxy busy");
        return;
    }
    // The proxy thread may already have deleted the object; release() only clears the local
    // pointer and does not touch it.
    request.release();
}

// Subscribing comes last, because from then on the callback can run on the MQTT thread and needs
// the wake-up channel, the connection id and `is_ready`.
MqttHttpProxySrv* mqtt_http_proxy_alloc() {
    auto* srv = new MqttHttpProxySrv{};
    srv->mqtt = static_cast<Mqtt*>(rova_record_open(RECORD_MQTT));
    rova_record_open(RecordNetwork);
    network_init_current_thread();
    mg_mgr_init(&srv->mgr);
    rova_check(mg_wakeup_init(&srv->mgr));
    mg_connection* api = mg_listen(&srv->mgr, "udp://127.0.0.1:0", on_api_event, srv);
    rova_check(api);
    srv->api_connection_id = api->id;
    srv->is_ready.store(true);
    // QoS 2 keeps a redelivered message from running a request twice.
    mqtt_subscribe(srv->mqtt, MqttQosExactlyOnce, RequestTopic, on_request_message, srv);
    return srv;
}

} // namespace

// Every connection handler runs inside this poll. The state is never freed, so the subscription's
// context stays valid.
extern "C" int32_t mqtt_http_proxy_srv(void*) {
    MqttHttpProxySrv* srv = mqtt_http_proxy_alloc();
    for(;;)
        mg_mgr_poll(&srv->mgr, PollPeriodMs);
    return 0;
}
