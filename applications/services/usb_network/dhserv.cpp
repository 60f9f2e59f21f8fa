// The DHCP server of the USB adapter: lease decisions over plain bytes, and
// the UDP control block that feeds them on lwIP's worker.
#include "dhserv.h"

#include "rova/rova.h"

#include <lwip/ip.h>
#include <lwip/netif.h>
#include <lwip/pbuf.h>
#include <lwip/tcpip.h>
#include <lwip/udp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Answers DHCP DISCOVER and REQUEST messages from a fixed table of addresses, one entry per
// possible client. Messages arrive either through the UDP callback or as raw frames handed in by
// dhserv_input_unaddressed, which are queued to lwIP's worker; both paths meet in handle_message.
// That calls dhserv_process, which builds the reply in a caller's buffer, and then dhserv_commit,
// which records the client for an ACK. The leases and the reply buffer are shared without a lock,
// so they may be touched just from the worker or with the core lock held.
constexpr size_t OffsetOp = 0;
constexpr size_t OffsetSecs = 8;
constexpr size_t OffsetFlags = 10;
constexpr size_t OffsetYiaddr = 16;
constexpr size_t OffsetChaddr = 28;
constexpr uint8_t Magic[4] = {99, 130, 83, 99};
constexpr uint8_t BootRequest = 1;
constexpr uint8_t BootReply = 2;
constexpr uint8_t HardwareEthernet = 1;
constexpr uint8_t EthernetAddressLength = 6;

constexpr uint8_t OptionPad = 0;
constexpr uint8_t OptionSubnetMask = 1;
constexpr uint8_t OptionRouter = 3;
constexpr uint8_t OptionDns = 6;
constexpr uint8_t OptionDomainName = 15;
constexpr uint8_t OptionRequestedAddress = 50;
constexpr uint8_t OptionLeaseTime = 51;
constexpr uint8_t OptionMessageType = 53;
constexpr uint8_t OptionServerId = 54;
constexpr uint8_t OptionEnd = 255;

constexpr uint8_t TypeDiscover = 1;
constexpr uint8_t TypeOffer = 2;
constexpr uint8_t TypeRequest = 3;
constexpr uint8_t TypeAck = 5;

// The value of option `code` within the received bytes, or nothing. An
// option whose length runs past the end ends the walk.
std::optional<std::span<const uint8_t>> find_option(std::span<const uint8_t> message, uint8_t code) {
    // Options are code, length, value. The bytes 53, 1, 3 give a one-byte value of 3 and move the
    // walk on by three. A message shorter than the option area skips the loop and yields nothing.
    // The returned span points into the message and lives no longer than it does.
    size_t at = DhcpOptionsOffset;
    while(at < message.size()) {
        uint8_t current = message[at];
        if(current == OptionEnd) break;
        // Padding is a single byte with no length after it, so it must be stepped over before the
        // length is read.
        if(current == OptionPad) {
            at++;
            continue;
        }
        if(at + 2 > message.size()) break;
        size_t length = message[at + 1];
        if(at + 2 + length > message.size()) break;
        if(current == code) return message.subspan(at + 2, length);
        at += 2 + length;
    }
    return std::nullopt;
}

bool mac_equals(const DhcpServerEntry& entry, std::span<const uint8_t> chaddr) {
    return memcmp(entry.mac, chaddr.data(), 6) == 0;
}

// An all-zero MAC marks a free entry; there is no separate flag, and clearing the MAC is how a
// lease is released.
bool is_vacant(const DhcpServerEntry& entry) {
    static constexpr uint8_t none[6] = {};
    return memcmp(entry.mac, none, 6) == 0;
}

// Writes options from the start of the option area; stops before the area
// would overflow, always leaving room for the end mark.
class OptionWriter {
  public:
    explicit OptionWriter(std::span<uint8_t> area) : area_(area) {}
    void add(uint8_t code, std::span<const uint8_t> value) {
        // Two bytes for code and length, one kept back for the end mark. An option that does not
        // fit is left out whole, never cut. The length is stored in one byte, so a value must not
        // exceed 255 bytes.
        if(at_ + 2 + value.size() + 1 > area_.size()) return;
        area_[at_++] = code;
        area_[at_++] = uint8_t(value.size());
        std::copy(value.begin(), value.end(), area_.begin() + at_);
        at_ += value.size();
    }
    void add_address(uint8_t code, const ip4_addr_t& address) {
        // lwIP keeps addresses in network byte order, so the bytes can go out as they lie in
        // memory.
        add(code, {reinterpret_cast<const uint8_t*>(&address.addr), 4});
    }
    void end() {
        // Needs no check of its own, because add always leaves this byte free.
        area_[at_++] = OptionEnd;
    }
    size_t room_for_value() const {
        size_t left = area_.size() - at_;
        // The 3 are code, length and end mark. With 20 bytes left the answer is 17, and add then
        // needs 2 + 17 + 1 = 20, which just fits.
        return left > 3 ? std::min<size_t>(left - 3, 255) : 0;
    }

  private:
    std::span<uint8_t> area_;
    size_t at_ = 0;
};

// Expects the buffer to hold a copy of the request already: the transaction id, hardware fields
// and client MAC are left as received, which is how the client recognises its reply. Only the
// fields that differ in a reply are overwritten.
void build_reply(const DhcpServerLeases& leases, const DhcpServerEntry& entry, uint8_t type,
                 std::span<uint8_t, DhcpMessageSize> buffer) {
    buffer[OffsetOp] = BootReply;
    memset(&buffer[OffsetSecs], 0, 2);
    memset(&buffer[OffsetFlags], 0, 2);
    memcpy(&buffer[OffsetYiaddr], &entry.addr.addr, 4);
    memcpy(&buffer[DhcpMagicOffset], Magic, 4);
    std::span<uint8_t> area = buffer.subspan(DhcpOptionsOffset);
    // Clears the client's own options, which would otherwise remain behind the end mark.
    std::fill(area.begin(), area.end(), 0);

    const DhcpServerConfig& config = *leases.config;
    OptionWriter options(area);
    options.add(OptionMessageType, std::array<uint8_t, 1>{type});
    options.add_address(OptionServerId, leases.server_address);
    const uint32_t lease = entry.lease_time_s;
    // Most significant byte first, as the protocol wants: 86400 seconds would go out as 00 01 51
    // 80.
    options.add(OptionLeaseTime, std::array<uint8_t, 4>{uint8_t(lease >> 24), uint8_t(lease >> 16), uint8_t(lease >> 8),
                                                        uint8_t(lease)});
    options.add_address(OptionSubnetMask, leases.netmask);
    if(!ip4_addr_isany_val(config.router)) options.add_address(OptionRouter, config.router);
    if(config.domain) {
        // A domain name that is too long is shortened to the room left; passed whole, it would be
        // dropped by add.
        size_t length = std::min(strlen(config.domain), options.room_for_value());
        options.add(OptionDomainName, {reinterpret_cast<const uint8_t*>(config.domain), length});
    }
    if(!ip4_addr_isany_val(config.dns)) options.add_address(OptionDns, config.dns);
    options.end();
}

// Looks for the client's existing entry first, so a returning client is offered the address it
// had, and then for the first free one. With the table full there is no answer. An offer reserves
// nothing: two new clients may be offered the same address, and the first REQUEST gets it.
std::optional<DhcpServerReply> handle_discover(const DhcpServerLeases& leases, std::span<const uint8_t> chaddr,
                                               std::span<uint8_t, DhcpMessageSize> buffer) {
    DhcpServerEntry* chosen = nullptr;
    for(auto& entry : leases.entries) {
        if(mac_equals(entry, chaddr)) {
            chosen = &entry;
            break;
        }
    }
    if(!chosen) {
        auto vacant = std::find_if(leases.entries.begin(), leases.entries.end(), is_vacant);
        if(vacant == leases.entries.end()) return std::nullopt;
        chosen = &*vacant;
    }
    build_reply(leases, *chosen, TypeOffer, buffer);
    return DhcpServerReply{chosen, false};
}

std::optional<DhcpServerReply> handle_request(const DhcpServerLeases& leases, std::span<const uint8_t> message,
                                              std::span<const uint8_t> chaddr,
                                              std::span<uint8_t, DhcpMessageSize> buffer) {
    auto requested = find_option(message, OptionRequestedAddress);
    // Checked before any entry is changed, so a request without a usable address leaves the leases
    // alone.
    if(!requested || requested->size() != 4) return std::nullopt;
    for(auto& entry : leases.entries) {
        // Releasing the client's entry first lets it ask for the same address again: its own entry
        // is then vacant below. It also keeps a client that moves to another address from holding
        // two.
        if(mac_equals(entry, chaddr)) memset(entry.mac, 0, 6);
    }
    for(auto& entry : leases.entries) {
        if(memcmp(&entry.addr.addr, requested->data(), 4) != 0) continue;
        // The address belongs to another client. The refusal is silent; no negative reply is sent.
        if(!is_vacant(entry)) return std::nullopt;
        build_reply(leases, entry, TypeAck, buffer);
        // The entry is still unassigned here; dhserv_commit writes the MAC once the reply can be
        // sent.
        return DhcpServerReply{&entry, true};
    }
    return std::nullopt;
}

// ---- The running server (lwIP worker and core-lock holders only).

struct Server {
    const DhcpServerConfig* config = nullptr;
    struct udp_pcb* pcb = nullptr;
    std::vector<DhcpServerEntry> entries;
};
Server server;
std::array<uint8_t, DhcpMessageSize> message_buffer;

// The entries are a view of server.entries, so changes through it reach the running server, and it
// must not be kept across init or deinit. Needs server.config to be set. The addresses are read
// from the interface for each message.
DhcpServerLeases current_leases() {
    struct netif* netif = server.config->netif;
    return {server.config, *netif_ip4_addr(netif), *netif_ip4_netmask(netif), server.entries};
}

void handle_message(std::span<const uint8_t> received, u16_t port) {
    // A queued request can run after dhserv_deinit; it ends here.
    if(!server.config || !server.pcb) return;
    auto reply = dhserv_process(current_leases(), received, message_buffer);
    if(!reply) return;
    struct pbuf* out = pbuf_alloc(PBUF_TRANSPORT, DhcpMessageSize, PBUF_POOL);
    if(!out) return;
    pbuf_take(out, message_buffer.data(), DhcpMessageSize);
    // Comes after the buffer allocation, so that running out of pbufs does not record a lease
    // whose ACK was never built for sending.
    if(reply->is_ack) dhserv_commit(*reply, message_buffer);
    // Broadcast, because the client has no address yet to which a reply could be routed.
    udp_sendto(server.pcb, out, IP_ADDR_BROADCAST, port);
    pbuf_free(out);
}

void on_receive(void*, struct udp_pcb*, struct pbuf* p, const ip_addr_t*, u16_t port) {
    std::array<uint8_t, DhcpMessageSize> received;
    // Copies out of a possibly chained pbuf, cut to DhcpMessageSize. The callback owns the pbuf,
    // so it is freed as soon as the bytes are copied.
    size_t size = pbuf_copy_partial(p, received.data(), uint16_t(std::min<size_t>(p->tot_len, DhcpMessageSize)), 0);
    pbuf_free(p);
    handle_message({received.data(), size}, port);
}

uint16_t read_be16(const uint8_t* bytes) {
    return uint16_t((bytes[0] << 8) | bytes[1]);
}

// The UDP payload and source port of an IPv4 frame from 0.0.0.0 to the
// server port, bounded by the frame and by the IP and UDP lengths.
std::optional<std::pair<std::span<const uint8_t>, uint16_t>> unaddressed_request(std::span<const uint8_t> frame,
                                                                                 uint16_t server_port) {
    constexpr size_t EthernetHeader = 14;
    constexpr uint8_t ProtocolUdp = 17;
    if(frame.size() < EthernetHeader + 20 || read_be16(frame.data() + 12) != 0x0800) return std::nullopt;
    std::span<const uint8_t> ip = frame.subspan(EthernetHeader);
    if(ip[0] >> 4 != 4) return std::nullopt;
    // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
    size_t header_length = size_t(ip[0] & 0x0F) * 4;
    size_t total_length = read_be16(ip.data() + 2);
    // The total length, not the frame size, bounds the packet, because short Ethernet frames are
    // padded. The test also ensures that the eight UDP header bytes read below exist.
    if(header_length < 20 || total_length < header_length + 8 || total_length > ip.size()) return std::nullopt;
    // The mask covers the more-fragments bit and the fragment offset, so fragments are refused,
    // while 0x4000 (don't fragment) passes.
    if(ip[9] != ProtocolUdp || (read_be16(ip.data() + 6) & 0x3FFF) != 0) return std::nullopt;
    static constexpr uint8_t any[4] = {};
    if(memcmp(ip.data() + 12, any, 4) != 0) return std::nullopt;
    std::span<const uint8_t> udp = ip.subspan(header_length, total_length - header_length);
    if(read_be16(udp.data() + 2) != server_port) return std::nullopt;
    size_t udp_length = read_be16(udp.data() + 4);
    if(udp_length < 8 || udp_length > udp.size()) return std::nullopt;
    // With a UDP length of 308 the payload is 300 bytes. The source port is passed on because the
    // reply goes back to it.
    return std::make_pair(udp.subspan(8, udp_length - 8), read_be16(udp.data()));
}

struct UnaddressedRequest {
    std::vector<uint8_t> message;
    uint16_t port;
};

void deliver_unaddressed(void* context) {
    // Takes over the request released by dhserv_input_unaddressed and frees it on return.
    std::unique_ptr<UnaddressedRequest> request(static_cast<UnaddressedRequest*>(context));
    handle_message(request->message, request->port);
}

} // namespace

void dhserv_fill_entries(const DhcpServerLeases& leases) {
    // Counts in host byte order so that adding carries correctly between address bytes. A server
    // ending in .1 with three entries hands out .2, .3 and .4. Earlier leases are wiped.
    uint32_t base = lwip_ntohl(leases.server_address.addr);
    for(size_t i = 0; i < leases.entries.size(); i++) {
        leases.entries[i] = {};
        leases.entries[i].addr.addr = lwip_htonl(base + 1 + uint32_t(i));
        leases.entries[i].lease_time_s = DhcpLeaseTimeS;
    }
}

// Message and buffer must not overlap, since the buffer is cleared before the message is copied
// in. The options are read from the message throughout, because build_reply overwrites them in the
// buffer.
std::optional<DhcpServerReply> dhserv_process(const DhcpServerLeases& leases, std::span<const uint8_t> message,
                                              std::span<uint8_t, DhcpMessageSize> buffer) {
    message = message.first(std::min(message.size(), DhcpMessageSize));
    // Nothing of an earlier message may reach this one's reply.
    std::fill(buffer.begin(), buffer.end(), 0);
    std::copy(message.begin(), message.end(), buffer.begin());
    if(message.size() < OffsetChaddr + 6) return std::nullopt;
    // Leases are kept by a 6-byte MAC and the reply echoes the client's
    // hardware fields: only an Ethernet client's request is answered.
    if(message[OffsetOp] != BootRequest || message[1] != HardwareEthernet || message[2] != EthernetAddressLength)
        return std::nullopt;
    auto type = find_option(message, OptionMessageType);
    // An option of length zero is found but has no byte to switch on.
    if(!type || type->empty()) return std::nullopt;
    std::span<const uint8_t> chaddr = message.subspan(OffsetChaddr, 6);
    switch((*type)[0]) {
    case TypeDiscover:
        return handle_discover(leases, chaddr, buffer);
    case TypeRequest:
        return handle_request(leases, message, chaddr, buffer);
    default:
        return std::nullopt;
    }
}

void dhserv_commit(const DhcpServerReply& reply, std::span<const uint8_t, DhcpMessageSize> buffer) {
    // The reply still carries the client's MAC where the request had it, so the buffer is enough
    // to record the lease.
    memcpy(reply.entry->mac, &buffer[OffsetChaddr], 6);
}

bool dhserv_init(const DhcpServerConfig* config) {
    rova_check(config && config->netif);
    // Makes a second init a clean restart instead of leaking the old control block.
    dhserv_deinit();
    server.entries.assign(config->max_lease_count, DhcpServerEntry{});
    // Only the pointer is kept, so the config must outlive the server. It has to be set before the
    // next line, as current_leases reads the interface through it.
    server.config = config;
    dhserv_fill_entries(current_leases());
    server.pcb = udp_new();
    if(!server.pcb) {
        dhserv_deinit();
        return false;
    }
    // lwIP can be built to refuse broadcasts from a control block without this option, and the
    // replies are broadcast.
    ip_set_option(server.pcb, SOF_BROADCAST);
    udp_bind_netif(server.pcb, config->netif);
    if(udp_bind(server.pcb, IP_ADDR_ANY, config->port) != ERR_OK) {
        dhserv_deinit();
        return false;
    }
    udp_recv(server.pcb, on_receive, nullptr);
    return true;
}

// Works on a half-started or stopped server too, which is why the failure paths of dhserv_init and
// its first step can use it.
void dhserv_deinit(void) {
    if(server.pcb) udp_remove(server.pcb);
    server.pcb = nullptr;
    server.config = nullptr;
    server.entries.clear();
}

bool dhserv_input_unaddressed(std::span<const uint8_t> frame, uint16_t server_port) {
    auto request = unaddressed_request(frame, server_port);
    if(!request) return false;
    auto payload = request->first.first(std::min(request->first.size(), DhcpMessageSize));
    // The frame belongs to the caller and the worker runs later, so the payload is copied.
    auto copy =
        std::make_unique<UnaddressedRequest>(UnaddressedRequest{{payload.begin(), payload.end()}, request->second});
    // Ownership passes to the worker only if the callback was queued; otherwise the copy is freed
    // here. The result is true either way: it says that the frame was a request for this server,
    // not that it was answered.
    if(tcpip_try_callback(deliver_unaddressed, copy.get()) == ERR_OK) copy.release();
    return true;
}
