/*
 * The cloud link ("MqttSrv", record "mqtt"): one MQTT 5 session over TLS with
 * the device key, the device's presence, account linking by PIN, and
 * publishing and subscribing on the linked session's topics for the other
 * services.
 *
 * Only the "MqttSrv" thread touches the service object. Every call below but
 * mqtt_get_pubsub is a blocking request: it wakes the MQTT thread with the
 * request and waits until that thread has handled it, which is as long as
 * the thread's current poll step (a TLS handshake with the device key waits
 * up to the co-processor's timeout). The MQTT thread itself never waits on
 * another service without bound, so these waits end.
 *
 * Subscription callbacks and event subscribers run on the MQTT thread: they
 * must not call the blocking calls (they would wait for their own thread)
 * and must not wait without bound on another thread; they copy what they
 * need and hand it on without waiting.
 *
 * NULL arguments, a NULL topic, data or callback, a zero data size and a QoS
 * above 2 stop the system.
 */
#pragma once

#include "rova/rova.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_MQTT "mqtt"

#define MQTT_SERVER_URL_SIZE 65
#define MQTT_SAVED_TEXT_SIZE 65
#define MQTT_TOKEN_SIZE 513

typedef struct Mqtt Mqtt;

typedef enum : uint8_t {
    MqttStatusError = 0,
    MqttStatusNotConnected = 1,
    MqttStatusConnectedNotLinked = 2,
    MqttStatusConnectedLinked = 3,
    MqttStatusMax = 4,
} MqttStatus;

typedef enum : uint8_t {
    MqttEventTypeStatusChanged = 0,
    MqttEventTypeLinkPinReceived = 1,
    MqttEventTypeLinkDone = 2,
    MqttEventTypeUnlinked = 3,
} MqttEventType;

typedef struct {
    MqttEventType type;
    union {
        struct {
            MqttStatus status;
        } status_changed;
        struct {
            const char* pin; /* valid only during the callback */
            time_t expires_at;
        } link_pin_received;
    };
} MqttEvent;

typedef enum : uint8_t {
    MqttClientCertTypeDefault = 0, /* the device key held by the co-processor */
    MqttClientCertTypeCustom = 1,  /* "/assets/device.crt" and "/assets/device.key" */
    MqttClientCertTypeNone = 2,
    MqttClientCertTypeMax = 3,
} MqttClientCertType;

typedef struct {
    char server_url[MQTT_SERVER_URL_SIZE]; /* "default", "mqtt://..." or "mqtts://..." */
    MqttClientCertType client_cert_type;
    bool ignore_server_cert;
} MqttConfig;

typedef enum : uint8_t {
    MqttQosAtMostOnce = 0,
    MqttQosAtLeastOnce = 1,
    MqttQosExactlyOnce = 2,
} MqttQos;

typedef enum : uint8_t {
    MqttPropertyTypeExpiryInterval = 0,
    MqttPropertyTypeResponseTopic = 1,
    MqttPropertyTypeCorrelationData = 2,
} MqttPropertyType;

typedef struct {
    MqttPropertyType type;
    union {
        int32_t integer;
        const char* string;
    } value;
    /* The length of a string value in bytes, so that correlation data (which
     * is binary) may hold zero bytes; 0 takes its C-string length. */
    size_t size;
} MqttProperty;

/* The caller's record; each string may be NULL (not wanted). */
typedef struct {
    RovaString* session_id;
    RovaString* email;
    RovaString* user_id;
    bool is_valid; /* the saved link is complete */
} MqttSessionInfo;

/* A received PUBLISH, valid only during the subscription callback. */
typedef struct MqttMessage MqttMessage;
typedef struct MqttSubscription MqttSubscription;
typedef void (*MqttSubscriptionCallback)(const MqttMessage* message, void* context);

/* The service thread's body (row "MqttSrv" of the service table). */
int32_t mqtt_srv(void* context);

/* Any thread, no wait: the pubsub of MqttEvent, published on the MQTT thread. */
RovaPubSub* mqtt_get_pubsub(Mqtt* mqtt);

MqttStatus mqtt_get_status(Mqtt* mqtt);
/* Tells the cloud when linked, then drops the saved link in every status. */
void mqtt_unlink(Mqtt* mqtt);
/* Only while connected and not linked: asks the cloud for a link PIN, which
 * arrives as MqttEventTypeLinkPinReceived. True when the request went out. */
bool mqtt_request_link_pin(Mqtt* mqtt);
void mqtt_get_session_info(Mqtt* mqtt, MqttSessionInfo* info);
void mqtt_get_config(Mqtt* mqtt, MqttConfig* config);
/* False for an invalid configuration (nothing changes); else stores it and
 * reconnects with it. */
bool mqtt_set_config(Mqtt* mqtt, const MqttConfig* config);

/* Publishes on the linked session's upward topic `topic` (a tail such as
 * "state"). True when handed to the connection, not when acknowledged;
 * false while not linked or when the send buffer is congested. */
bool mqtt_publish(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data, size_t size);
bool mqtt_publish_ex(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data, size_t size,
                     const MqttProperty* props, size_t props_count);
/* Subscribes the linked session's downward topic `topic` (a tail); active
 * whenever the session is linked. */
MqttSubscription* mqtt_subscribe(Mqtt* mqtt, MqttQos qos, const char* topic, MqttSubscriptionCallback callback,
                                 void* context);
/* Removes and frees the subscription, reconnecting without it. */
void mqtt_unsubscribe(Mqtt* mqtt, MqttSubscription* subscription);

/* In a subscription callback: the payload (size out may be NULL). */
const uint8_t* mqtt_message_get_data(const MqttMessage* message, size_t* size);
/* The response topic (reduced to its tail) or the correlation data; false
 * when absent or empty. */
bool mqtt_message_get_string_property(const MqttMessage* message, MqttPropertyType type, RovaString* value);
/* A string property's bytes as received, zero bytes and all (correlation
 * data is binary), valid during the callback; false when absent or empty. */
bool mqtt_message_get_binary_property(const MqttMessage* message, MqttPropertyType type, const uint8_t** data,
                                      size_t* size);
/* The message expiry interval; false when absent. */
bool mqtt_message_get_integer_property(const MqttMessage* message, MqttPropertyType type, int32_t* value);

/* Any thread. The configuration as unformatted JSON (the caller frees it
 * with cJSON_free), and back: false unless "server_url" is a string (cut to 64
 * characters), "client_cert_type" one of "default", "custom", "none" and
 * "ignore_server_cert" a bool. */
char* mqtt_config_serialize(const MqttConfig* config);
bool mqtt_config_deserialize(const char* text, MqttConfig* config);

#ifdef __cplusplus
}
#endif
