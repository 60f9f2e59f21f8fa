// The intercom wire format, shared by both ends of the link: fixed 1024-byte
// frames, little-endian, each with a CRC-16 over its header and payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

constexpr size_t IntercomFrameSize = 1024;
constexpr size_t IntercomFrameHeaderSize = 3;
constexpr size_t IntercomFramePayloadMax = 1019;
// The meta channel's number on the wire: one past the last channel.
constexpr uint8_t IntercomMetaChannel = 11;
constexpr uint16_t IntercomMetaFrameDataSize = 2;

enum IntercomMetaFrameType : uint8_t {
    IntercomMetaFrameTypeChannelReady = 0,
    IntercomMetaFrameTypeHeartbeat = 1,
};

struct __attribute__((packed)) IntercomFrame {
    uint8_t channel_id;
    uint16_t data_size;
    uint8_t data[IntercomFramePayloadMax];
    uint16_t check;
};
static_assert(sizeof(IntercomFrame) == IntercomFrameSize);
static_assert(offsetof(IntercomFrame, check) == 1022);

// Polynomial 0x0007, initial value 0, no reflection, no final XOR. The
// polynomial is so short that one byte's remainder is the byte times
// x^2 + x + 1, which needs no table.
constexpr uint16_t intercom_crc16(std::span<const uint8_t> bytes, uint16_t crc = 0) {
    for(uint8_t byte : bytes) {
        uint16_t a = uint16_t(byte ^ (crc >> 8));
        crc = uint16_t((crc << 8) ^ (a << 2) ^ (a << 1) ^ a);
    }
    return crc;
}

// The check of a frame whose data_size is valid.
inline uint16_t intercom_frame_crc(const IntercomFrame& frame) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&frame);
    return intercom_crc16({bytes, IntercomFrameHeaderSize + frame.data_size});
}

inline bool intercom_frame_is_valid(const IntercomFrame& frame) {
    return frame.data_size <= IntercomFramePayloadMax && frame.check == intercom_frame_crc(frame);
}

// Fills the header, payload and check; the payload is cut to the maximum.
// Returns the payload bytes taken.
inline size_t intercom_frame_build(IntercomFrame& frame, uint8_t channel_id, const void* data, size_t size) {
    size_t taken = size < IntercomFramePayloadMax ? size : IntercomFramePayloadMax;
    frame.channel_id = channel_id;
    frame.data_size = uint16_t(taken);
    const auto* source = static_cast<const uint8_t*>(data);
    for(size_t i = 0; i < taken; i++)
        frame.data[i] = source[i];
    frame.check = intercom_frame_crc(frame);
    return taken;
}

// The peer is our own co-processor, but its bytes are still data from
// outside: a meta frame that breaks the protocol is a corrupt frame, not a
// reason to stop the system.
inline bool intercom_meta_is_valid(const IntercomFrame& frame) {
    if(frame.data_size != IntercomMetaFrameDataSize) return false;
    switch(frame.data[0]) {
    case IntercomMetaFrameTypeChannelReady:
        return frame.data[1] < IntercomMetaChannel;
    case IntercomMetaFrameTypeHeartbeat:
        return true;
    default:
        return false;
    }
}

// What the receiver takes from the peer: a sound frame on one of the eleven
// channels, or a sound meta frame on the meta channel. Channel numbers past
// the meta channel name nothing, whatever they carry.
inline bool intercom_frame_is_acceptable(const IntercomFrame& frame) {
    if(!intercom_frame_is_valid(frame)) return false;
    if(frame.channel_id < IntercomMetaChannel) return true;
    return frame.channel_id == IntercomMetaChannel && intercom_meta_is_valid(frame);
}
