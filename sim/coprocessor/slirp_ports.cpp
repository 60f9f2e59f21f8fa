#include "coprocessor/slirp_ports.h"

#include <algorithm>

namespace {

constexpr size_t EthernetHeader = 14;
constexpr uint8_t ProtocolTcp = 6;
constexpr uint8_t TcpSyn = 0x02;
constexpr uint8_t TcpAck = 0x10;
constexpr size_t TcpChecksumAt = 16;

uint16_t be16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A port of the TCP header changed, with its checksum (RFC 1624).
void set_port(uint8_t* tcp, size_t at, uint16_t port) {
    const uint16_t old = be16(tcp + at);
    uint32_t sum = uint16_t(~be16(tcp + TcpChecksumAt)) + uint32_t(uint16_t(~old)) + port;
    sum = (sum & 0xFFFF) + (sum >> 16);
    sum = (sum & 0xFFFF) + (sum >> 16);
    const uint16_t checksum = uint16_t(~sum);
    tcp[at] = uint8_t(port >> 8);
    tcp[at + 1] = uint8_t(port);
    tcp[TcpChecksumAt] = uint8_t(checksum >> 8);
    tcp[TcpChecksumAt + 1] = uint8_t(checksum);
}

// The TCP header of an unfragmented IPv4 frame from `from` to `to`, or
// nullptr.
uint8_t* tcp_between(std::span<uint8_t> frame, const std::array<uint8_t, 4>& from, const std::array<uint8_t, 4>& to) {
    if(frame.size() < EthernetHeader + 20 || be16(frame.data() + 12) != 0x0800) return nullptr;
    uint8_t* ip = frame.data() + EthernetHeader;
    const size_t header = size_t(ip[0] & 0x0F) * 4;
    if((ip[0] >> 4) != 4 || header < 20 || ip[9] != ProtocolTcp) return nullptr;
    // Fragments after the first carry no ports
    if((be16(ip + 6) & 0x1FFF) != 0) return nullptr;
    if(!std::equal(from.begin(), from.end(), ip + 12) || !std::equal(to.begin(), to.end(), ip + 16)) return nullptr;
    if(frame.size() < EthernetHeader + header + 20) return nullptr;
    return ip + header;
}

} // namespace

SlirpPorts::SlirpPorts(std::array<uint8_t, 4> computer, std::array<uint8_t, 4> device)
    : computer_(computer), device_(device) {}

void SlirpPorts::to_device(std::span<uint8_t> frame) {
    uint8_t* tcp = tcp_between(frame, computer_, device_);
    if(!tcp) return;
    const uint16_t slirp_port = be16(tcp);
    std::lock_guard lock(mutex_);
    Ours& ours = ours_[slirp_port];
    if((tcp[13] & (TcpSyn | TcpAck)) == TcpSyn && (ours.port == 0 || ours.syn_sequence != be32(tcp + 4))) {
        // A new connection: the next port of the range. The device's late
        // frames to the old one find no way back.
        if(ours.port != 0) slirps_[ours.port] = {};
        ours.port = next_;
        ours.syn_sequence = be32(tcp + 4);
        slirps_[next_] = {slirp_port, be16(tcp + 2)};
        next_ = next_ == LastPort ? FirstPort : uint16_t(next_ + 1);
    }
    if(ours.port != 0) set_port(tcp, 0, ours.port);
}

void SlirpPorts::from_device(std::span<uint8_t> frame) {
    uint8_t* tcp = tcp_between(frame, device_, computer_);
    if(!tcp) return;
    std::lock_guard lock(mutex_);
    const Slirps& slirps = slirps_[be16(tcp + 2)];
    if(slirps.port != 0 && slirps.device_port == be16(tcp)) set_port(tcp, 2, slirps.port);
}
