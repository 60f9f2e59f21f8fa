// Plays the computer on the other end of the USB cable: bus events and
// setup packets over the adapter's datagram socket, and a small IPv4 host
// (DHCP client messages, ARP, a hand-made TCP connection) on the frames.
#pragma once

#include "dhcp/dhcp_message.h"
#include "tinyusb/tusb_port.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace usb_test {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;
using Ipv4 = std::array<uint8_t, 4>;

constexpr Mac BroadcastMac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr int ReplyTimeoutMs = 5000;

// Network byte order, high byte first: 0x0800 is appended as 08 00.
inline void put16(Bytes& out, uint16_t value) {
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
}
inline uint16_t get16(const uint8_t* at) {
    return uint16_t((at[0] << 8) | at[1]);
}
inline uint32_t get32(const uint8_t* at) {
    return (uint32_t(get16(at)) << 16) | get16(at + 2);
}

// The Internet checksum over big-endian words. The caller leaves the checksum field zero in `data`
// and then stores the result there high byte first; `sum` lets it start from a partial sum.
inline uint16_t checksum(const uint8_t* data, size_t size, uint32_t sum = 0) {
    for(size_t i = 0; i + 1 < size; i += 2)
        sum += get16(data + i);
    // An odd last byte counts as the high half of a word padded with zero, so a final 0x41 adds
    // 0x4100.
    if(size & 1) sum += uint32_t(data[size - 1]) << 8;
    // Carries are added back into the low 16 bits until none is left: 0x1FFFE becomes 0xFFFF.
    while(sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

inline Bytes ethernet(const Mac& to, const Mac& from, uint16_t type, const Bytes& payload) {
    Bytes out(to.begin(), to.end());
    out.insert(out.end(), from.begin(), from.end());
    put16(out, type);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

inline Bytes ipv4(const Ipv4& from, const Ipv4& to, uint8_t protocol, const Bytes& payload) {
    // Version 4 and a header of five 32-bit words. The fixed 20 in the length and in the checksum
    // call holds only while no options are added.
    Bytes out{0x45, 0};
    put16(out, uint16_t(20 + payload.size()));
    put16(out, 0x1234);
    put16(out, 0x4000);
    out.push_back(64);
    out.push_back(protocol);
    // The checksum must be taken with its own field at zero; bytes 10 and 11 are filled in
    // afterwards, before the payload is appended, as the sum covers the header alone.
    put16(out, 0);
    out.insert(out.end(), from.begin(), from.end());
    out.insert(out.end(), to.begin(), to.end());
    uint16_t sum = checksum(out.data(), 20);
    out[10] = uint8_t(sum >> 8);
    out[11] = uint8_t(sum);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

inline Bytes udp(uint16_t from_port, uint16_t to_port, const Bytes& payload) {
    Bytes out;
    put16(out, from_port);
    put16(out, to_port);
    // The length includes the eight header bytes, so an empty payload gives 8.
    put16(out, uint16_t(8 + payload.size()));
    put16(out, 0); // no checksum
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

constexpr uint8_t TcpSyn = 0x02;
constexpr uint8_t TcpAck = 0x10;
constexpr uint8_t TcpPsh = 0x08;

inline Bytes tcp(const Ipv4& from, const Ipv4& to, uint16_t from_port, uint16_t to_port, uint32_t seq, uint32_t ack,
                 uint8_t flags, const std::string& data) {
    Bytes out;
    put16(out, from_port);
    put16(out, to_port);
    put16(out, uint16_t(seq >> 16));
    put16(out, uint16_t(seq));
    put16(out, uint16_t(ack >> 16));
    put16(out, uint16_t(ack));
    // Data offset of five 32-bit words: a 20-byte header without options, even on a SYN.
    out.push_back(0x50);
    out.push_back(flags);
    put16(out, 8192);
    put16(out, 0);
    put16(out, 0);
    out.insert(out.end(), data.begin(), data.end());
    // The TCP checksum also covers the addresses, the protocol number and the segment length. They
    // go into a separate buffer because they are not sent as part of the segment.
    Bytes pseudo(from.begin(), from.end());
    pseudo.insert(pseudo.end(), to.begin(), to.end());
    pseudo.push_back(0);
    pseudo.push_back(6);
    put16(pseudo, uint16_t(out.size()));
    pseudo.insert(pseudo.end(), out.begin(), out.end());
    uint16_t sum = checksum(pseudo.data(), pseudo.size());
    out[16] = uint8_t(sum >> 8);
    out[17] = uint8_t(sum);
    return out;
}

inline Bytes arp_request(const Mac& mac, const Ipv4& ip, const Ipv4& target) {
    Bytes out;
    put16(out, 1);
    put16(out, 0x0800);
    out.push_back(6);
    out.push_back(4);
    put16(out, 1);
    out.insert(out.end(), mac.begin(), mac.end());
    out.insert(out.end(), ip.begin(), ip.end());
    // The target's hardware address is what the request asks for, so it is left zero.
    out.insert(out.end(), 6, 0);
    out.insert(out.end(), target.begin(), target.end());
    return ethernet(BroadcastMac, mac, 0x0806, out);
}

// A TCP segment of a frame from the device, as far as the test reads it.
struct TcpSegment {
    uint16_t from_port;
    uint16_t to_port;
    uint32_t seq;
    uint32_t ack;
    uint8_t flags;
    std::string data;
};

// Gives nothing for a frame that is too short, not IPv4 or not TCP, so it can serve directly as a
// filter in a frame matcher. Checksums are not verified.
inline std::optional<TcpSegment> tcp_of(const Bytes& frame) {
    if(frame.size() < 14 + 20 + 20 || get16(&frame[12]) != 0x0800 || frame[14 + 9] != 6) return std::nullopt;
    size_t ip_size = size_t(frame[14] & 0x0F) * 4;
    // The IP total length, not the frame size, bounds the data, which keeps Ethernet padding out
    // of it. A bare ACK in a 60-byte frame has a total of 40, so 40 - 20 - 20 leaves no data and
    // the last six bytes are ignored.
    size_t total = get16(&frame[16]);
    const uint8_t* t = &frame[14 + ip_size];
    size_t header = size_t(t[12] >> 4) * 4;
    if(14 + total > frame.size() || ip_size + header > total) return std::nullopt;
    return TcpSegment{get16(t),     get16(t + 2),
                      get32(t + 4), get32(t + 8),
                      t[13],        std::string(reinterpret_cast<const char*>(t + header), total - ip_size - header)};
}

// Owns one datagram socket that carries bus events, setup packets and frames alike. Waiting for
// one kind of packet discards the other kinds, so a test must wait for things in the order in
// which it needs them.
class UsbHost {
  public:
    UsbHost(const std::string& device_path, const std::string& own_path) : own_path_(own_path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un own{};
        own.sun_family = AF_UNIX;
        strncpy(own.sun_path, own_path.c_str(), sizeof(own.sun_path) - 1);
        // A socket file left by an earlier run would make bind fail.
        unlink(own_path.c_str());
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&own), sizeof(own)), 0);
        device_.sun_family = AF_UNIX;
        strncpy(device_.sun_path, device_path.c_str(), sizeof(device_.sun_path) - 1);
    }
    ~UsbHost() {
        close(fd_);
        unlink(own_path_.c_str());
    }

    // One datagram per packet, with the kind in its first byte. A failed assertion returns from
    // this method only: the caller carries on and, if it waits for an answer, runs into the
    // timeout.
    void send(TusbPortPacket kind, const Bytes& payload = {}) {
        Bytes packet{uint8_t(kind)};
        packet.insert(packet.end(), payload.begin(), payload.end());
        ASSERT_EQ(sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&device_), sizeof(device_)),
                  ssize_t(packet.size()));
    }
    void send_frame(const Bytes& frame) {
        send(TusbPortPacket::Frame, frame);
    }

    // A control transfer: the status byte and the data, or nothing on no reply.
    std::optional<std::pair<uint8_t, Bytes>> control(uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                                                     uint16_t length) {
        // The eight setup bytes in USB order, low byte first, unlike the frame helpers above.
        // Reading the device descriptor with length 18 gives 80 06 00 01 00 00 12 00.
        Bytes setup{type,
                    request,
                    uint8_t(value),
                    uint8_t(value >> 8),
                    uint8_t(index),
                    uint8_t(index >> 8),
                    uint8_t(length),
                    uint8_t(length >> 8)};
        send(TusbPortPacket::Setup, setup);
        // A reply carries nothing that names its request, so the first one to arrive is taken;
        // transfers have to run one at a time.
        auto reply = wait_packet(TusbPortPacket::Reply, [](const Bytes&) { return true; });
        if(!reply || reply->empty()) return std::nullopt;
        return std::make_pair((*reply)[0], Bytes(reply->begin() + 1, reply->end()));
    }
    std::optional<Bytes> get_descriptor(uint8_t type, uint8_t index, uint16_t length = 1024) {
        // Standard device-to-host GET_DESCRIPTOR; the type is the high byte of wValue and the
        // index the low byte.
        auto reply = control(0x80, 6, uint16_t((type << 8) | index), 0, length);
        if(!reply || reply->first != TusbPortReplyOk) return std::nullopt;
        return reply->second;
    }
    bool set_configuration(uint16_t value) {
        auto reply = control(0x00, 9, value, 0, 0);
        return reply && reply->first == TusbPortReplyOk;
    }
    // Plugged in and configured, as a computer enumerates the adapter.
    bool plug_in() {
        send(TusbPortPacket::Attach);
        // 18 is the full size of a device descriptor, and 1 is the value the adapter's only
        // configuration carries. Without a descriptor the configuration is not set.
        return get_descriptor(1, 0, 18).has_value() && set_configuration(1);
    }

    // The next frame from the device that `match` accepts; others are dropped.
    std::optional<Bytes> wait_frame(std::function<bool(const Bytes&)> match) {
        return wait_packet(TusbPortPacket::Frame, std::move(match));
    }

    // DHCP as a client: DISCOVER, then REQUEST of the offered address.
    std::optional<dhcp::Incoming> dhcp_exchange(dhcp::MessageType type, const Mac& mac,
                                                std::optional<dhcp::Ipv4> requested = std::nullopt) {
        std::array<uint8_t, dhcp::MaxMessageSize> message;
        // Only the first `size` bytes of `message` are filled in, and only those are sent.
        size_t size = dhcp::build({type, xid_, 0, mac, {}, requested, std::nullopt, {}}, message);
        send_frame(
            ethernet(BroadcastMac, mac, 0x0800,
                     ipv4({0, 0, 0, 0}, {255, 255, 255, 255}, 17,
                          udp(dhcp::ClientPort, dhcp::ServerPort, Bytes(message.begin(), message.begin() + size)))));
        // Both the transaction id and the client address have to match, so answers to another
        // client or to an earlier exchange are passed over.
        auto frame = wait_frame([&](const Bytes& f) {
            auto payload = dhcp::client_port_payload(f);
            if(!payload) return false;
            auto reply = dhcp::parse(*payload);
            return reply && reply->xid == xid_ && reply->chaddr == mac;
        });
        // Advanced only after the wait, since the matcher reads it by reference, and also after a
        // timeout, so that a late answer cannot match the next exchange. A first lease uses 0x5000
        // for DISCOVER and 0x5001 for REQUEST.
        xid_++;
        if(!frame) return std::nullopt;
        // The matcher has already parsed this same frame, so the payload is known to be present.
        return dhcp::parse(*dhcp::client_port_payload(*frame));
    }
    // Any answer other than an offer and then an acknowledgement, a refusal included, yields
    // nothing. With no answer it takes up to one reply timeout per step.
    std::optional<dhcp::Ipv4> lease(const Mac& mac) {
        auto offer = dhcp_exchange(dhcp::MessageType::Discover, mac);
        if(!offer || offer->type != dhcp::MessageType::Offer) return std::nullopt;
        auto ack = dhcp_exchange(dhcp::MessageType::Request, mac, offer->yiaddr);
        if(!ack || ack->type != dhcp::MessageType::Ack) return std::nullopt;
        return ack->yiaddr;
    }

    // How long a reply is waited for; short where none is expected.
    void set_reply_timeout(int ms) {
        reply_timeout_ms_ = ms;
    }

    // Waits at most `ms` for any packet; false when none came.
    bool any_packet_within(int ms) {
        pollfd p{fd_, POLLIN, 0};
        // The packet is only noticed, not read, so it stays queued for the next wait.
        return poll(&p, 1, ms) > 0;
    }

  private:
    std::optional<Bytes> wait_packet(TusbPortPacket kind, std::function<bool(const Bytes&)> match) {
        // One deadline for the whole call: packets that are dropped do not prolong the wait.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(reply_timeout_ms_);
        for(;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Also keeps a negative timeout from poll, which would then block without limit.
            if(left.count() <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            // A timeout or an interrupted poll goes round again, and the deadline check decides.
            if(poll(&p, 1, int(left.count())) <= 0) continue;
            std::array<uint8_t, 4096> buffer;
            ssize_t size = recv(fd_, buffer.data(), buffer.size(), 0);
            // The size is tested first, as an empty datagram leaves no kind byte to read.
            if(size <= 0 || buffer[0] != uint8_t(kind)) continue;
            Bytes payload(buffer.begin() + 1, buffer.begin() + size);
            if(match(payload)) return payload;
        }
    }

    int fd_;
    std::string own_path_;
    sockaddr_un device_{};
    uint32_t xid_ = 0x5000;
    int reply_timeout_ms_ = ReplyTimeoutMs;
};

} // namespace usb_test
