/*
 * The state publisher ("StatePublisherSrv", record "state_publisher"): the
 * device state that remote clients watch (name, power, brightness, volume,
 * Wi-Fi, updates, time zone, Matter, timer, BLE, the front panel's picture
 * and input events), sent as encoded OVL.State.State messages (the .proto
 * files beside the service) to up to 16 transports.
 *
 * A transport is one receiver: a WebSocket client, the BLE stream, the MQTT
 * stream. Each has its own rate limit, its own pending updates (the newest
 * of each kind, and the input events in order) and its own pause switch; a
 * heartbeat gives every running transport a message about every second.
 *
 * Every function may be called from any thread. A transport's callback runs
 * with the publisher's (recursive) transport lock held, on the publisher's
 * thread or, for a complete snapshot, on the thread that asked; it may call
 * back into the publisher (to pause its own transport) but must not block
 * for long.
 */
#pragma once

#include "rova/rova.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STATE_PUBLISHER "state_publisher"

#define STATE_PUBLISHER_TRANSPORTS_MAX 16

typedef uint8_t StatePublisherTransportClass;
enum {
    StatePublisherTransportClassWebSocket = 0,
    StatePublisherTransportClassBLE = 1,
    StatePublisherTransportClassMQTT = 2,
    StatePublisherTransportClassMax = 3,
};

/* One bit per transport class: 1 << class. */
typedef uint8_t StreamFlag;
enum {
    StreamFlagWebSocket = 1,
    StreamFlagBLE = 2,
    StreamFlagMQTT = 4,
    StreamFlagAll = 7,
};

/* The slot, 0..15. */
typedef size_t StatePublisherTransportHandle;

/* At most max_packet_count messages in each window of period_ms. */
typedef struct {
    uint32_t period_ms;
    uint32_t max_packet_count;
} RateLimiterLimit;

/* A reference-counted byte array: the encoded message, shared by every
 * transport it goes to. A receiver that keeps it past its callback takes a
 * reference; the last release frees it. Any thread. */
typedef struct SharedByteArray SharedByteArray_t;
const uint8_t* shared_byte_array_data(const SharedByteArray_t* array);
size_t shared_byte_array_size(const SharedByteArray_t* array);
void shared_byte_array_acquire(const SharedByteArray_t* array);
void shared_byte_array_release(const SharedByteArray_t* array);

/* Called with each encoded OVL.State.State for one transport. */
typedef void (*StatePublisherPublishCb)(const SharedByteArray_t* data, void* context);

typedef struct StatePublisher StatePublisher;

/* Takes the lowest free slot. All 16 in use stops the system: callers cap
 * their own transports (at most four WebSocket clients, one BLE and one
 * MQTT stream). */
StatePublisherTransportHandle state_publisher_add_transport(StatePublisher* publisher,
                                                            StatePublisherTransportClass transport_class,
                                                            uint32_t frame_interval_ms, RateLimiterLimit rate_limit,
                                                            StatePublisherPublishCb cb, void* context);
/* Frees the slot with whatever was pending for it: no callback of it runs
 * after this returns. */
void state_publisher_del_transport(StatePublisher* publisher, StatePublisherTransportHandle handle);
/* The window and its count stay. */
void state_publisher_set_rate_limit(StatePublisher* publisher, StatePublisherTransportHandle handle,
                                    RateLimiterLimit limit);
/* A paused transport keeps collecting; resuming it sends what it collected
 * (a message to the publisher's thread, waiting at most 3000 ms for room). */
void state_publisher_set_paused(StatePublisher* publisher, StatePublisherTransportHandle handle, bool paused);
/* Builds every kind's current state on the caller's thread (blocking calls
 * to the services) and hands it to that transport's callback; what was
 * pending of the kinds it holds is superseded. */
void state_publisher_send_complete_snapshot(StatePublisher* publisher, StatePublisherTransportHandle handle);

/* The error message of a refused stream: an OVL.State.State with only the
 * current time and the error. False, and `out` empty, when it cannot be
 * encoded. Touches no publisher. */
typedef uint8_t StatePublisherErrorSeverity; /* OVL.Error.Severity */
typedef uint8_t StatePublisherErrorCause;    /* OVL.Error.Cause */
enum {
    StatePublisherErrorSeverityFatal = 0,
    StatePublisherErrorSeverityError = 1,
    StatePublisherErrorSeverityWarning = 2,
    StatePublisherErrorCauseResourceLimit = 0,
};
bool state_publisher_serialize_error_message(uint8_t* out, size_t size, size_t* length,
                                             StatePublisherErrorSeverity severity, StatePublisherErrorCause cause);

/* The service body (service table row "StatePublisherSrv"); never returns. */
int32_t state_publisher_srv(void* context);

#ifdef __cplusplus
}
#endif
