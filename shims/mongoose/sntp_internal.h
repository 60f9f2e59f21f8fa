// Our SNTP client's packet layout and checks, shared with its tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sntp_wire {

inline constexpr size_t kPacketSize = 48;
inline constexpr size_t kOriginateOffset = 24;
inline constexpr size_t kTransmitOffset = 40;

using Nonce = std::array<unsigned char, 8>;

enum class Reply {
    Time,           // a usable answer; *unix_ms is set
    NotAReply,      // too short, not from a server, unknown version
    KissOfDeath,    // stratum 0: the server tells us to go away
    Unsynchronised, // alarm leap indicator, stratum over 15, no transmit time
};

Reply check_reply(const unsigned char* buf, size_t len, int64_t* unix_ms);
// A client request whose transmit timestamp is the nonce.
std::array<unsigned char, kPacketSize> make_request(const Nonce& nonce);
// Whether a reply's originate timestamp echoes our nonce.
bool answers(const unsigned char* buf, size_t len, const Nonce& nonce);

} // namespace sntp_wire
