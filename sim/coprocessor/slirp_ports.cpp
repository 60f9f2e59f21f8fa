#include "coprocessor/slirp_ports.h"

#include "packet_bytes.h"

#include <algorithm>
#include <chrono>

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

SlirpPorts::SlirpPorts(std::array<uint8_t, 4> computer, std::array<uint8_t, 4> device, Clock clock)
    : computer_(computer), device_(device), clock_(clock) {}

int64_t SlirpPorts::steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool SlirpPorts::free_locked(const Slirps& slirps, int64_t now) const {
    switch(slirps.hold) {
    case Hold::Nothing:
        return true;
    case Hold::Open:
        // slirp gives up on an unanswered SYN well within the hold.
        return !slirps.answered && now - slirps.last_ms >= DeviceHoldMs;
    case Hold::TimeWait:
        return now - slirps.last_ms >= DeviceHoldMs;
    }
    return false;
}

uint16_t SlirpPorts::next_port_locked(int64_t now) {
    constexpr size_t Range = size_t(LastPort - FirstPort) + 1;
    const auto after = [](uint16_t port) { return port == LastPort ? FirstPort : uint16_t(port + 1); };
    uint16_t port = next_;
    for(size_t tried = 0; tried < Range && !free_locked(slirps_[port], now); tried++)
        port = after(port);
    if(!free_locked(slirps_[port], now)) port = next_;
    next_ = after(port);
    return port;
}

void SlirpPorts::to_device(std::span<uint8_t> frame) {
    uint8_t* tcp = tcp_between(frame, computer_, device_);
    if(!tcp) return;
    const uint16_t slirp_port = be16(tcp);
    const int64_t now = clock_();
    std::lock_guard lock(mutex_);
    Ours& ours = ours_[slirp_port];
    if((tcp[13] & (TcpSyn | TcpAck)) == TcpSyn && (ours.port == 0 || ours.syn_sequence != be32(tcp + 4))) {
        // A new connection: the next free port of the range. The device's
        // late frames to the old one find no way back, and its port rests
        // as after a close that the device made.
        if(ours.port != 0) {
            Slirps& old = slirps_[ours.port];
            old.port = 0;
            old.fin_sent = false;
            if(old.hold == Hold::Open) {
                old.hold = Hold::TimeWait;
                old.last_ms = now;
            }
        }
        ours.port = next_port_locked(now);
        ours.syn_sequence = be32(tcp + 4);
        slirps_[ours.port] = {.port = slirp_port, .device_port = be16(tcp + 2), .hold = Hold::Open, .last_ms = now};
    }
    if(ours.port == 0) return;
    Slirps& slirps = slirps_[ours.port];
    if(slirps.port == slirp_port) {
        slirps.last_ms = now;
        // A reset ends the connection on the device, except in its
        // TIME-WAIT, which lets no reset cut it short.
        if((tcp[13] & TcpRst) && slirps.hold == Hold::Open) slirps.hold = Hold::Nothing;
        if(tcp[13] & TcpFin) {
            slirps.fin_sent = true;
            slirps.fin_ack = be32(tcp + 4) + payload_of(frame.data() + EthernetHeader, tcp) + 1;
        }
    }
    set_port(tcp, 0, ours.port);
}

std::optional<std::vector<uint8_t>> SlirpPorts::from_device(std::span<uint8_t> frame) {
    uint8_t* tcp = tcp_between(frame, device_, computer_);
    if(!tcp) return std::nullopt;
    const int64_t now = clock_();
    std::lock_guard lock(mutex_);
    Slirps& slirps = slirps_[be16(tcp + 2)];
    if(slirps.port == 0 || slirps.device_port != be16(tcp)) return std::nullopt;
    set_port(tcp, 2, slirps.port);
    slirps.answered = true;
    slirps.last_ms = now;
    // A connection that ended already stays as it ended.
    const uint8_t flags = tcp[13];
    if(slirps.hold != Hold::Open || !(flags & (TcpFin | TcpRst))) return std::nullopt;
    if(flags & TcpRst) {
        slirps.hold = Hold::Nothing;
        return std::nullopt;
    }
    // Only the FIN that acknowledges slirp's takes slirp into its wait, and
    // the device into its last ACK; a FIN that crosses slirp's, or comes
    // first, leaves the device in its TIME-WAIT.
    if(!slirps.fin_sent || (flags & (TcpAck | TcpSyn)) != TcpAck || be32(tcp + 8) != slirps.fin_ack) {
        slirps.hold = Hold::TimeWait;
        return std::nullopt;
    }
    slirps.fin_sent = false;
    slirps.hold = Hold::Nothing;
    const uint32_t after_fin = be32(tcp + 4) + payload_of(frame.data() + EthernetHeader, tcp) + 1;
    return reset_after(frame, tcp, after_fin);
}
