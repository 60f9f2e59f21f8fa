#include "coprocessor/slirp_ports.h"

#include "packet_bytes.h"

#include <algorithm>

namespace {

using namespace packet_bytes;

constexpr size_t EthernetHeader = 14;
constexpr uint8_t ProtocolTcp = 6;
constexpr uint8_t TcpFin = 0x01;
constexpr uint8_t TcpSyn = 0x02;
constexpr uint8_t TcpRst = 0x04;
constexpr uint8_t TcpAck = 0x10;
constexpr size_t TcpChecksumAt = 16;
constexpr size_t MinimumHeader = 20; // of IPv4 and of TCP

// The bytes of data a segment carries, from its IPv4 and TCP headers.
uint32_t payload_of(const uint8_t* ip, const uint8_t* tcp) {
    const size_t total = be16(ip + 2);
    const size_t headers = size_t(ip[0] & 0x0F) * 4 + size_t(tcp[12] >> 4) * 4;
    return total > headers ? uint32_t(total - headers) : 0;
}

// A bare reset from the sender of `frame` (Ethernet, IPv4 and TCP headers
// taken from it) with the sequence number `sequence`.
std::vector<uint8_t> reset_after(std::span<const uint8_t> frame, const uint8_t* tcp, uint32_t sequence) {
    std::vector<uint8_t> reset(EthernetHeader + 2 * MinimumHeader, 0);
    std::copy_n(frame.begin(), EthernetHeader, reset.begin());
    const uint8_t* from_ip = frame.data() + EthernetHeader;
    uint8_t* ip = reset.data() + EthernetHeader;
    ip[0] = 0x45;
    put16(ip + 2, uint16_t(2 * MinimumHeader));
    ip[8] = from_ip[8];
    ip[9] = ProtocolTcp;
    std::copy_n(from_ip + 12, 8, ip + 12); // both addresses
    put16(ip + 10, folded(word_sum(ip, MinimumHeader)));
    uint8_t* rst = ip + MinimumHeader;
    std::copy_n(tcp, 4, rst); // both ports
    put32(rst + 4, sequence);
    rst[12] = (MinimumHeader / 4) << 4;
    rst[13] = TcpRst;
    const uint32_t pseudo = word_sum(ip + 12, 8) + ProtocolTcp + MinimumHeader;
    put16(rst + TcpChecksumAt, folded(word_sum(rst, MinimumHeader, pseudo)));
    return reset;
}

// A port of the TCP header changed, with its checksum (RFC 1624).
void set_port(uint8_t* tcp, size_t at, uint16_t port) {
    const uint16_t old = be16(tcp + at);
    const uint32_t sum = uint16_t(~be16(tcp + TcpChecksumAt)) + uint32_t(uint16_t(~old)) + port;
    put16(tcp + at, port);
    put16(tcp + TcpChecksumAt, folded(sum));
}

// The TCP header of an unfragmented IPv4 frame from `from` to `to`, or
// nullptr.
uint8_t* tcp_between(std::span<uint8_t> frame, const std::array<uint8_t, 4>& from, const std::array<uint8_t, 4>& to) {
    if(frame.size() < EthernetHeader + MinimumHeader || be16(frame.data() + 12) != 0x0800) return nullptr;
    uint8_t* ip = frame.data() + EthernetHeader;
    const size_t header = size_t(ip[0] & 0x0F) * 4;
    if((ip[0] >> 4) != 4 || header < MinimumHeader || ip[9] != ProtocolTcp) return nullptr;
    // Fragments after the first carry no ports
    if((be16(ip + 6) & 0x1FFF) != 0) return nullptr;
    if(!std::equal(from.begin(), from.end(), ip + 12) || !std::equal(to.begin(), to.end(), ip + 16)) return nullptr;
    if(frame.size() < EthernetHeader + header + MinimumHeader) return nullptr;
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
    if(ours.port == 0) return;
    if(tcp[13] & TcpFin) {
        Slirps& slirps = slirps_[ours.port];
        slirps.fin_sent = true;
        slirps.fin_ack = be32(tcp + 4) + payload_of(frame.data() + EthernetHeader, tcp) + 1;
    }
    set_port(tcp, 0, ours.port);
}

std::optional<std::vector<uint8_t>> SlirpPorts::from_device(std::span<uint8_t> frame) {
    uint8_t* tcp = tcp_between(frame, device_, computer_);
    if(!tcp) return std::nullopt;
    std::lock_guard lock(mutex_);
    Slirps& slirps = slirps_[be16(tcp + 2)];
    if(slirps.port == 0 || slirps.device_port != be16(tcp)) return std::nullopt;
    set_port(tcp, 2, slirps.port);
    // Only the FIN that acknowledges slirp's takes slirp into its wait; a
    // FIN that crosses slirp's leaves slirp waiting for that acknowledgement.
    const uint8_t flags = tcp[13];
    if(!slirps.fin_sent || (flags & (TcpFin | TcpAck | TcpRst | TcpSyn)) != (TcpFin | TcpAck) ||
       be32(tcp + 8) != slirps.fin_ack)
        return std::nullopt;
    slirps.fin_sent = false;
    const uint32_t after_fin = be32(tcp + 4) + payload_of(frame.data() + EthernetHeader, tcp) + 1;
    return reset_after(frame, tcp, after_fin);
}
