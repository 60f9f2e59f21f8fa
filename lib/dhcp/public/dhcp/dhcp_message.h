// DHCP messages of a client (RFC 2131 and 2132): what the client sends, and
// the fields and options it reads from a server's answer. Pure functions
// over byte buffers, any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace dhcp {

constexpr uint16_t ServerPort = 67;
constexpr uint16_t ClientPort = 68;
// Fixed header and the magic cookie; the options follow.
constexpr size_t HeaderSize = 240;
// What every server accepts: the BOOTP minimum.
constexpr size_t MinMessageSize = 300;
constexpr size_t MaxMessageSize = 576;
constexpr size_t MaxHostNameLength = 63;

using Ipv4 = std::array<uint8_t, 4>; // network order
using Mac = std::array<uint8_t, 6>;

enum class MessageType : uint8_t {
    Discover = 1,
    Offer = 2,
    Request = 3,
    Decline = 4,
    Ack = 5,
    Nak = 6,
    Release = 7,
    Inform = 8,
};

// What the client puts into one message.
struct Outgoing {
    MessageType type;
    uint32_t xid;
    uint16_t secs;
    Mac mac;
    Ipv4 ciaddr{};                    // our address while renewing or releasing
    std::optional<Ipv4> requested_ip; // while selecting
    std::optional<Ipv4> server_id;    // while selecting, and in a release
    std::string_view host_name;       // cut to MaxHostNameLength; none when empty
};

// Writes the message; returns its size, or 0 when `out` is too small.
size_t build(const Outgoing& message, std::span<uint8_t> out);

// A server's answer as far as the client uses it.
struct Incoming {
    uint32_t xid = 0;
    Mac chaddr{};
    Ipv4 yiaddr{};
    std::optional<MessageType> type;
    std::optional<Ipv4> server_id;
    std::optional<Ipv4> subnet_mask;
    std::optional<Ipv4> router;
    std::optional<Ipv4> dns;
    std::optional<uint32_t> lease_time;     // seconds
    std::optional<uint32_t> renewal_time;   // T1, seconds
    std::optional<uint32_t> rebinding_time; // T2, seconds
};

// Reads a BOOTREPLY over exactly the bytes given. Nothing for a message
// that is too short, not a reply, without the magic cookie, or with an
// option that runs past the end.
std::optional<Incoming> parse(std::span<const uint8_t> bytes);

// The UDP payload of an Ethernet frame carrying IPv4 UDP to the client
// port, bounded by the frame and by the IP and UDP lengths; nothing for any
// other frame.
std::optional<std::span<const uint8_t>> client_port_payload(std::span<const uint8_t> frame);

} // namespace dhcp
