// The MQTT service: one MQTT 5 session with the cloud broker on the service's
// own web-framework manager, its status, subscriptions and the blocking API
// that other threads reach through the manager's wake-up.
#include "mqtt_internal.h"

#include "network/mongoose_glue.h"
#include "mongoose_tls/mongoose_tls.h"
#include "network/network.h"
#include "rova_hal/rova_hal_version.h"
#include "tls_config/tls_config.h"
#include "version/version.h"
#include "text/hex.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <vector>
#include <cstring>
#include <thread>

namespace {

constexpr const char* RecordNetwork = "network";
constexpr const char* CustomCertificatePath = "/assets/device.crt";
constexpr const char* CustomKeyPath = "/assets/device.key";
// The payload of the will that connection_open registers on the presence topic. The broker
// publishes it when the link breaks; handle_connack publishes the matching "online" message on the
// same topic.
constexpr const char* OfflineMessage = "{\"status\":\"offline\"}";

// The values index api_handlers directly, so a new type needs its handler at the same position,
// and MqttApiMessageTypeCount must stay one past the last.
typedef enum : uint8_t {
    MqttApiMessageTypeGetStatus = 0,
    MqttApiMessageTypeUnlink = 1,
    MqttApiMessageTypeRequestPin = 2,
    MqttApiMessageTypeGetSessionInfo = 3,
    MqttApiMessageTypeGetConfig = 4,
    MqttApiMessageTypeSetConfig = 5,
    MqttApiMessageTypePublish = 6,
    MqttApiMessageTypeSubscribe = 7,
    MqttApiMessageTypeUnsubscribe = 8,
    MqttApiMessageTypeWifiState = 9,
    MqttApiMessageTypeCount = 10,
} MqttApiMessageType;

// Travels to the MQTT thread as raw bytes, so it must stay trivially copyable. Its pointers lead
// to the caller's own variables, which stay alive because send_request blocks until the handler is
// done. The Wi-Fi state is held by value because its sender does not wait.
struct MqttApiMessage {
    MqttApiMessageType type;
    union {
        struct {
            MqttStatus* status;
        } get_status;
        struct {
            bool* is_success;
        } request_pin;
        struct {
            MqttConfig* config;
        } get_config;
        struct {
            const MqttConfig* config;
            bool* is_success;
        } set_config;
        struct {
            MqttSessionInfo* info;
        } get_session_info;
        struct {
            const char* topic;
            const void* data;
            size_t data_size;
            const MqttProperty* props;
            size_t props_count;
            MqttQos qos;
            bool* is_success;
        } publish;
        struct {
            const char* topic;
            MqttSubscriptionCallback callback;
            void* callback_context;
            MqttQos qos;
            MqttSubscription** subscription;
        } subscribe;
        struct {
            MqttSubscription* subscription;
        } unsubscribe;
        struct {
            WifiState state;
        } wifi_state;
    } data;
    RovaEventFlag* lock; // NULL for WifiState
};

// The property table: our property kinds to MQTT 5 identifiers.
struct PropertyRow {
    MqttPropertyType type;
    uint8_t id;
    // Chooses the field of mg_mqtt_prop that carries the value: val for text and bytes, iv for
    // integers. Correlation data is binary but counts as a string here for that reason.
    bool is_string;
};
// Looked up by position, not searched, so the rows must stand in the order of the MqttPropertyType
// values.
constexpr PropertyRow property_table[] = {
    {MqttPropertyTypeExpiryInterval, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, false},
    {MqttPropertyTypeResponseTopic, MQTT_PROP_RESPONSE_TOPIC, true},
    {MqttPropertyTypeCorrelationData, MQTT_PROP_CORRELATION_DATA, true},
};

const PropertyRow& property_row(MqttPropertyType type) {
    rova_check(size_t(type) < std::size(property_table));
    return property_table[type];
}

// The first property of the message's kind `type`.
bool find_property(const MqttMessage* message, MqttPropertyType type, mg_mqtt_prop* out) {
    // mg_mqtt_next_prop returns the offset of the following property and 0 at the end. Each step
    // overwrites *out, so after a false result it may hold some other property and must not be
    // used.
    rova_check(message);
    const PropertyRow& row = property_row(type);
    for(size_t ofs = mg_mqtt_next_prop(message->message, out, 0); ofs != 0;
        ofs = mg_mqtt_next_prop(message->message, out, ofs)) {
        if(out->id == row.id) return true;
    }
    return false;
}

// A response topic must be a topic name: '+' and '#' belong to filters only.
bool has_wildcard_response_topic(const MqttMessage* message) {
    mg_mqtt_prop prop{};
    if(!find_property(message, MqttPropertyTypeResponseTopic, &prop)) return false;
    const std::string_view topic(prop.val.buf, prop.val.len);
    return topic.find_first_of("+#") != std::string_view::npos;
}

// Set in mqtt_alloc and compared in send_request, to stop the service from waiting for an answer
// that only it could give.
std::atomic<RovaThreadId> mqtt_thread_id{nullptr};

// Makes no copy. The viewed text must live until the mongoose call that uses it returns, which is
// why callers keep their paths in local strings.
struct mg_str str_of(std::string_view v) {
    return mg_str_n(v.data(), v.size());
}

const char* server_url(const Mqtt* mqtt) {
    const char* url = mqtt->settings.config.server_url;
    return strcmp(url, "default") == 0 ? MqttDefaultServerUrl : url;
}

// Device topics are open as soon as the broker accepts the session; session topics also need a
// linked account. In MqttStatusConnectedNotLinked, for example, a device publish goes out and a
// session publish is refused.
bool scope_is_allowed(const Mqtt* mqtt, MqttScope scope) {
    if(scope == MqttScopeDevice) {
        return mqtt->status == MqttStatusConnectedNotLinked || mqtt->status == MqttStatusConnectedLinked;
    }
    return mqtt->status == MqttStatusConnectedLinked;
}

// ---- timers

void timer_stop(Mqtt* mqtt, mg_timer*& timer) {
    // The pointer doubles as the "armed" flag. It is taken by reference and cleared here, so
    // stopping a timer twice does nothing the second time.
    if(timer == nullptr) return;
    mg_timer_free(&mqtt->mgr.timers, timer);
    timer = nullptr;
}

void connection_open(Mqtt* mqtt);

// The wait may have outlived its reason, so a connection is opened only if there is none and Wi-Fi
// is still up. When Wi-Fi is down, handle_wifi_state opens it later.
void on_reconnect_timer(void* context) {
    auto* mqtt = static_cast<Mqtt*>(context);
    timer_stop(mqtt, mqtt->reconnect_timer);
    if(mqtt->conn == nullptr && mqtt->is_wifi_up) connection_open(mqtt);
}

// mg_timer_init links these objects into the manager's timer list without allocating. An object
// must be unlinked before it is initialised again, or the list would be corrupted; timer_stop and
// is_ping_enabled see to that.
mg_timer reconnect_timer_storage;
mg_timer ping_timer_storage;

void reconnect_timer_start(Mqtt* mqtt) {
    timer_stop(mqtt, mqtt->reconnect_timer);
    ROVA_LOG_D(MqttTag, "Reconnecting in %" PRIu32 " ms", mqtt->reconnect_delay_ms);
    mg_timer_init(&mqtt->mgr.timers, &reconnect_timer_storage, mqtt->reconnect_delay_ms, MG_TIMER_ONCE,
                  on_reconnect_timer, mqtt);
    mqtt->reconnect_timer = &reconnect_timer_storage;
    // Doubled only after the timer was armed with the old value. From 1000 ms this wait lasts 1000
    // and the next one 2000, until the maximum caps it. An accepted subscription sets the delay
    // back to the first value.
    mqtt->reconnect_delay_ms = std::min(mqtt->reconnect_delay_ms * 2, MqttReconnectDelayMaxMs);
}

// Mongoose sends no keep-alive packets by itself. Without these the broker would drop a quiet
// session once its keep-alive time has run out.
void on_ping_timer(void* context) {
    auto* mqtt = static_cast<Mqtt*>(context);
    if(mqtt->conn == nullptr) return;
    ROVA_LOG_D(MqttTag, "-> PING");
    mg_mqtt_ping(mqtt->conn);
}

// Does nothing while the timer runs, since linking ping_timer_storage a second time would damage
// the timer list.
void ping_timer_start(Mqtt* mqtt) {
    if(mqtt->is_ping_enabled) return;
    mg_timer_init(&mqtt->mgr.timers, &ping_timer_storage, MqttPingPeriodMs, MG_TIMER_REPEAT, on_ping_timer, mqtt);
    mqtt->ping_timer = &ping_timer_storage;
    mqtt->is_ping_enabled = true;
}

void ping_timer_stop(Mqtt* mqtt) {
    timer_stop(mqtt, mqtt->ping_timer);
    mqtt->is_ping_enabled = false;
}

// ---- the session

void subscription_activate(Mqtt* mqtt, const MqttSubscription& subscription) {
    // Skipping loses nothing: the subscription stays in the list, and handle_connack goes through
    // the whole list again once the session is up.
    if(mqtt->conn == nullptr || !scope_is_allowed(mqtt, subscription.scope)) return;
    const std::string path = mqtt_make_topic_path(mqtt, subscription.scope, false, subscription.topic);
    ROVA_LOG_D(MqttTag, "Subscribing to %s", path.c_str());
    mg_mqtt_opts opts{};
    opts.topic = str_of(path);
    opts.qos = subscription.qos;
    mg_mqtt_sub(mqtt->conn, &opts);
}

// cJSON returns the text in memory of its own, so it is copied into a std::string before both the
// text and the object are released.
std::string online_message() {
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "firmware_version", version_get_version(nullptr));
    cJSON_AddStringToObject(object, "api_version", MqttHttpApiVersion);
    cJSON_AddStringToObject(object, "status", "online");
    char* text = cJSON_PrintUnformatted(object);
    std::string out(text);
    cJSON_free(text);
    cJSON_Delete(object);
    return out;
}

// Runs when the TCP connection is up and before any TLS traffic. It reads the settings afresh for
// each connection, which is how a changed certificate type or verify switch takes effect after a
// reconnect.
bool tls_setup(Mqtt* mqtt, mg_connection* c) {
    TlsConfig config;
    tls_config_init(&config);
    switch(mqtt->settings.config.client_cert_type) {
    case MqttClientCertTypeDefault:
        config.client_cert_info.type = TlsClientCertTypeDevice;
        break;
    case MqttClientCertTypeCustom:
        config.client_cert_info.type = TlsClientCertTypeCustom;
        config.client_cert_info.paths = {CustomCertificatePath, CustomKeyPath};
        break;
    // Any other type connects without a client certificate.
    default:
        config.client_cert_info.type = TlsClientCertTypeNone;
        break;
    }
    config.is_server_cert_ignored = mqtt->settings.config.ignore_server_cert;
    // The same URL that was dialled also gives the name that the server's certificate is checked
    // against.
    return mongoose_tls_init(c, server_url(mqtt), &config);
}

void handle_connack(Mqtt* mqtt, int code) {
    // No close is needed here: mongoose itself closes a connection whose CONNACK carries a
    // non-zero code, and handle_closed then decides about the retry.
    if(code != 0) {
        ROVA_LOG_E(MqttTag, "MQTT Connect error, code 0x%02X", unsigned(code));
        // A dead token is refused at every attempt: going on with it would
        // keep the device off the cloud for good, so drop it as a refused
        // subscription does.
        const bool is_refused = code == MqttReasonNotAuthorized || code == MqttReasonBadUserNameOrPassword;
        if(is_refused && mqtt_saved_state_is_valid(&mqtt->saved_state)) mqtt_account_credentials_refused(mqtt);
        return;
    }
    ROVA_LOG_I(MqttTag, "MQTT Connected");
    // Must come before the subscriptions and the presence message, because both ask
    // scope_is_allowed, which reads the status. With the old status nothing would be sent.
    mqtt_set_status(mqtt, mqtt_saved_state_is_valid(&mqtt->saved_state) ? MqttStatusConnectedLinked
                                                                        : MqttStatusConnectedNotLinked);
    for(const auto& subscription : mqtt->subscriptions)
        subscription_activate(mqtt, *subscription);
    ping_timer_start(mqtt);
    const std::string online = online_message();
    mqtt_publish_internal(mqtt, MqttScopeDevice, MqttQosAtLeastOnce, "presence", online.data(), online.size(), nullptr,
                          0);
}

// A refusal for lack of rights on a linked device means the token is no longer accepted. It is
// dropped first and the connection reopened at once, so the new CONNECT goes out without it. Any
// other refusal waits for the back-off.
void handle_subscribe_error(Mqtt* mqtt, uint8_t code) {
    ROVA_LOG_E(MqttTag, "Failed to subscribe, reason: 0x%02X", code);
    if(code == MqttReasonNotAuthorized && mqtt->status == MqttStatusConnectedLinked) {
        mqtt_account_credentials_refused(mqtt);
        mqtt_connection_close(mqtt, true);
    } else {
        mqtt_connection_close(mqtt, false);
    }
}

void handle_command(Mqtt* mqtt, mg_connection* c, const mg_mqtt_message* message) {
    switch(message->cmd) {
    case MQTT_CMD_SUBACK: {
        // The reason codes end the SUBACK, and each SUBSCRIBE sent here names one topic, so the
        // last byte is the whole answer. Codes 0 to 2 are the granted QoS; 0x87, for instance,
        // goes to handle_subscribe_error.
        const uint8_t code = uint8_t(message->dgram.buf[message->dgram.len - 1]);
        ROVA_LOG_T(MqttTag, "MQTT SUBACK: 0x%02X", code);
        if(code < 3) {
            // Reset here rather than at the CONNACK, so a broker that accepts the session but
            // refuses its subscriptions still meets growing delays.
            mqtt->reconnect_delay_ms = MqttReconnectDelayFirstMs;
        } else {
            handle_subscribe_error(mqtt, code);
        }
        break;
    }
    case MQTT_CMD_PINGRESP:
        ROVA_LOG_D(MqttTag, "<- PONG");
        break;
    case MQTT_CMD_PINGREQ:
        ROVA_LOG_D(MqttTag, "PING request received");
        mg_mqtt_pong(c);
        break;
    default:
        ROVA_LOG_T(MqttTag, "MQTT CMD: %u", unsigned(message->cmd));
        break;
    }
}

// Which scope a received topic belongs to: its root, direction and id must
// be this device's or this session's, not only its tail.
bool route_scope(const Mqtt* mqtt, std::string_view root, std::string_view id, MqttScope* scope) {
    if(root == "devices" && id == mqtt->device_serial) {
        *scope = MqttScopeDevice;
        return true;
    }
    if(root == "sessions" && mqtt->saved_state.session_id[0] != '\0' && id == mqtt->saved_state.session_id) {
        *scope = MqttScopeSession;
        return true;
    }
    return false;
}

// A message passes three gates before any callback sees it: a well-formed downward path, an id
// that is ours, and a usable response topic. A message that fails one is logged and dropped, and
// the connection stays open.
void handle_message(Mqtt* mqtt, mg_mqtt_message* message) {
    const std::string_view topic(message->topic.buf, message->topic.len);
    std::string_view root, id, direction, tail;
    MqttScope scope = MqttScopeDevice;
    if(!mqtt_split_topic_path(topic, &root, &id, &direction, &tail) || direction != "down") {
        ROVA_LOG_E(MqttTag, "Malformed topic path");
        return;
    }
    if(!route_scope(mqtt, root, id, &scope)) {
        ROVA_LOG_W(MqttTag, "Message for another device or session: %.*s", int(topic.size()), topic.data());
        return;
    }
    // Only a wrapper around mongoose's view of the received packet. It and the pointers taken from
    // it are valid during the callbacks, so a callback must copy what it wants to keep.
    const MqttMessage wrapped{message};
    if(has_wildcard_response_topic(&wrapped)) {
        // Answering would be a PUBLISH to a topic filter, a protocol error
        // the broker ends the whole session for.
        ROVA_LOG_W(MqttTag, "Dropped a request on %.*s: wildcard in its response topic", int(topic.size()),
                   topic.data());
        return;
    }
    // A callback may unsubscribe nothing (that goes through the API, never
    // from this thread), so the list is stable while it runs.
    for(const auto& subscription : mqtt->subscriptions) {
        // The tail is compared as plain text, and the loop does not stop at the first match: two
        // subscriptions to the same topic both get the message.
        if(subscription->scope == scope && subscription->topic == tail) {
            subscription->callback(&wrapped, subscription->callback_context);
        }
    }
    // The device's own topics carry the account exchange (PINs and session
    // tokens): their payloads never reach the log.
    if(scope == MqttScopeDevice) {
        ROVA_LOG_T(MqttTag, "MQTT MSG QOS%u %.*s : %u bytes", unsigned(message->qos), int(topic.size()), topic.data(),
                   unsigned(message->data.len));
    } else {
        ROVA_LOG_T(MqttTag, "MQTT MSG QOS%u %.*s :\r\n%.*s", unsigned(message->qos), int(topic.size()), topic.data(),
                   int(message->data.len), message->data.buf);
    }
}

void handle_closed(Mqtt* mqtt) {
    ROVA_LOG_W(MqttTag, "MQTT Connection closed");
    // A failed TLS set-up stays visible as Error until the next attempt.
    if(mqtt->status != MqttStatusError) mqtt_set_status(mqtt, MqttStatusNotConnected);
    // The ping timer and the pointer are cleared before a new connection is opened, since
    // connection_open stores its own pointer in mqtt->conn.
    ping_timer_stop(mqtt);
    mqtt->conn = nullptr;
    // With Wi-Fi down no retry is armed. The next WifiStateConnected finds no connection and opens
    // one.
    if(!mqtt->is_wifi_up) return;
    // Set by mqtt_connection_close when the service ends the session on purpose, for example to
    // apply new settings. An unexpected loss finds it false and takes the back-off.
    if(mqtt->should_reconnect_now) {
        connection_open(mqtt);
    } else {
        reconnect_timer_start(mqtt);
    }
}

void on_connection_event(mg_connection* c, int ev, void* ev_data) {
    auto* mqtt = static_cast<Mqtt*>(c->fn_data);
    switch(ev) {
    case MG_EV_CONNECT:
        // Plain URLs skip TLS entirely. After a failed set-up the status goes to Error before the
        // close, because handle_closed keeps that status and would otherwise report NotConnected.
        if(mg_url_is_ssl(server_url(mqtt)) && !tls_setup(mqtt, c)) {
            mqtt_set_status(mqtt, MqttStatusError);
            c->is_closing = 1;
        }
        break;
    case MG_EV_TLS_HS:
        ROVA_LOG_D(MqttTag, "TLS handshake done");
        break;
    case MG_EV_MQTT_OPEN:
        handle_connack(mqtt, *static_cast<int*>(ev_data));
        break;
    case MG_EV_MQTT_CMD:
        handle_command(mqtt, c, static_cast<mg_mqtt_message*>(ev_data));
        break;
    case MG_EV_MQTT_MSG:
        handle_message(mqtt, static_cast<mg_mqtt_message*>(ev_data));
        break;
    case MG_EV_ERROR:
        ROVA_LOG_W(MqttTag, "Connection error: %s", static_cast<const char*>(ev_data));
        break;
    case MG_EV_CLOSE:
        // Only the close of the current connection counts. Acting on another one would clear the
        // pointer to a live session.
        if(mqtt->conn == c) handle_closed(mqtt);
        break;
    default:
        break;
    }
}

void connection_open(Mqtt* mqtt) {
    timer_stop(mqtt, mqtt->reconnect_timer);
    // Cleared at each attempt, so a request to reconnect at once holds for one close only.
    mqtt->should_reconnect_now = false;
    // This string and the will topic must outlive mg_mqtt_connect, as the options only point at
    // them. Mongoose writes the CONNECT packet into its send buffer during that call.
    const std::string user = "Ovrelta device " + mqtt->device_serial;
    const std::string will_topic = mqtt_make_topic_path(mqtt, MqttScopeDevice, true, "presence");
    mg_mqtt_prop will_delay{};
    will_delay.id = MQTT_PROP_WILL_DELAY_INTERVAL;
    // With no delay the broker publishes the will as soon as it sees the link break.
    will_delay.iv = 0;
    mg_mqtt_opts opts{};
    opts.user = str_of(user);
    // The token and client id are sent only in CONNECT, so a change to the saved state reaches the
    // broker with the next connection, not on the running one.
    opts.pass = mg_str(mqtt->saved_state.token);
    opts.client_id = mg_str(mqtt->saved_state.client_id);
    opts.topic = str_of(will_topic);
    opts.message = mg_str(OfflineMessage);
    opts.qos = MqttQosAtLeastOnce;
    opts.version = 5;
    opts.keepalive = MqttKeepAliveS;
    // The broker keeps nothing from an earlier session, so handle_connack has to send the whole
    // subscription list each time. handle_unsubscribe relies on this too.
    opts.clean = true;
    opts.will_props = &will_delay;
    opts.num_will_props = 1;
    const char* url = server_url(mqtt);
    ROVA_LOG_D(MqttTag, "Connecting to %s ...", url);
    mqtt->conn = mg_mqtt_connect(&mqtt->mgr, url, &opts, on_connection_event, mqtt);
    if(mqtt->conn == nullptr) {
        // Retried after the back-off like a lost connection: staying in Error
        // until the next Wi-Fi change would leave the device off the cloud.
        ROVA_LOG_E(MqttTag, "Failed to connect to %s", url);
        mqtt_set_status(mqtt, MqttStatusError);
        reconnect_timer_start(mqtt);
    }
}

// ---- API handlers

void handle_get_status(Mqtt* mqtt, MqttApiMessage& m) {
    *m.data.get_status.status = mqtt->status;
}

void handle_unlink(Mqtt* mqtt, MqttApiMessage&) {
    mqtt_account_user_unlink(mqtt);
}

void handle_request_pin(Mqtt* mqtt, MqttApiMessage& m) {
    *m.data.request_pin.is_success = mqtt_account_request_pin(mqtt);
}

// Each text field is optional: a null string is skipped. The strings belong to the caller, who is
// blocked in send_request while they are written here.
void handle_get_session_info(Mqtt* mqtt, MqttApiMessage& m) {
    MqttSessionInfo* info = m.data.get_session_info.info;
    if(info->session_id) rova_string_set_str(info->session_id, mqtt->saved_state.session_id);
    if(info->user_id) rova_string_set_str(info->user_id, mqtt->saved_state.user_id);
    if(info->email) rova_string_set_str(info->email, mqtt->saved_state.email);
    info->is_valid = mqtt_saved_state_is_valid(&mqtt->saved_state);
}

void handle_get_config(Mqtt* mqtt, MqttApiMessage& m) {
    *m.data.get_config.config = mqtt->settings.config;
}

// Validates, saves, then applies, so a rejected or unsaved configuration leaves the running one
// untouched. Success means that the settings were stored, not that the new server has answered.
void handle_set_config(Mqtt* mqtt, MqttApiMessage& m) {
    const MqttConfig* config = m.data.set_config.config;
    if(!mqtt_config_is_valid(config)) {
        *m.data.set_config.is_success = false;
        return;
    }
    MqttSettings settings{*config};
    if(!mqtt_settings_save(&settings)) {
        // The running configuration stays what the file says.
        ROVA_LOG_E(MqttTag, "Failed to save settings");
        *m.data.set_config.is_success = false;
        return;
    }
    mqtt->settings = settings;
    // The address, certificate type and verify switch are read only while connecting. With no
    // connection open this does nothing, and the next attempt uses the new settings anyway.
    mqtt_connection_close(mqtt, true);
    *m.data.set_config.is_success = true;
}

// Requests from the public API are bound to the session scope, so they fail until an account is
// linked. Device topics are out of reach for other services this way.
void handle_publish(Mqtt* mqtt, MqttApiMessage& m) {
    auto& p = m.data.publish;
    *p.is_success =
        mqtt_publish_internal(mqtt, MqttScopeSession, p.qos, p.topic, p.data, p.data_size, p.props, p.props_count);
}

void handle_subscribe(Mqtt* mqtt, MqttApiMessage& m) {
    auto& s = m.data.subscribe;
    *s.subscription = mqtt_subscribe_internal(mqtt, MqttScopeSession, s.qos, s.topic, s.callback, s.callback_context);
}

void handle_unsubscribe(Mqtt* mqtt, MqttApiMessage& m) {
    MqttSubscription* subscription = m.data.unsubscribe.subscription;
    const auto found = std::find_if(mqtt->subscriptions.begin(), mqtt->subscriptions.end(),
                                    [&](const auto& s) { return s.get() == subscription; });
    // A handle that is not in the list, such as one already removed, is a caller's error and trips
    // the check.
    rova_check(found != mqtt->subscriptions.end());
    mqtt->subscriptions.erase(found);
    // No UNSUBSCRIBE is sent. The reconnect starts a clean session, and handle_connack then
    // subscribes only to what is left in the list.
    mqtt_connection_close(mqtt, true);
}

void handle_wifi_state(Mqtt* mqtt, MqttApiMessage& m) {
    // Losing Wi-Fi only clears the flag. A connection that is still open ends through its own
    // close event, and handle_closed then sees the flag and does not retry.
    if(m.data.wifi_state.state != WifiStateConnected) {
        mqtt->is_wifi_up = false;
        return;
    }
    // Opens only on a change from down to up. A repeated "connected" report during a back-off
    // therefore does not cut the wait short.
    if(!mqtt->is_wifi_up && mqtt->conn == nullptr) {
        mongoose_dns_init(&mqtt->mgr);
        // Set before opening, because handle_closed gives up on retries while the flag is false.
        mqtt->is_wifi_up = true;
        connection_open(mqtt);
    }
    mqtt->is_wifi_up = true;
}

using ApiHandler = void (*)(Mqtt*, MqttApiMessage&);
constexpr ApiHandler api_handlers[] = {
    handle_get_status,       // MqttApiMessageTypeGetStatus
    handle_unlink,           // MqttApiMessageTypeUnlink
    handle_request_pin,      // MqttApiMessageTypeRequestPin
    handle_get_session_info, // MqttApiMessageTypeGetSessionInfo
    handle_get_config,       // MqttApiMessageTypeGetConfig
    handle_set_config,       // MqttApiMessageTypeSetConfig
    handle_publish,          // MqttApiMessageTypePublish
    handle_subscribe,        // MqttApiMessageTypeSubscribe
    handle_unsubscribe,      // MqttApiMessageTypeUnsubscribe
    handle_wifi_state,       // MqttApiMessageTypeWifiState
};
// Catches a missing or surplus handler, but not two in the wrong order.
static_assert(std::size(api_handlers) == MqttApiMessageTypeCount);

// The UDP listener behind this callback exists only so that mg_wakeup has a connection to address.
// Other threads' requests arrive here as MG_EV_WAKEUP, on the MQTT thread.
void on_api_event(mg_connection* c, int ev, void* ev_data) {
    if(ev != MG_EV_WAKEUP) return;
    auto* mqtt = static_cast<Mqtt*>(c->fn_data);
    const auto* data = static_cast<struct mg_str*>(ev_data);
    rova_check(data->len == sizeof(MqttApiMessage));
    MqttApiMessage message;
    // Copied out because the received bytes carry no promise of suitable alignment for the struct.
    memcpy(&message, data->buf, sizeof(message));
    rova_check(message.type < MqttApiMessageTypeCount);
    api_handlers[message.type](mqtt, message);
    // Must be the last use of the message. Once the flag is set, the caller may return, and the
    // lock and its result variables are gone.
    if(message.lock != nullptr) rova_event_flag_set(message.lock, ROVA_API_LOCK_EVENT);
}

// Any thread but the MQTT thread. The wake-up queue only refuses while it
// is full; the MQTT thread drains it every poll, so the retry ends.
void post(Mqtt* mqtt, const MqttApiMessage& message) {
    // Until the MQTT thread has its manager (it may still wait for the
    // network at start-up).
    while(!mqtt->is_api_ready.load()) {
        rova_delay_ms(10);
    }
    while(!mg_wakeup(&mqtt->mgr, mqtt->api_connection_id, &message, sizeof(message))) {
        rova_delay_ms(10);
    }
}

// Turns a posted message into a blocking call. The wait has no timeout, which is what lets the
// message carry pointers to the caller's stack: they cannot go out of scope before the handler has
// finished.
void send_request(Mqtt* mqtt, MqttApiMessage& message) {
    rova_check(mqtt);
    // The MQTT thread would wait for itself.
    rova_check(rova_thread_get_current_id() != mqtt_thread_id.load());
    message.lock = rova_event_flag_alloc();
    post(mqtt, message);
    rova_event_flag_wait(message.lock, ROVA_API_LOCK_EVENT, RovaFlagWaitAny, RovaWaitForever);
    rova_event_flag_free(message.lock);
}

// On the Wi-Fi service's thread (or ours, at subscription): posts without
// waiting; a full wake-up queue loses this change, with a warning.
void on_wifi_state(const void* value, void* context) {
    auto* mqtt = static_cast<Mqtt*>(context);
    MqttApiMessage message{};
    message.type = MqttApiMessageTypeWifiState;
    message.data.wifi_state.state = static_cast<const WifiInfo*>(value)->state;
    message.lock = nullptr;
    if(!mg_wakeup(&mqtt->mgr, mqtt->api_connection_id, &message, sizeof(message))) {
        ROVA_LOG_W(MqttTag, "Wi-Fi state %u dropped: service busy", unsigned(message.data.wifi_state.state));
    }
}

Mqtt* mqtt_alloc() {
    auto* mqtt = new Mqtt{};
    // First, before anything here can block: the timer service may start
    // while this thread still waits for the network.
    mqtt_vexa_timer_link_register(mqtt);
    // mqtt_set_status publishes to it without a null check, so it has to exist before the first
    // status change.
    mqtt->event_pubsub = rova_pubsub_alloc();
    mqtt_device_name_link_register(mqtt);
    RovaString* serial = rova_string_alloc();
    hex_bytes_to_string(rova_hal_version_uid(), rova_hal_version_uid_size(), serial);
    // Copied into a std::string, so the temporary can be freed. The serial forms the id in the
    // device topics and ends the MQTT user name.
    mqtt->device_serial = rova_string_get_cstr(serial);
    rova_string_free(serial);

    mqtt_settings_load(&mqtt->settings);
    // State that cannot be loaded and state that loads but is not valid end the same way: it is
    // reset and start-up goes on.
    if(!mqtt_saved_state_load(&mqtt->saved_state) || !mqtt_saved_state_is_valid(&mqtt->saved_state)) {
        ROVA_LOG_W(MqttTag, "Saved state invalid, resetting");
        mqtt_reset_saved_state(mqtt);
    }

    rova_record_open(RecordNetwork);
    network_init_current_thread();
    mg_mgr_init(&mqtt->mgr);
    rova_check(mg_wakeup_init(&mqtt->mgr));
    // Port 0 lets the system choose a free loopback port.
    mg_connection* api = mg_listen(&mqtt->mgr, "udp://127.0.0.1:0", on_api_event, mqtt);
    rova_check(api);
    mqtt->api_connection_id = api->id;
    mqtt_thread_id = rova_thread_get_current_id();

    mqtt_account_init(mqtt);
    mqtt_vexa_timer_subscribe(mqtt);
    // Stored only after the manager, the wake-up channel and the connection id are ready. Threads
    // held in post() go on as soon as they see it, and they use all three.
    mqtt->is_api_ready.store(true);
    rova_record_create(RECORD_MQTT, mqtt);
    mqtt->wifi = static_cast<Wifi*>(rova_record_open(RECORD_WIFI));
    // Comes last because the callback may run during this very call and posts through the wake-up
    // channel. Its message is handled once mqtt_srv starts polling.
    rova_state_subscribe(wifi_get_state(mqtt->wifi), on_wifi_state, mqtt);
    return mqtt;
}

} // namespace

// ---- the service's own helpers

std::string mqtt_make_topic_path(const Mqtt* mqtt, MqttScope scope, bool is_up, std::string_view tail) {
    // For the serial "ab12", the tail "presence" and is_up set, the result is
    // "devices/ab12/up/v1/presence". mqtt_split_topic_path takes such a path apart again.
    const bool is_device = scope == MqttScopeDevice;
    std::string path = is_device ? "devices/" : "sessions/";
    path += is_device ? mqtt->device_serial : std::string(mqtt->saved_state.session_id);
    path += is_up ? "/up/v1/" : "/down/v1/";
    path += tail;
    return path;
}

// Cuts four segments and leaves the rest as the tail, which may contain slashes:
// "devices/ab12/down/v1/a/b" gives "devices", "ab12", "down" and "a/b". The results are views into
// the topic passed in, and they are not touched when the split fails.
bool mqtt_split_topic_path(std::string_view topic, std::string_view* root, std::string_view* id,
                           std::string_view* direction, std::string_view* tail) {
    std::string_view parts[4];
    for(auto& part : parts) {
        const size_t slash = topic.find('/');
        // A slash at position 0 means an empty segment, as in "devices//down/v1/x", which is
        // refused like a missing one.
        if(slash == std::string_view::npos || slash == 0) return false;
        part = topic.substr(0, slash);
        topic.remove_prefix(slash + 1);
    }
    if(parts[3] != "v1" || topic.empty()) return false;
    *root = parts[0];
    *id = parts[1];
    *direction = parts[2];
    *tail = topic;
    return true;
}

void mqtt_set_status(Mqtt* mqtt, MqttStatus status) {
    // Followers hear about changes only; setting the same status again raises no event.
    if(mqtt->status == status) return;
    mqtt->status = status;
    MqttEvent event{};
    event.type = MqttEventTypeStatusChanged;
    event.status_changed.status = status;
    rova_pubsub_publish(mqtt->event_pubsub, &event);
}

bool mqtt_publish_internal(Mqtt* mqtt, MqttScope scope, MqttQos qos, std::string_view tail, const void* data,
                           size_t size, const MqttProperty* props, size_t props_count) {
    if(mqtt->conn == nullptr || !scope_is_allowed(mqtt, scope)) {
        // Offline, or the scope waits for a linked account: the normal state
        // of a device nobody has linked, not a fault.
        if(mqtt->status == MqttStatusNotConnected || mqtt->status == MqttStatusConnectedNotLinked)
            ROVA_LOG_D(MqttTag, "Unable to publish: scope: %d, status: %d", int(scope), int(mqtt->status));
        else
            ROVA_LOG_E(MqttTag, "Unable to publish: scope: %d, status: %d", int(scope), int(mqtt->status));
        return false;
    }
    const std::string path = mqtt_make_topic_path(mqtt, scope, true, tail);
    // Looks at the bytes already queued, not at the size of this message, so a slow link can go
    // over the limit by one message before further ones are dropped.
    if(mqtt->conn->send.len >= MqttSendBufferLimit) {
        ROVA_LOG_W(MqttTag, "Dropping %u bytes from topic '%s'", unsigned(size), path.c_str());
        return false;
    }
    std::vector<mg_mqtt_prop> mg_props(props_count);
    for(size_t i = 0; i < props_count; i++) {
        const PropertyRow& row = property_row(props[i].type);
        mg_props[i].id = row.id;
        // For string kinds a size of 0 means that the value is zero-terminated and is measured
        // here. Binary values need their explicit size, or they would end at their first zero
        // byte.
        if(row.is_string) {
            mg_props[i].val =
                props[i].size != 0 ? mg_str_n(props[i].value.string, props[i].size) : mg_str(props[i].value.string);
        } else {
            mg_props[i].iv = uint32_t(props[i].value.integer);
        }
    }
    mg_mqtt_opts opts{};
    opts.topic = str_of(path);
    opts.message = mg_str_n(static_cast<const char*>(data), size);
    opts.qos = qos;
    opts.props = mg_props.data();
    opts.num_props = mg_props.size();
    // QoS 0 has no packet id to tell success by; an unencodable packet is
    // logged by the framework.
    const uint16_t id = mg_mqtt_pub(mqtt->conn, &opts);
    return qos == MqttQosAtMostOnce || id != 0;
}

// The list owns the subscription, and the returned pointer serves as the handle. Holding it
// through unique_ptr keeps that address fixed while the vector grows. The call succeeds offline as
// well; the broker is told at the next connection.
MqttSubscription* mqtt_subscribe_internal(Mqtt* mqtt, MqttScope scope, MqttQos qos, std::string_view tail,
                                          MqttSubscriptionCallback callback, void* context) {
    auto subscription =
        std::make_unique<MqttSubscription>(MqttSubscription{std::string(tail), scope, qos, callback, context});
    MqttSubscription* out = subscription.get();
    mqtt->subscriptions.push_back(std::move(subscription));
    subscription_activate(mqtt, *out);
    return out;
}

void mqtt_connection_close(Mqtt* mqtt, bool reconnect_now) {
    // Without a connection the request is dropped, and a pending back-off timer is left to run as
    // planned.
    if(mqtt->conn == nullptr) return;
    // Ending on purpose: a DISCONNECT tells the broker not to send the will,
    // so followers see "offline" only when the link really broke.
    if(mqtt->status == MqttStatusConnectedLinked || mqtt->status == MqttStatusConnectedNotLinked) {
        mg_mqtt_disconnect(mqtt->conn, nullptr);
    }
    // Draining lets mongoose send what is still queued, the DISCONNECT included, before it closes.
    // The close event follows in a later poll, and mqtt->conn stays set until then.
    mqtt->conn->is_draining = 1;
    mqtt->should_reconnect_now = reconnect_now;
}

// ---- public API

extern "C" {

// The body of the service thread, which never returns. Connection events, timers and API requests
// all run inside this poll, so the session state needs no lock, and a slow callback holds up
// everything else.
int32_t mqtt_srv(void*) {
    Mqtt* mqtt = mqtt_alloc();
    for(;;)
        mg_mgr_poll(&mqtt->mgr, MqttPollPeriodMs);
    return 0;
}

RovaPubSub* mqtt_get_pubsub(Mqtt* mqtt) {
    rova_check(mqtt);
    // Needs no request to the MQTT thread: the pointer is set in mqtt_alloc before the service's
    // record is published.
    return mqtt->event_pubsub;
}

MqttStatus mqtt_get_status(Mqtt* mqtt) {
    MqttStatus status = MqttStatusError;
    MqttApiMessage message{};
    message.type = MqttApiMessageTypeGetStatus;
    message.data.get_status.status = &status;
    send_request(mqtt, message);
    return status;
}

void mqtt_unlink(Mqtt* mqtt) {
    MqttApiMessage message{};
    message.type = MqttApiMessageTypeUnlink;
    send_request(mqtt, message);
}

bool mqtt_request_link_pin(Mqtt* mqtt) {
    bool is_success = false;
    MqttApiMessage message{};
    message.type = MqttApiMessageTypeRequestPin;
    message.data.request_pin.is_success = &is_success;
    send_request(mqtt, message);
    return is_success;
}

void mqtt_get_session_info(Mqtt* mqtt, MqttSessionInfo* info) {
    rova_check(info);
    MqttApiMessage message{};
    message.type = MqttApiMessageTypeGetSessionInfo;
    message.data.get_session_info.info = info;
    send_request(mqtt, message);
}

void mqtt_get_config(Mqtt* mqtt, MqttConfig* config) {
    rova_check(config);
    MqttApiMessage message{};
    message.type = MqttApiMessageTypeGetConfig;
    message.data.get_config.config = config;
    send_request(mqtt, message);
}

bool mqtt_set_config(Mqtt* mqtt, const MqttConfig* config) {
    rova_check(config);
    bool is_success = false;
    MqttApiMessage message{};
    message.type = MqttApiMessageTypeSetConfig;
    message.data.set_config.config = config;
    message.data.set_config.is_success = &is_success;
    send_request(mqtt, message);
    return is_success;
}

bool mqtt_publish(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data, size_t size) {
    return mqtt_publish_ex(mqtt, qos, topic, data, size, nullptr, 0);
}

bool mqtt_publish_ex(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data, size_t size,
                     const MqttProperty* props, size_t props_count) {
    rova_check(topic && data && size > 0 && qos <= MqttQosExactlyOnce);
    rova_check(props || props_count == 0);
    // Checked on the caller's thread, so a bad property stops the code that passed it and not the
    // service. property_row also rejects an unknown type here.
    for(size_t i = 0; i < props_count; i++) {
        rova_check(!property_row(props[i].type).is_string || props[i].value.string);
    }
    bool is_success = false;
    MqttApiMessage message{};
    message.type = MqttApiMessageTypePublish;
    // Filled by position, so the order must follow the publish struct. The topic, data and
    // properties are not copied; they only have to last until send_request returns.
    message.data.publish = {topic, data, size, props, props_count, qos, &is_success};
    send_request(mqtt, message);
    return is_success;
}

// The callback runs on the MQTT thread. It must not call the blocking functions of this API,
// because send_request halts when used from that thread.
MqttSubscription* mqtt_subscribe(Mqtt* mqtt, MqttQos qos, const char* topic, MqttSubscriptionCallback callback,
                                 void* context) {
    rova_check(topic && callback && qos <= MqttQosExactlyOnce);
    MqttSubscription* subscription = nullptr;
    MqttApiMessage message{};
    message.type = MqttApiMessageTypeSubscribe;
    message.data.subscribe = {topic, callback, context, qos, &subscription};
    send_request(mqtt, message);
    return subscription;
}

// The handler has removed the entry before this returns, so the callback is not called again and
// its context may be released afterwards.
void mqtt_unsubscribe(Mqtt* mqtt, MqttSubscription* subscription) {
    rova_check(subscription);
    MqttApiMessage message{};
    message.type = MqttApiMessageTypeUnsubscribe;
    message.data.unsubscribe.subscription = subscription;
    send_request(mqtt, message);
}

// Points into the received packet: valid only while the subscription callback runs, and not
// zero-terminated, so the size is needed to read it.
const uint8_t* mqtt_message_get_data(const MqttMessage* message, size_t* size) {
    rova_check(message);
    if(size) *size = message->message->data.len;
    return reinterpret_cast<const uint8_t*>(message->message->data.buf);
}

bool mqtt_message_get_string_property(const MqttMessage* message, MqttPropertyType type, RovaString* value) {
    rova_check(value);
    const uint8_t* data = nullptr;
    size_t size = 0;
    if(!mqtt_message_get_binary_property(message, type, &data, &size)) return false;
    std::string text(reinterpret_cast<const char*>(data), size);
    if(type == MqttPropertyTypeResponseTopic) {
        std::string_view root, id, direction, tail;
        // Reduces a response topic to the tail that mqtt_publish expects, since publishing adds
        // the prefix itself. For example, "sessions/abc/up/v1/reply/7" becomes "reply/7".
        if(mqtt_split_topic_path(text, &root, &id, &direction, &tail) && root == "sessions" && direction == "up") {
            text = std::string(tail);
        } else {
            ROVA_LOG_E(MqttTag, "Malformed response topic");
        }
    }
    // The text ends at its first zero byte. Correlation data that may contain one should be read
    // with mqtt_message_get_binary_property.
    rova_string_set_str(value, text.c_str());
    return true;
}

bool mqtt_message_get_binary_property(const MqttMessage* message, MqttPropertyType type, const uint8_t** data,
                                      size_t* size) {
    rova_check(data && size);
    rova_check(property_row(type).is_string);
    mg_mqtt_prop prop{};
    // An empty value is reported like a missing property, and the outputs stay as they were.
    if(!find_property(message, type, &prop) || prop.val.len == 0) return false;
    *data = reinterpret_cast<const uint8_t*>(prop.val.buf);
    *size = prop.val.len;
    return true;
}

bool mqtt_message_get_integer_property(const MqttMessage* message, MqttPropertyType type, int32_t* value) {
    rova_check(value);
    // Asking for a text kind here is a caller's error, because its value is in val and iv would
    // mean nothing.
    rova_check(!property_row(type).is_string);
    mg_mqtt_prop prop{};
    if(!find_property(message, type, &prop)) return false;
    *value = int32_t(prop.iv);
    return true;
}

} // extern "C"
