// Our SNTP packets: the request and the checks of a server's reply.

#include "mongoose.h"
#include "sntp_internal.h"

#include <cstring>

namespace sntp_wire {
namespace {

constexpr uint8_t kModeServer = 4;
constexpr uint8_t kModeBroadcast = 5;
constexpr uint8_t kLeapAlarm = 3;
constexpr uint8_t kStratumMax = 15;
// Seconds from the NTP epoch (1900) to the Unix epoch (1970).
constexpr int64_t kNtpToUnixSeconds = 2208988800LL;

uint32_t be32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

} // namespace

Reply check_reply(const unsigned char* buf, size_t len, int64_t* unix_ms) {
    if(buf == nullptr || len < kPacketSize) return Reply::NotAReply;
    const uint8_t leap = buf[0] >> 6;
    const uint8_t version = (buf[0] >> 3) & 7;
    const uint8_t mode = buf[0] & 7;
    if((mode != kModeServer && mode != kModeBroadcast) || version < 1 || version > 4) {
        return Reply::NotAReply;
    }
    const uint8_t stratum = buf[1];
    if(stratum == 0) return Reply::KissOfDeath;
    if(leap == kLeapAlarm || stratum > kStratumMax) return Reply::Unsynchronised;

    const uint32_t seconds = be32(buf + kTransmitOffset);
    const uint32_t fraction = be32(buf + kTransmitOffset + 4);
    if(seconds == 0 && fraction == 0) return Reply::Unsynchronised;
    // The 32-bit seconds wrap in 2036: with the top bit clear the time is in
    // the next era (2036..2104), as the standard says.
    int64_t ntp_seconds = seconds;
    if((seconds & 0x80000000u) == 0) ntp_seconds += 1LL << 32;
    const int64_t ms = (static_cast<int64_t>(fraction) * 1000) >> 32;
    *unix_ms = (ntp_seconds - kNtpToUnixSeconds) * 1000 + ms;
    return Reply::Time;
}

std::array<unsigned char, kPacketSize> make_request(const Nonce& nonce) {
    std::array<unsigned char, kPacketSize> p{};
    p[0] = (4 << 3) | 3; // no leap warning, version 4, client
    // The transmit timestamp is ours to choose; the server echoes it as the
    // originate timestamp, which ties its answer to this request.
    std::memcpy(p.data() + kTransmitOffset, nonce.data(), nonce.size());
    return p;
}

bool answers(const unsigned char* buf, size_t len, const Nonce& nonce) {
    return len >= kPacketSize && std::memcmp(buf + kOriginateOffset, nonce.data(), nonce.size()) == 0;
}

} // namespace sntp_wire

extern "C" int64_t mg_sntp_parse(const unsigned char* buf, size_t len) {
    int64_t unix_ms = 0;
    return sntp_wire::check_reply(buf, len, &unix_ms) == sntp_wire::Reply::Time ? unix_ms : -1;
}
