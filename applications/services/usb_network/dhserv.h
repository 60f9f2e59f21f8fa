/*
 * A small DHCP server for one interface: a fixed table of leases, one per
 * client MAC, at consecutive addresses after the interface's own. Answers
 * DISCOVER with an OFFER and REQUEST with an ACK; leases never expire, a
 * client's new request frees its old entry first.
 *
 * dhserv_init and dhserv_deinit run under the lwIP core lock; messages are
 * handled on lwIP's worker, one at a time.
 */
#pragma once

#include <lwip/ip4_addr.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

struct netif;

struct DhcpServerConfig {
    struct netif* netif;
    ip4_addr_t router; // 0: none
    uint16_t port;
    ip4_addr_t dns;     // 0: none
    const char* domain; // or NULL
    uint8_t max_lease_count;
};

struct DhcpServerEntry {
    uint8_t mac[6]; // all zero: vacant
    ip4_addr_t addr;
    uint32_t lease_time_s;
};

// The one DHCP message buffer, in its network layout.
constexpr size_t DhcpMessageSize = 516;
// op .. giaddr (28), chaddr (16), server name and file (192), magic (4).
constexpr size_t DhcpMagicOffset = 236;
constexpr size_t DhcpOptionsOffset = 240;
constexpr uint32_t DhcpLeaseTimeS = 86400;

/* Stops any running server, then starts one for `config` (kept by pointer).
 * False, and nothing running, on failure. Core lock held. */
bool dhserv_init(const DhcpServerConfig* config);
/* Stops the server and frees its leases. Core lock held. */
void dhserv_deinit(void);

/* lwIP drops datagrams whose source is 0.0.0.0, which is where a client
 * without an address sends from. A received Ethernet frame carrying such a
 * request to `server_port` is handed to the server on lwIP's worker here
 * (true: taken, the caller drops the frame); any other frame is left to the
 * caller (false). Any thread; does not wait. */
bool dhserv_input_unaddressed(std::span<const uint8_t> frame, uint16_t server_port);

// The server's decisions without lwIP's sockets, for the receive handler
// and for tests: the lease table and one message in, the reply out.
struct DhcpServerLeases {
    const DhcpServerConfig* config;
    ip4_addr_t server_address; // the netif's address
    ip4_addr_t netmask;
    std::span<DhcpServerEntry> entries;
};

/* Fills a fresh table for `leases` (entry i: server address + 1 + i). */
void dhserv_fill_entries(const DhcpServerLeases& leases);

/* Handles one received message of `size` bytes (only those are read). The
 * reply, when there is one, is built in `buffer` (DhcpMessageSize bytes) and
 * the return value is the entry the reply is for; the caller stores the
 * client's MAC through `dhserv_commit` once the reply can be sent. */
struct DhcpServerReply {
    DhcpServerEntry* entry;
    bool is_ack; // the entry is taken once the ACK goes out
};
std::optional<DhcpServerReply> dhserv_process(const DhcpServerLeases& leases, std::span<const uint8_t> message,
                                              std::span<uint8_t, DhcpMessageSize> buffer);
/* Takes the entry for the client of `buffer` (after an ACK was sent). */
void dhserv_commit(const DhcpServerReply& reply, std::span<const uint8_t, DhcpMessageSize> buffer);
