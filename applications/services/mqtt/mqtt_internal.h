// The MQTT service's pieces, for its own sources and tests. Everything here
// runs on the "MqttSrv" thread unless a comment says otherwise.
#pragma once

#include "mqtt/mqtt.h"

#include "mongoose.h"
#include "wifi/wifi.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>

constexpr const char* MqttTag = "Mqtt";

constexpr const char* MqttSettingsPath = "/data/settings.json";
constexpr const char* MqttStatePath = "/data/state.json";
constexpr int MqttSettingsVersion = 1;

// The maker's broker behind "default": a name the networks the device joins
// resolve (the simulated Wi-Fi network to the host's loopback).
constexpr const char* MqttDefaultServerUrl = "mqtts://mqtt.ovrelta.test:8883";
// The HTTP API version the online message reports; the web server reports
// the same text in its "X-API-Sem-Ver" header.
constexpr const char* MqttHttpApiVersion = "27.5.0";

constexpr uint32_t MqttPollPeriodMs = 1000;
constexpr uint32_t MqttPingPeriodMs = 600000;
constexpr uint16_t MqttKeepAliveS = 600;
constexpr uint32_t MqttReconnectDelayFirstMs = 2000;
constexpr uint32_t MqttReconnectDelayMaxMs = 60000;
constexpr size_t MqttSendBufferLimit = 51200;

// CONNACK and SUBACK reason codes of MQTT 5 that mean "these credentials
// are no good".
constexpr uint8_t MqttReasonBadUserNameOrPassword = 0x86;
constexpr uint8_t MqttReasonNotAuthorized = 0x87;

typedef enum : uint8_t {
    MqttScopeDevice = 0,
    MqttScopeSession = 1,
} MqttScope;

typedef struct {
    MqttConfig config;
} MqttSettingsV1;
typedef MqttSettingsV1 MqttSettings;

typedef struct {
    char client_id[MQTT_SAVED_TEXT_SIZE];
    char session_id[MQTT_SAVED_TEXT_SIZE];
    char user_id[MQTT_SAVED_TEXT_SIZE];
    char email[MQTT_SAVED_TEXT_SIZE];
    char token[MQTT_TOKEN_SIZE];
} MqttSavedStateV1;
typedef MqttSavedStateV1 MqttSavedState;

struct MqttSubscription {
    std::string topic; // the tail
    MqttScope scope;
    MqttQos qos;
    MqttSubscriptionCallback callback;
    void* callback_context;
};

struct MqttMessage {
    mg_mqtt_message* message;
};

struct Mqtt {
    mg_mgr mgr;
    mg_connection* conn = nullptr;
    mg_timer* reconnect_timer = nullptr;
    mg_timer* ping_timer = nullptr;
    RovaPubSub* event_pubsub = nullptr;
    std::string device_serial;
    std::list<std::unique_ptr<MqttSubscription>> subscriptions;
    unsigned long api_connection_id = 0;
    uint32_t reconnect_delay_ms = MqttReconnectDelayFirstMs;
    MqttSettings settings{};
    MqttSavedState saved_state{};
    MqttStatus status = MqttStatusNotConnected;
    bool is_wifi_up = false;
    bool is_ping_enabled = false;
    bool should_reconnect_now = false;
    // A PIN request went out and neither a token, an unlink nor a reset of
    // the link came since: only then may a token link the device. A
    // reconnect in between keeps it (the user may be typing the PIN).
    bool is_pin_outstanding = false;
    Wifi* wifi = nullptr;
    // Set once the manager and its wake-up exist; read by other threads.
    std::atomic<bool> is_api_ready{false};
};

// Settings and state files (on the MQTT thread; they wait for storage).
bool mqtt_config_is_valid(const MqttConfig* config);
void mqtt_settings_load(MqttSettings* settings);
bool mqtt_settings_save(const MqttSettings* settings);
// False when the file was missing or damaged (defaults are then loaded).
bool mqtt_saved_state_load(MqttSavedState* state);
bool mqtt_saved_state_save(const MqttSavedState* state);
bool mqtt_saved_state_is_valid(const MqttSavedState* state);
void mqtt_reset_saved_state(Mqtt* mqtt);

// "<root>/<id>/<up|down>/v1/<tail>".
std::string mqtt_make_topic_path(const Mqtt* mqtt, MqttScope scope, bool is_up, std::string_view tail);
// The tail of a full topic by the pattern "<root>/<id>/<dir>/v1/#", with the
// root and id it names; nullopt-like false when it does not match.
bool mqtt_split_topic_path(std::string_view topic, std::string_view* root, std::string_view* id,
                           std::string_view* direction, std::string_view* tail);

void mqtt_set_status(Mqtt* mqtt, MqttStatus status);
bool mqtt_publish_internal(Mqtt* mqtt, MqttScope scope, MqttQos qos, std::string_view tail, const void* data,
                           size_t size, const MqttProperty* props, size_t props_count);
MqttSubscription* mqtt_subscribe_internal(Mqtt* mqtt, MqttScope scope, MqttQos qos, std::string_view tail,
                                          MqttSubscriptionCallback callback, void* context);
void mqtt_connection_close(Mqtt* mqtt, bool reconnect_now);

// The account module: linking by PIN and unlinking.
void mqtt_account_init(Mqtt* mqtt);
bool mqtt_account_request_pin(Mqtt* mqtt);
void mqtt_account_unlink(Mqtt* mqtt);
void mqtt_account_user_unlink(Mqtt* mqtt);
// The saved link was refused by the broker: forget it and reconnect unlinked.
void mqtt_account_credentials_refused(Mqtt* mqtt);

// The timer's snapshot and profile topics over this service: the link, at
// once (any thread), and the subscriptions, on the MQTT thread.
void mqtt_vexa_timer_link_register(Mqtt* mqtt);
void mqtt_vexa_timer_subscribe(Mqtt* mqtt);
// The device name's "state" message; after the event pubsub exists.
void mqtt_device_name_link_register(Mqtt* mqtt);
