/*
 * The state stream over MQTT ("MqttStreamingSrv"): the linked cloud session
 * asks for the device's state on its downward topic "stream-request"; the
 * stream then registers an MQTT transport with the state publisher and
 * publishes every encoded OVL.State.State on the request's response topic,
 * at the rate the request asked for, until the request expires (its
 * Message Expiry Interval, 60 s when absent), an empty request stops it or
 * the MQTT connection is lost. Repeating the request renews it.
 *
 * The MQTT thread only hands requests over: the newest Start replaces one
 * not yet taken and a Stop cancels it, so a burst of renewals never waits
 * on the stream's thread, which may itself be waiting on the publisher.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The service thread's body (row "MqttStreamingSrv" of the service table). */
int32_t mqtt_streaming_srv(void* context);

#ifdef __cplusplus
}
#endif
