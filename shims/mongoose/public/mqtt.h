// Our own MQTT client for the Mongoose stand-in: the subset of Mongoose's MQTT
// interface the firmware calls (MQTT 3.1.1 and 5 client side: CONNECT with a
// will, SUBSCRIBE, PUBLISH at QoS 0/1/2 with properties, the acknowledgement
// flows, PINGREQ/PINGRESP both ways, DISCONNECT). Written by us from the
// MQTT 5 standard and Mongoose's documented names; it is not Mongoose.
//
// Included by mongoose.h; include mongoose.h rather than this file.
#pragma once

#include "mongoose.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Control packet types (the high nibble of the first byte).
#define MQTT_CMD_CONNECT 1
#define MQTT_CMD_CONNACK 2
#define MQTT_CMD_PUBLISH 3
#define MQTT_CMD_PUBACK 4
#define MQTT_CMD_PUBREC 5
#define MQTT_CMD_PUBREL 6
#define MQTT_CMD_PUBCOMP 7
#define MQTT_CMD_SUBSCRIBE 8
#define MQTT_CMD_SUBACK 9
#define MQTT_CMD_UNSUBSCRIBE 10
#define MQTT_CMD_UNSUBACK 11
#define MQTT_CMD_PINGREQ 12
#define MQTT_CMD_PINGRESP 13
#define MQTT_CMD_DISCONNECT 14
#define MQTT_CMD_AUTH 15

// MQTT 5 property identifiers.
#define MQTT_PROP_PAYLOAD_FORMAT_INDICATOR 0x01
#define MQTT_PROP_MESSAGE_EXPIRY_INTERVAL 0x02
#define MQTT_PROP_CONTENT_TYPE 0x03
#define MQTT_PROP_RESPONSE_TOPIC 0x08
#define MQTT_PROP_CORRELATION_DATA 0x09
#define MQTT_PROP_SUBSCRIPTION_IDENTIFIER 0x0B
#define MQTT_PROP_SESSION_EXPIRY_INTERVAL 0x11
#define MQTT_PROP_ASSIGNED_CLIENT_IDENTIFIER 0x12
#define MQTT_PROP_SERVER_KEEP_ALIVE 0x13
#define MQTT_PROP_AUTHENTICATION_METHOD 0x15
#define MQTT_PROP_AUTHENTICATION_DATA 0x16
#define MQTT_PROP_REQUEST_PROBLEM_INFORMATION 0x17
#define MQTT_PROP_WILL_DELAY_INTERVAL 0x18
#define MQTT_PROP_REQUEST_RESPONSE_INFORMATION 0x19
#define MQTT_PROP_RESPONSE_INFORMATION 0x1A
#define MQTT_PROP_SERVER_REFERENCE 0x1C
#define MQTT_PROP_REASON_STRING 0x1F
#define MQTT_PROP_RECEIVE_MAXIMUM 0x21
#define MQTT_PROP_TOPIC_ALIAS_MAXIMUM 0x22
#define MQTT_PROP_TOPIC_ALIAS 0x23
#define MQTT_PROP_MAXIMUM_QOS 0x24
#define MQTT_PROP_RETAIN_AVAILABLE 0x25
#define MQTT_PROP_USER_PROPERTY 0x26
#define MQTT_PROP_MAXIMUM_PACKET_SIZE 0x27
#define MQTT_PROP_WILDCARD_SUBSCRIPTION_AVAILABLE 0x28
#define MQTT_PROP_SUBSCRIPTION_IDENTIFIER_AVAILABLE 0x29
#define MQTT_PROP_SHARED_SUBSCRIPTION_AVAILABLE 0x2A

// Wire kinds of the properties.
enum {
    MQTT_PROP_TYPE_BYTE,
    MQTT_PROP_TYPE_STRING,
    MQTT_PROP_TYPE_STRING_PAIR,
    MQTT_PROP_TYPE_BINARY_DATA,
    MQTT_PROP_TYPE_VARIABLE_INT,
    MQTT_PROP_TYPE_INT,
    MQTT_PROP_TYPE_SHORT
};

// Results of mg_mqtt_parse.
enum { MQTT_OK, MQTT_INCOMPLETE, MQTT_MALFORMED };

struct mg_mqtt_prop {
    uint8_t id;        // MQTT_PROP_*
    uint32_t iv;       // value of the integer kinds
    struct mg_str key; // name of a user property
    struct mg_str val; // value of the string and binary kinds
};

struct mg_mqtt_opts {
    struct mg_str user;         // user name, may be empty (not sent)
    struct mg_str pass;         // password, may be empty (not sent)
    struct mg_str client_id;    // client id
    struct mg_str topic;        // PUBLISH/SUBSCRIBE topic; will topic in CONNECT
    struct mg_str message;      // PUBLISH payload; will message in CONNECT
    uint8_t qos;                // QoS of the message, subscription or will
    uint8_t version;            // 4 (3.1.1) or 5; 0 means 4
    uint16_t keepalive;         // CONNECT keep-alive in seconds
    uint16_t retransmit_id;     // PUBLISH: non-zero resends that id with DUP
    bool retain;                // retain flag of the message or will
    bool clean;                 // clean session / clean start
    struct mg_mqtt_prop* props; // MQTT 5 properties of the packet
    size_t num_props;
    struct mg_mqtt_prop* will_props; // MQTT 5 will properties (CONNECT only)
    size_t num_will_props;
};

struct mg_mqtt_message {
    struct mg_str topic; // PUBLISH topic
    struct mg_str data;  // PUBLISH payload
    struct mg_str dgram; // the whole packet, fixed header included
    uint16_t id;         // packet id of PUBLISH (QoS > 0), the acks, SUBACK ...
    uint8_t cmd;         // MQTT_CMD_*
    uint8_t qos;         // PUBLISH QoS
    uint8_t ack;         // CONNACK return / reason code, 0 = accepted
    size_t props_start;  // offset of the MQTT 5 properties in dgram
    size_t props_size;   // their length in bytes
};

// All connection functions below are called on the thread that polls the
// connection's manager; they queue bytes in the send buffer and never wait.

// Opens a connection to "mqtt://host:port" and, when opts is given, queues
// the CONNECT. The handler gets MG_EV_MQTT_OPEN (int* CONNACK code),
// MG_EV_MQTT_CMD (mg_mqtt_message* of every packet) and MG_EV_MQTT_MSG
// (mg_mqtt_message* of a PUBLISH, after its PUBACK/PUBREC has been queued).
// The client completes the QoS flows itself (PUBACK, PUBREC, PUBREL,
// PUBCOMP); a PINGREQ from the broker is left to the handler (mg_mqtt_pong).
// A broken packet ends the connection with MG_EV_ERROR; a refused CONNACK
// closes it after MG_EV_MQTT_OPEN.
struct mg_connection* mg_mqtt_connect(struct mg_mgr* mgr, const char* url, const struct mg_mqtt_opts* opts,
                                      mg_event_handler_t fn, void* fn_data);
void mg_mqtt_login(struct mg_connection* c, const struct mg_mqtt_opts* opts);
// Returns the packet id used (0 for QoS 0, or when nothing could be sent).
uint16_t mg_mqtt_pub(struct mg_connection* c, const struct mg_mqtt_opts* opts);
void mg_mqtt_sub(struct mg_connection* c, const struct mg_mqtt_opts* opts);
void mg_mqtt_send_header(struct mg_connection* c, uint8_t cmd, uint8_t flags, uint32_t len);
void mg_mqtt_ping(struct mg_connection* c);
void mg_mqtt_pong(struct mg_connection* c);
void mg_mqtt_disconnect(struct mg_connection* c, const struct mg_mqtt_opts* opts);

// Pure functions, callable from any thread.
// Parses one packet at the start of buf; MQTT_INCOMPLETE until all of it
// is there. Every field, the properties included, is checked against the
// packet's bounds, so the message's pointers stay inside buf.
int mg_mqtt_parse(const uint8_t* buf, size_t len, uint8_t version, struct mg_mqtt_message* m);
// Iterates the properties of a parsed message: start with ofs 0 and pass the
// returned offset back; 0 means no further property.
size_t mg_mqtt_next_prop(struct mg_mqtt_message* msg, struct mg_mqtt_prop* prop, size_t ofs);

#ifdef __cplusplus
}
#endif
