/*
 * Obtains an IPv4 lease for one lwIP interface and keeps it alive. Starting broadcasts a Discover;
 * the answers handed to dhcp_client_input move the client through Selecting and Requesting to
 * Bound, where the address is put on the interface. From there lwIP timers take over: they renew
 * with the known server, then rebind by broadcast, and at expiry begin again from Discover. Phase,
 * transaction id and timers are shared without a lock, so calls belong in the context where lwIP's
 * raw API and timers run.
 */
#include "dhcp/dhcp_client.h"

#include "rova/rova.h"
#include "rova_hal/rova_hal_random.h"

#include <lwip/ip_addr.h>
#include <lwip/netif.h>
#include <lwip/pbuf.h>
#include <lwip/timeouts.h>
#include <lwip/udp.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr const char* Tag = "Dhcp";

enum class Phase : uint8_t { Off, Selecting, Requesting, Bound, Renewing, Rebinding };

// While Selecting, the waits double up to the maximum: 1, 2, 4, 8, 8 seconds and so on.
constexpr uint32_t FirstRetransmitMs = 1000;
constexpr uint32_t MaxRetransmitMs = 8000;
constexpr uint32_t RenewRetransmitMs = 10000;
// Four Requests go out, followed by waits of 1, 2, 4 and 8 seconds; after these 15 seconds without
// an answer the client returns to Discover.
constexpr uint32_t RequestTries = 4;
constexpr uint32_t DefaultLeaseSeconds = 3600;
constexpr dhcp::Ipv4 DefaultMask = {255, 255, 255, 0};

// Copies the octets as they stand, first octet first, which is the network order lwIP keeps
// addresses in.
ip4_addr_t to_lwip(const dhcp::Ipv4& address) {
    ip4_addr_t out;
    memcpy(&out.addr, address.data(), 4);
    return out;
}

} // namespace

struct DhcpClient {
    struct netif* netif;
    DhcpBoundCallback on_bound;
    void* context;
    std::string host_name;
    struct udp_pcb* pcb = nullptr;
    Phase phase = Phase::Off;
    // Answers carrying another transaction id are ignored.
    uint32_t xid = 0;
    uint32_t tries = 0;
    uint32_t retransmit_ms = FirstRetransmitMs;
    // Limits on_bound to once per start; renewals and a new lease after expiry do not repeat it.
    bool announced = false;
    dhcp::Ipv4 offered{};
    dhcp::Ipv4 server{};
    dhcp::Ipv4 address{};
    dhcp::Ipv4 dns{};
    // In seconds; 0 means no cap.
    uint32_t lease_cap = 0;
};

namespace {

void on_retransmit(void* arg);
void on_renewal(void* arg);
void on_rebinding(void* arg);
void on_expiry(void* arg);

// lwIP finds a timer by handler and argument, and removing one that is not pending does nothing,
// so this works in every phase.
void stop_timers(DhcpClient* client) {
    sys_untimeout(on_retransmit, client);
    sys_untimeout(on_renewal, client);
    sys_untimeout(on_rebinding, client);
    sys_untimeout(on_expiry, client);
}

// The phase decides which address fields are filled in, so callers set it before sending. A
// Request names the offered address and its server while Requesting, but carries the held address
// in ciaddr once bound.
void send(DhcpClient* client, dhcp::MessageType type, bool broadcast) {
    dhcp::Outgoing message{};
    message.type = type;
    message.xid = client->xid;
    memcpy(message.mac.data(), client->netif->hwaddr, 6);
    message.host_name = client->host_name;
    switch(client->phase) {
    case Phase::Requesting:
        message.requested_ip = client->offered;
        message.server_id = client->server;
        break;
    case Phase::Bound:
    case Phase::Renewing:
    case Phase::Rebinding:
        message.ciaddr = client->address;
        if(type == dhcp::MessageType::Release) message.server_id = client->server;
        break;
    default:
        break;
    }
    uint8_t bytes[dhcp::MaxMessageSize];
    size_t size = dhcp::build(message, bytes);
    rova_check(size > 0);
    // A message lost here or in sending is only logged: the callers' retransmit timer repeats it,
    // except for a Release, which is sent once.
    struct pbuf* p = pbuf_alloc(PBUF_TRANSPORT, uint16_t(size), PBUF_RAM);
    if(!p) {
        ROVA_LOG_W(Tag, "No buffer for a message");
        return;
    }
    memcpy(p->payload, bytes, size);
    ip_addr_t destination;
    if(broadcast) {
        ip_addr_copy(destination, *IP_ADDR_BROADCAST);
    } else {
        ip_addr_copy_from_ip4(destination, to_lwip(client->server));
    }
    // Naming the interface bypasses the route lookup, which cannot be relied on before there is an
    // address.
    err_t error = udp_sendto_if(client->pcb, p, &destination, dhcp::ServerPort, client->netif);
    if(error != ERR_OK) ROVA_LOG_W(Tag, "Send failed with error: %d", int(error));
    // lwIP leaves the buffer with the caller whether or not the send worked.
    pbuf_free(p);
}

void schedule_retransmit(DhcpClient* client, uint32_t ms) {
    // sys_timeout would add a second timer beside a pending one.
    sys_untimeout(on_retransmit, client);
    sys_timeout(ms, on_retransmit, client);
}

void begin_discover(DhcpClient* client) {
    stop_timers(client);
    client->phase = Phase::Selecting;
    // A new id makes late answers to the previous exchange fall through in dhcp_client_input.
    client->xid = rova_hal_random_get();
    client->tries = 0;
    client->retransmit_ms = FirstRetransmitMs;
    client->address = {};
    client->dns = {};
    netif_set_addr(client->netif, IP4_ADDR_ANY4, IP4_ADDR_ANY4, IP4_ADDR_ANY4);
    send(client, dhcp::MessageType::Discover, true);
    schedule_retransmit(client, client->retransmit_ms);
}

void on_retransmit(void* arg) {
    auto* client = static_cast<DhcpClient*>(arg);
    client->tries++;
    switch(client->phase) {
    case Phase::Selecting:
        client->retransmit_ms = std::min(client->retransmit_ms * 2, MaxRetransmitMs);
        send(client, dhcp::MessageType::Discover, true);
        schedule_retransmit(client, client->retransmit_ms);
        break;
    case Phase::Requesting:
        if(client->tries >= RequestTries) {
            begin_discover(client);
            return;
        }
        send(client, dhcp::MessageType::Request, true);
        // tries is 1 to 3 here, giving 2000, 4000 and 8000 ms.
        schedule_retransmit(client, FirstRetransmitMs << client->tries);
        break;
    case Phase::Renewing:
        send(client, dhcp::MessageType::Request, false);
        schedule_retransmit(client, RenewRetransmitMs);
        break;
    case Phase::Rebinding:
        send(client, dhcp::MessageType::Request, true);
        schedule_retransmit(client, RenewRetransmitMs);
        break;
    default:
        break;
    }
}

void on_renewal(void* arg) {
    auto* client = static_cast<DhcpClient*>(arg);
    if(client->phase != Phase::Bound) return;
    ROVA_LOG_I(Tag, "Renewing the lease");
    client->phase = Phase::Renewing;
    client->xid = rova_hal_random_get();
    send(client, dhcp::MessageType::Request, false);
    schedule_retransmit(client, RenewRetransmitMs);
}

void on_rebinding(void* arg) {
    auto* client = static_cast<DhcpClient*>(arg);
    if(client->phase != Phase::Bound && client->phase != Phase::Renewing) return;
    ROVA_LOG_D(Tag, "Rebinding the lease");
    // The transaction id of the renewal stays, so a late answer to its Requests still counts.
    client->phase = Phase::Rebinding;
    send(client, dhcp::MessageType::Request, true);
    schedule_retransmit(client, RenewRetransmitMs);
}

void on_expiry(void* arg) {
    auto* client = static_cast<DhcpClient*>(arg);
    ROVA_LOG_W(Tag, "Lease expired");
    begin_discover(client);
}

// Seconds to milliseconds for lwIP's timers, which take at most a quarter
// of 32 bits (some twelve days; a longer lease is renewed early).
uint32_t to_ms(uint32_t seconds) {
    // Comparing with Max / 1000 keeps the product within 32 bits: up to 1073741 seconds are
    // multiplied, anything longer becomes Max.
    constexpr uint32_t Max = 0xFFFFFFFFu / 4;
    return seconds > Max / 1000 ? Max : seconds * 1000;
}

// Puts an acknowledged lease into effect, first or renewed. With 3600 seconds and no times from
// the server, renewal starts after 1800 s, rebinding after 3150 s and expiry comes at 3600 s.
void bind_lease(DhcpClient* client, const dhcp::Incoming& ack) {
    uint32_t lease = ack.lease_time.value_or(DefaultLeaseSeconds);
    if(client->lease_cap && lease > client->lease_cap) lease = client->lease_cap;
    // A zero lease would expire at once and send the client round in a tight loop.
    if(lease == 0) lease = 1;
    const uint32_t lease_ms = to_ms(lease);
    // T1 and T2 default to half and seven eighths of the lease, and never
    // come after it.
    uint32_t t1_ms = ack.renewal_time && !client->lease_cap ? to_ms(*ack.renewal_time) : lease_ms / 2;
    // Under a cap the server's own times are ignored, as they belong to the longer lease. Dividing
    // before multiplying keeps the largest lease within 32 bits.
    uint32_t t2_ms = ack.rebinding_time && !client->lease_cap ? to_ms(*ack.rebinding_time) : lease_ms / 8 * 7;
    // T2 is limited first and T1 then to the result, which gives T1 <= T2 <= lease.
    t2_ms = std::min(t2_ms, lease_ms);
    t1_ms = std::min(t1_ms, t2_ms);
    // Drops the retransmit timer and, on a renewal, the old lease's timers, whose expiry would
    // otherwise still fire.
    stop_timers(client);
    client->phase = Phase::Bound;
    client->address = ack.yiaddr;
    // A rebinding Request is broadcast, so another server may have answered; later renewals go to
    // that one.
    if(ack.server_id) client->server = *ack.server_id;
    client->dns = ack.dns.value_or(dhcp::Ipv4{});
    ip4_addr_t address = to_lwip(ack.yiaddr);
    ip4_addr_t mask = to_lwip(ack.subnet_mask.value_or(DefaultMask));
    ip4_addr_t gateway = to_lwip(ack.router.value_or(dhcp::Ipv4{}));
    netif_set_addr(client->netif, &address, &mask, &gateway);
    sys_timeout(t1_ms, on_renewal, client);
    sys_timeout(t2_ms, on_rebinding, client);
    sys_timeout(lease_ms, on_expiry, client);
    // Comes last, so that the callback finds address, DNS and timers in place.
    if(!client->announced) {
        client->announced = true;
        if(client->on_bound) client->on_bound(client->context);
    }
}

} // namespace

DhcpClient* dhcp_client_alloc(struct netif* netif, DhcpBoundCallback on_bound, void* context) {
    rova_check(netif);
    auto* client = new DhcpClient();
    client->netif = netif;
    client->on_bound = on_bound;
    client->context = context;
    return client;
}

void dhcp_client_free(DhcpClient* client) {
    if(!client) return;
    // Must come before the delete, since pending timers hold this pointer.
    dhcp_client_release_and_stop(client);
    delete client;
}

void dhcp_client_set_host_name(DhcpClient* client, std::string_view host_name) {
    rova_check(client);
    client->host_name = std::string(host_name.substr(0, dhcp::MaxHostNameLength));
}

bool dhcp_client_start(DhcpClient* client) {
    rova_check(client);
    if(!client->pcb) {
        struct udp_pcb* pcb = udp_new_ip_type(IPADDR_TYPE_V4);
        if(!pcb) return false;
        ip_set_option(pcb, SOF_BROADCAST);
        if(udp_bind(pcb, IP4_ADDR_ANY, dhcp::ClientPort) != ERR_OK) {
            udp_remove(pcb);
            return false;
        }
        // Answers arrive through dhcp_client_input; whatever lwIP itself
        // lets through on this port is dropped.
        client->pcb = pcb;
    }
    // On a client already running, this start drops the current lease without a Release and will
    // call on_bound again.
    client->announced = false;
    begin_discover(client);
    return true;
}

void dhcp_client_release_and_stop(DhcpClient* client) {
    rova_check(client);
    stop_timers(client);
    // The Release needs the phase, the held address, the server and the socket, all of which are
    // cleared below.
    if(client->phase == Phase::Bound || client->phase == Phase::Renewing || client->phase == Phase::Rebinding)
        send(client, dhcp::MessageType::Release, false);
    client->phase = Phase::Off;
    client->address = {};
    client->dns = {};
    netif_set_addr(client->netif, IP4_ADDR_ANY4, IP4_ADDR_ANY4, IP4_ADDR_ANY4);
    if(client->pcb) {
        udp_remove(client->pcb);
        client->pcb = nullptr;
    }
}

void dhcp_client_input(DhcpClient* client, std::span<const uint8_t> payload) {
    rova_check(client);
    // While Bound nothing is awaited, so a duplicate Ack does not restart the lease timers.
    if(client->phase == Phase::Off || client->phase == Phase::Bound) return;
    auto message = dhcp::parse(payload);
    if(!message || !message->type || message->xid != client->xid) return;
    // Broadcast answers meant for other machines can arrive here too.
    if(memcmp(message->chaddr.data(), client->netif->hwaddr, 6) != 0) return;
    switch(client->phase) {
    case Phase::Selecting:
        // The first Offer that names its server wins; later ones find the phase changed and are
        // ignored.
        if(*message->type != dhcp::MessageType::Offer || !message->server_id) return;
        client->offered = message->yiaddr;
        client->server = *message->server_id;
        client->phase = Phase::Requesting;
        client->tries = 0;
        send(client, dhcp::MessageType::Request, true);
        schedule_retransmit(client, FirstRetransmitMs);
        break;
    case Phase::Requesting:
    case Phase::Renewing:
    case Phase::Rebinding:
        if(*message->type == dhcp::MessageType::Ack) {
            bind_lease(client, *message);
        } else if(*message->type == dhcp::MessageType::Nak) {
            ROVA_LOG_W(Tag, "Server refused the lease");
            // Even during a renewal a refusal gives up the address immediately.
            begin_discover(client);
        }
        break;
    default:
        break;
    }
}

bool dhcp_client_supplied_address(const DhcpClient* client) {
    rova_check(client);
    // The address stays in use while it is being renewed or rebound.
    return client->phase == Phase::Bound || client->phase == Phase::Renewing || client->phase == Phase::Rebinding;
}

dhcp::Ipv4 dhcp_client_dns(const DhcpClient* client) {
    rova_check(client);
    return client->dns;
}

void dhcp_client_cap_lease(DhcpClient* client, uint32_t seconds) {
    rova_check(client);
    // Takes effect with the next Ack; timers already running keep their times.
    client->lease_cap = seconds;
}
