// Our MQTT client's packet encoders, shared by the connection layer and the
// tests. Pure functions over byte vectors: no connection, no manager.
#pragma once

#include "mongoose.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace mqtt_wire {

using Packet = std::vector<uint8_t>;

// The largest "remaining length" the variable byte integer can carry.
inline constexpr uint32_t kMaxRemainingLength = 268435455;

// The largest whole packet a connection's receive buffer holds: it grows in
// MG_IO_SIZE steps up to MG_MAX_RECV_SIZE while one packet is incomplete.
// An MQTT 5 session tells the broker (Maximum Packet Size), which then drops
// a larger message for this client instead of sending it.
inline constexpr uint32_t kMaxReceivedPacketSize = MG_MAX_RECV_SIZE - MG_IO_SIZE;

// Wire kind (MQTT_PROP_TYPE_*) of a property id, or nullopt for an id the
// standard does not define.
std::optional<int> property_kind(uint8_t id);

// Each encoder returns the whole packet, or nullopt when a field cannot be
// carried (a string over 65535 bytes, an unknown property id, a packet over
// the remaining-length limit): sending a cut field would corrupt the stream.
std::optional<Packet> encode_connect(const mg_mqtt_opts& opts);
std::optional<Packet> encode_publish(const mg_mqtt_opts& opts, uint16_t id, uint8_t version);
std::optional<Packet> encode_subscribe(const mg_mqtt_opts& opts, uint16_t id, uint8_t version);
std::optional<Packet> encode_disconnect(const mg_mqtt_opts* opts, uint8_t version);
// PUBACK, PUBREC, PUBREL, PUBCOMP: the id alone (reason code 0 implied in 5).
Packet encode_ack(uint8_t cmd, uint16_t id);
Packet encode_header(uint8_t cmd, uint8_t flags, uint32_t len);

// The protocol level a CONNECT of these options asks for.
inline uint8_t protocol_version(const mg_mqtt_opts& opts) {
    return opts.version == 0 ? 4 : opts.version;
}

} // namespace mqtt_wire
