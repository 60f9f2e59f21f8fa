// Linking the device to a cloud account by PIN, and unlinking, over the MQTT
// session. Everything runs on the MQTT thread.
#include "mqtt_internal.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr const char* EmptyObject = "{}";

struct JsonDeleter {
    void operator()(cJSON* json) const {
        cJSON_Delete(json);
    }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// The payload is parsed by its length, so it needs no terminating zero. Malformed JSON gives an
// empty pointer; the cJSON lookups accept null and find nothing, so callers only have to check the
// members they need.
Json parse(const MqttMessage* message) {
    size_t size = 0;
    const uint8_t* data = mqtt_message_get_data(message, &size);
    return Json(cJSON_ParseWithLength(reinterpret_cast<const char*>(data), size));
}

// The returned text belongs to the parsed tree and dies with its Json owner. A missing member and
// one of another type both give nullptr.
const char* string_member(const cJSON* object, const char* name) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

// For events that carry nothing but their type.
void publish_event(Mqtt* mqtt, MqttEventType type) {
    MqttEvent event{};
    event.type = type;
    rova_pubsub_publish(mqtt->event_pubsub, &event);
}

// "expires_at" in whole seconds, truncated; 0 when missing. A negative,
// huge or non-finite number has no time_t, and converting it anyway is
// undefined.
bool read_expiry(const cJSON* object, time_t* expires_at) {
    const cJSON* expires = cJSON_GetObjectItemCaseSensitive(object, "expires_at");
    // Leaves the output untouched, so the 0 for "missing" is the value the caller set beforehand.
    // An expiry sent as a string counts as missing too.
    if(!cJSON_IsNumber(expires)) return true;
    const double value = expires->valuedouble;
    // 2^63: the first double past int64_t; NaN fails both comparisons.
    if(!(value >= 0 && value < 9223372036854775808.0)) return false;
    *expires_at = time_t(int64_t(value));
    return true;
}

void on_link_otp(const MqttMessage* message, void* context) {
    auto* mqtt = static_cast<Mqtt*>(context);
    const Json json = parse(message);
    const char* code = string_member(json.get(), "code");
    if(code == nullptr) return;
    time_t expires_at = 0;
    if(!read_expiry(json.get(), &expires_at)) {
        ROVA_LOG_W(MqttTag, "Ignoring link PIN: expiry out of range");
        return;
    }
    ROVA_LOG_I(MqttTag, "Link PIN received");
    MqttEvent event{};
    event.type = MqttEventTypeLinkPinReceived;
    // Points into json, which is freed when this handler returns; a subscriber that needs the PIN
    // later must copy it.
    event.link_pin_received.pin = code;
    event.link_pin_received.expires_at = expires_at;
    rova_pubsub_publish(mqtt->event_pubsub, &event);
}

void on_link_token(const MqttMessage* message, void* context) {
    auto* mqtt = static_cast<Mqtt*>(context);
    // A token nobody asked for would tie the device to whoever sent it.
    if(!mqtt->is_pin_outstanding || mqtt->status != MqttStatusConnectedNotLinked) {
        ROVA_LOG_W(MqttTag, "Ignoring link token: no link PIN requested");
        return;
    }
    const Json json = parse(message);
    const char* session_id = string_member(json.get(), "session_id");
    const char* token = string_member(json.get(), "token");
    const char* email = string_member(json.get(), "email");
    const char* user_id = string_member(json.get(), "user_id");
    // All four members are checked before the first one is copied, so an incomplete message leaves
    // the saved state and the outstanding request as they were.
    if(session_id == nullptr || token == nullptr || email == nullptr || user_id == nullptr) {
        ROVA_LOG_W(MqttTag, "Ignoring incomplete link token message");
        return;
    }
    ROVA_LOG_I(MqttTag, "Link done!");
    MqttSavedState& state = mqtt->saved_state;
    snprintf(state.session_id, sizeof(state.session_id), "%s", session_id);
    snprintf(state.user_id, sizeof(state.user_id), "%s", user_id);
    snprintf(state.email, sizeof(state.email), "%s", email);
    snprintf(state.token, sizeof(state.token), "%s", token);
    // One request admits one link: a repeated token message now fails the check at the top.
    mqtt->is_pin_outstanding = false;
    // A failed save doesn't stop the linking, as the new values are already in the saved state in
    // memory.
    if(!mqtt_saved_state_save(&state)) ROVA_LOG_E(MqttTag, "Failed to save state");
    publish_event(mqtt, MqttEventTypeLinkDone);
    // This connection was made unlinked, so a new one is asked for at once to take up the link
    // just stored.
    mqtt_connection_close(mqtt, true);
}

void on_gone(const MqttMessage*, void* context) {
    auto* mqtt = static_cast<Mqtt*>(context);
    ROVA_LOG_I(MqttTag, "Received unlink message from cloud");
    mqtt_account_unlink(mqtt);
}

} // namespace

// The link topics are in the device scope because they are used while no account is linked; "gone"
// concerns an existing session.
void mqtt_account_init(Mqtt* mqtt) {
    mqtt_subscribe_internal(mqtt, MqttScopeDevice, MqttQosExactlyOnce, "link/otp", on_link_otp, mqtt);
    mqtt_subscribe_internal(mqtt, MqttScopeDevice, MqttQosExactlyOnce, "link/token", on_link_token, mqtt);
    mqtt_subscribe_internal(mqtt, MqttScopeSession, MqttQosAtLeastOnce, "gone", on_gone, mqtt);
}

// True means only that the request was sent. The PIN arrives later in on_link_otp, and the flag
// set here is what lets on_link_token accept a token.
bool mqtt_account_request_pin(Mqtt* mqtt) {
    if(mqtt->status != MqttStatusConnectedNotLinked) return false;
    const bool is_sent = mqtt_publish_internal(mqtt, MqttScopeDevice, MqttQosExactlyOnce, "link/request", EmptyObject,
                                               strlen(EmptyObject), nullptr, 0);
    if(is_sent) mqtt->is_pin_outstanding = true;
    return is_sent;
}

// Shared by the cloud's and the user's unlink. The event comes last, so subscribers find the link
// already cleared.
void mqtt_account_unlink(Mqtt* mqtt) {
    mqtt_connection_close(mqtt, true);
    mqtt_reset_saved_state(mqtt);
    // Without this, a token still on its way for an earlier PIN could link the device again.
    mqtt->is_pin_outstanding = false;
    publish_event(mqtt, MqttEventTypeUnlinked);
}

void mqtt_account_user_unlink(Mqtt* mqtt) {
    ROVA_LOG_I(MqttTag, "Received unlink message from user");
    // The cloud must be told before the unlink below, which closes the connection and resets the
    // saved link. When not linked, nothing is sent; a failed send is only logged, and the device
    // is unlinked regardless.
    if(mqtt->status == MqttStatusConnectedLinked &&
       !mqtt_publish_internal(mqtt, MqttScopeSession, MqttQosAtMostOnce, "unlink", EmptyObject, strlen(EmptyObject),
                              nullptr, 0)) {
        ROVA_LOG_W(MqttTag, "Failed to send unlink message to cloud");
    }
    mqtt_account_unlink(mqtt);
}

// Unlike mqtt_account_unlink, this neither closes the connection nor publishes an Unlinked event.
void mqtt_account_credentials_refused(Mqtt* mqtt) {
    ROVA_LOG_W(MqttTag, "Outdated or invalid credentials, resetting");
    mqtt_reset_saved_state(mqtt);
    mqtt->is_pin_outstanding = false;
    // The connection is closing already (refused CONNACK) or is closed by
    // the caller; either way the next one goes out unlinked at once.
    mqtt->should_reconnect_now = true;
}
