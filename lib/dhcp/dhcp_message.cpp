/*
 * Encodes a client's DHCP message into a caller's buffer and decodes a server's answer from the
 * bytes received. Encoding goes through a bounds-checked Writer that keeps counting once the
 * buffer is full, so a single check at the end decides success. Decoding has two separate stages:
 * client_port_payload cuts the UDP payload out of an Ethernet frame, and parse checks the fixed
 * header, then walks the options and hands them to take_option. No state survives a call, and the
 * payload span points into the caller's frame, so it is valid only as long as that frame.
 */
#include "dhcp/dhcp_message.h"

#include <algorithm>
#include <cstring>

namespace dhcp {

namespace {

constexpr uint8_t BootRequest = 1;
constexpr uint8_t BootReply = 2;
constexpr uint8_t HardwareEthernet = 1;
constexpr uint8_t Magic[4] = {99, 130, 83, 99};
constexpr uint16_t FlagBroadcast = 0x8000;

enum Option : uint8_t {
    OptionPad = 0,
    OptionSubnetMask = 1,
    OptionRouter = 3,
    OptionDns = 6,
    OptionHostName = 12,
    OptionRequestedIp = 50,
    OptionLeaseTime = 51,
    OptionMessageType = 53,
    OptionServerId = 54,
    OptionParameterList = 55,
    OptionMaxMessageSize = 57,
    OptionRenewalTime = 58,
    OptionRebindingTime = 59,
    OptionClientId = 61,
    OptionEnd = 255,
};

constexpr uint8_t requested_parameters[] = {OptionSubnetMask, OptionRouter,      OptionDns,
                                            OptionLeaseTime,  OptionRenewalTime, OptionRebindingTime};

class Writer {
  public:
    explicit Writer(std::span<uint8_t> out) : out_(out) {}
    void byte(uint8_t value) {
        if(used_ < out_.size())
            out_[used_] = value;
        else
            overflow_ = true;
        // Counts the bytes wanted, not the bytes stored. It must advance after an overflow too, or
        // the padding loop in build would never end on a short buffer.
        used_++;
    }
    void bytes(std::span<const uint8_t> values) {
        for(uint8_t value : values)
            byte(value);
    }
    void be16(uint16_t value) {
        byte(uint8_t(value >> 8));
        byte(uint8_t(value));
    }
    void be32(uint32_t value) {
        be16(uint16_t(value >> 16));
        be16(uint16_t(value));
    }
    void zeros(size_t count) {
        for(size_t i = 0; i < count; i++)
            byte(0);
    }
    // The length goes out as one byte, so a value may hold at most 255 bytes. The longest one
    // build passes is the host name, cut to 63.
    void option(uint8_t code, std::span<const uint8_t> value) {
        byte(code);
        byte(uint8_t(value.size()));
        bytes(value);
    }
    size_t used() const {
        return used_;
    }
    bool overflow() const {
        return overflow_;
    }

  private:
    std::span<uint8_t> out_;
    size_t used_ = 0;
    bool overflow_ = false;
};

uint32_t read_be32(const uint8_t* bytes) {
    // The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit
    // a signed int. Bytes 0, 1, 81, 128 give 65536 + 20736 + 128 = 86400.
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

uint16_t read_be16(const uint8_t* bytes) {
    return uint16_t(bytes[0] << 8 | bytes[1]);
}

Ipv4 read_ipv4(const uint8_t* bytes) {
    return {bytes[0], bytes[1], bytes[2], bytes[3]};
}

// One option's value into the answer; a known option of the wrong length is
// ignored, as if absent.
void take_option(Incoming& incoming, uint8_t code, std::span<const uint8_t> value) {
    const bool four = value.size() == 4;
    // When an option repeats, the last one with a valid length wins, since each assignment
    // replaces the earlier value.
    switch(code) {
    case OptionMessageType:
        if(value.size() == 1) incoming.type = MessageType(value[0]);
        break;
    case OptionSubnetMask:
        if(four) incoming.subnet_mask = read_ipv4(value.data());
        break;
    case OptionRouter:
        // The option may list several routers of four bytes each, and the first is kept. Eight
        // bytes are two routers; six bytes are ignored.
        if(value.size() >= 4 && value.size() % 4 == 0) incoming.router = read_ipv4(value.data());
        break;
    case OptionDns:
        if(value.size() >= 4 && value.size() % 4 == 0) incoming.dns = read_ipv4(value.data());
        break;
    case OptionServerId:
        if(four) incoming.server_id = read_ipv4(value.data());
        break;
    case OptionLeaseTime:
        if(four) incoming.lease_time = read_be32(value.data());
        break;
    case OptionRenewalTime:
        if(four) incoming.renewal_time = read_be32(value.data());
        break;
    case OptionRebindingTime:
        if(four) incoming.rebinding_time = read_be32(value.data());
        break;
    default:
        break;
    }
}

} // namespace

size_t build(const Outgoing& message, std::span<uint8_t> out) {
    Writer writer(out);
    writer.byte(BootRequest);
    writer.byte(HardwareEthernet);
    writer.byte(uint8_t(message.mac.size()));
    writer.byte(0); // hops
    writer.be32(message.xid);
    writer.be16(message.secs);
    // Until we have an address we cannot take a unicast answer.
    const bool unconfigured = message.ciaddr == Ipv4{};
    // A release gets no answer, so its flag stays clear even with a zero ciaddr.
    writer.be16(unconfigured && message.type != MessageType::Release ? FlagBroadcast : 0);
    writer.bytes(message.ciaddr);
    writer.zeros(12); // yiaddr, siaddr, giaddr
    writer.bytes(message.mac);
    // These zeros end the header at offset 236; the four cookie bytes then bring it to HeaderSize,
    // where the options start.
    writer.zeros(10 + 64 + 128); // rest of chaddr, sname, file
    writer.bytes(Magic);

    const uint8_t type = uint8_t(message.type);
    writer.option(OptionMessageType, {&type, 1});
    uint8_t client_id[7] = {HardwareEthernet};
    std::copy(message.mac.begin(), message.mac.end(), client_id + 1);
    writer.option(OptionClientId, client_id);
    if(message.requested_ip) writer.option(OptionRequestedIp, *message.requested_ip);
    if(message.server_id) writer.option(OptionServerId, *message.server_id);
    if(message.type != MessageType::Release) {
        // High byte first: 576 is sent as 2, 64.
        const uint8_t max_size[2] = {uint8_t(MaxMessageSize >> 8), uint8_t(MaxMessageSize)};
        writer.option(OptionMaxMessageSize, max_size);
        writer.option(OptionParameterList, requested_parameters);
        std::string_view name = message.host_name.substr(0, MaxHostNameLength);
        if(!name.empty()) writer.option(OptionHostName, {reinterpret_cast<const uint8_t*>(name.data()), name.size()});
    }
    writer.byte(OptionEnd);
    // Padding follows the end option. A discover without a host name has 240 header bytes and 25
    // option bytes, so 35 pads bring it to 300.
    while(writer.used() < MinMessageSize)
        writer.byte(OptionPad);
    return writer.overflow() ? 0 : writer.used();
}

std::optional<Incoming> parse(std::span<const uint8_t> bytes) {
    // This one check covers every fixed offset read below, up to the cookie's last byte at 239.
    if(bytes.size() < HeaderSize) return std::nullopt;
    const uint8_t* data = bytes.data();
    if(data[0] != BootReply || data[1] != HardwareEthernet || data[2] != 6) return std::nullopt;
    if(memcmp(data + 236, Magic, sizeof(Magic)) != 0) return std::nullopt;
    Incoming incoming;
    incoming.xid = read_be32(data + 4);
    incoming.yiaddr = read_ipv4(data + 16);
    std::copy(data + 28, data + 34, incoming.chaddr.begin());
    size_t at = HeaderSize;
    while(at < bytes.size()) {
        uint8_t code = data[at++];
        // Pad and end are single bytes without a length, so both are handled before a length is
        // read.
        if(code == OptionPad) continue;
        if(code == OptionEnd) return incoming;
        if(at >= bytes.size()) return std::nullopt;
        size_t length = data[at++];
        // Compares with what is left after the length byte. `at` never exceeds the size here, so
        // the subtraction cannot wrap; a length equal to the rest is accepted.
        if(length > bytes.size() - at) return std::nullopt;
        take_option(incoming, code, bytes.subspan(at, length));
        at += length;
    }
    // No end option, but every option was whole.
    return incoming;
}

std::optional<std::span<const uint8_t>> client_port_payload(std::span<const uint8_t> frame) {
    constexpr size_t EthernetHeader = 14;
    constexpr uint8_t ProtocolUdp = 17;
    if(frame.size() < EthernetHeader + 20) return std::nullopt;
    if(read_be16(frame.data() + 12) != 0x0800) return std::nullopt;
    std::span<const uint8_t> ip = frame.subspan(EthernetHeader);
    if(ip[0] >> 4 != 4) return std::nullopt;
    // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes, and IP options make it
    // larger.
    size_t header_length = size_t(ip[0] & 0x0F) * 4;
    size_t total_length = read_be16(ip.data() + 2);
    if(header_length < 20 || total_length < header_length + 8 || total_length > ip.size()) return std::nullopt;
    if(ip[9] != ProtocolUdp) return std::nullopt;
    // A fragment is not a whole DHCP message.
    if((read_be16(ip.data() + 6) & 0x3FFF) != 0) return std::nullopt;
    // Cuts off Ethernet padding, so the UDP length below is held against the IP datagram and not
    // the frame.
    std::span<const uint8_t> udp = ip.subspan(header_length, total_length - header_length);
    if(read_be16(udp.data() + 2) != ClientPort) return std::nullopt;
    size_t udp_length = read_be16(udp.data() + 4);
    if(udp_length < 8 || udp_length > udp.size()) return std::nullopt;
    // A UDP length of exactly 8 gives an empty payload, which differs from nothing.
    return udp.subspan(8, udp_length - 8);
}

} // namespace dhcp
