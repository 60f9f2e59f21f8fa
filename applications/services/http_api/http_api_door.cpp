// Which door a connection came through. lwIP accepts a packet for any of
// its addresses on any interface, so the local address alone does not say
// where a peer is: a peer belongs to the interface lwIP routes it to (that
// is where every reply goes, so a peer elsewhere cannot finish the TCP
// handshake), and this end must hold that interface's own address.
#include "http_api_root.h"

#include "network/network.h"
#include "network/network_core_lock.h"

#include <lwip/ip4.h>
#include <lwip/netif.h>

#include <cstring>

namespace {

uint32_t ipv4_of(const struct mg_addr& a) {
    uint32_t v;
    memcpy(&v, a.ip, sizeof(v));
    return v;
}

bool is_loopback_netif(const struct netif* n) {
    return n != nullptr && n->name[0] == 'l' && n->name[1] == 'o';
}

} // namespace

HttpApiDoor http_api_connection_door(struct mg_connection* c) {
    if(c->rem.is_ip6 || c->loc.is_ip6) return HttpApiDoorOther;
    ip4_addr_t remote, local;
    ip4_addr_set_u32(&remote, ipv4_of(c->rem));
    ip4_addr_set_u32(&local, ipv4_of(c->loc));
    const uint32_t loopback = PP_HTONL(0x7F000001UL);

    if(ip4_addr_get_u32(&local) == loopback) {
        // lwIP takes a packet for a loopback address only on the interface
        // that holds it, so this end on 127.0.0.1 means it came in on the
        // loopback interface; the peer must be this device too.
        return ip4_addr_get_u32(&remote) == loopback ? HttpApiDoorLoopback : HttpApiDoorOther;
    }
    NetworkCoreLock lock;
    struct netif* route = ip4_route(&remote);
    if(is_loopback_netif(route)) return HttpApiDoorOther;
    if(route == nullptr || !netif_is_up(route) || ip4_addr_get_u32(netif_ip4_addr(route)) != ip4_addr_get_u32(&local)) {
        return HttpApiDoorOther;
    }
    if(route == network_find_netif(NetworkNetifUsb)) return HttpApiDoorUsb;
    if(route == network_find_netif(NetworkNetifWifi)) return HttpApiDoorWifi;
    return HttpApiDoorOther;
}
