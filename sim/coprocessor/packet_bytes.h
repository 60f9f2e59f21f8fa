// Big-endian fields and the Internet checksum (RFC 1071) of the frames the
// simulated networks read and write; for this folder's own files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace packet_bytes {

inline uint16_t be16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

inline uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline void put16(uint8_t* p, uint16_t value) {
    p[0] = uint8_t(value >> 8);
    p[1] = uint8_t(value);
}

inline void put32(uint8_t* p, uint32_t value) {
    put16(p, uint16_t(value >> 16));
    put16(p + 2, uint16_t(value));
}

// The ones' complement sum of 16-bit words, not yet folded; an odd last
// byte counts as its word's high half.
inline uint32_t word_sum(const uint8_t* bytes, size_t size, uint32_t sum = 0) {
    for(size_t i = 0; i + 1 < size; i += 2)
        sum += be16(bytes + i);
    if(size % 2) sum += uint32_t(bytes[size - 1]) << 8;
    return sum;
}

// A sum folded to 16 bits and complemented: the checksum field's value.
inline uint16_t folded(uint32_t sum) {
    while(sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

} // namespace packet_bytes
