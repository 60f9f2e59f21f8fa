// A DHCP client on one lwIP netif (the installed lwIP has none): DISCOVER,
// OFFER, REQUEST, ACK, renewal at T1, rebinding at T2, a new lease when it
// runs out, and RELEASE on stop. It asks for the mask, router and DNS
// server and sends the host name it is given.
//
// Answers do not come through lwIP, which drops datagrams to an interface
// without an address: the netif's input hands each frame's client-port
// payload (dhcp::client_port_payload) to dhcp_client_input.
//
// Every call but alloc and free is made with the lwIP core lock held; the
// client's timers run on the lwIP worker.
#pragma once

#include "dhcp/dhcp_message.h"

#include <string_view>

struct netif;
struct DhcpClient;

// Called (core lock held) when an address is bound after a start.
using DhcpBoundCallback = void (*)(void* context);

// Threads only, core lock held.
DhcpClient* dhcp_client_alloc(struct netif* netif, DhcpBoundCallback on_bound, void* context);
void dhcp_client_free(DhcpClient* client);

void dhcp_client_set_host_name(DhcpClient* client, std::string_view host_name);

// Starts from DISCOVER with the netif's address cleared. False when the
// client port cannot be opened.
bool dhcp_client_start(DhcpClient* client);

// Releases a bound lease, clears the netif's address and stops every timer.
void dhcp_client_release_and_stop(DhcpClient* client);

// One message from a server (the UDP payload).
void dhcp_client_input(DhcpClient* client, std::span<const uint8_t> payload);

// True while the netif's address is the server's lease.
bool dhcp_client_supplied_address(const DhcpClient* client);

// The DNS server of the lease; all zero without one.
dhcp::Ipv4 dhcp_client_dns(const DhcpClient* client);

// Tests only: shortens the lease the server grants to `seconds`.
void dhcp_client_cap_lease(DhcpClient* client, uint32_t seconds);
