// Starting lwIP, the loopback interface, and the names of the interfaces.
#include "network_internal.h"

#include "rova/rova.h"

#include <lwip/ip4_addr.h>
#include <lwip/netif.h>
#include <lwip/tcpip.h>

#include <cstring>
#include <mutex>

namespace {

// Brings lwIP up once per process and keeps the two-letter names by which interfaces are found.
// The first caller of network_stack_start starts lwIP's worker, sleeps on a semaphore until the
// worker's callback releases it, then adds the loopback interface under the core lock. Naming and
// lookup both index this table by NetworkNetif, so its order must match that enum.
constexpr const char* netif_names[NetworkNetifCount] = {"WL", "EX"};

// The installed lwIP has no loopback interface of its own: this one carries
// 127.0.0.0/8 whatever else is up, so local clients and servers always meet.
struct netif loop_netif;

err_t loop_output4(struct netif* netif, struct pbuf* p, const ip4_addr_t*) {
    return netif_loop_output(netif, p);
}

#if LWIP_IPV6
err_t loop_output6(struct netif* netif, struct pbuf* p, const ip6_addr_t*) {
    return netif_loop_output(netif, p);
}
#endif

err_t loop_init(struct netif* netif) {
    netif->name[0] = 'l';
    netif->name[1] = 'o';
    netif->output = loop_output4;
#if LWIP_IPV6
    netif->output_ip6 = loop_output6;
#endif
    return ERR_OK;
}

void loopback_start() {
    ip4_addr_t address;
    ip4_addr_t netmask;
    ip4_addr_t gateway;
    IP4_ADDR(&address, 127, 0, 0, 1);
    IP4_ADDR(&netmask, 255, 0, 0, 0);
    IP4_ADDR(&gateway, 127, 0, 0, 1);
    LOCK_TCPIP_CORE();
    rova_check(netif_add(&loop_netif, &address, &netmask, &gateway, nullptr, loop_init, tcpip_input));
    netif_set_link_up(&loop_netif);
    netif_set_up(&loop_netif);
    UNLOCK_TCPIP_CORE();
}

std::once_flag stack_started;

void stack_start_once() {
    RovaSemaphore* done = rova_semaphore_alloc(1, 0);
    rova_check(done);
    tcpip_init(network_tcpip_init_done_callback, done);
    // The callback runs on lwIP's worker, so returning from this wait means the core lock and
    // interface list are ready for loopback_start.
    rova_check(rova_semaphore_acquire(done, RovaWaitForever) == RovaStatusOk);
    rova_semaphore_free(done);
    loopback_start();
}

} // namespace

extern "C" void network_tcpip_init_done_callback(void* semaphore) {
    rova_check(semaphore);
    rova_semaphore_release(static_cast<RovaSemaphore*>(semaphore));
}

void network_stack_start() {
    // Callers that arrive during the first start block here until it has finished.
    std::call_once(stack_started, stack_start_once);
}

void network_netif_assign_name(struct netif* netif, NetworkNetif id) {
    rova_check(netif);
    rova_check(id < NetworkNetifCount);
    // lwIP's name field holds two characters and no terminator, so exactly two bytes are copied.
    memcpy(netif->name, netif_names[id], 2);
}

struct netif* network_find_netif(NetworkNetif id) {
    rova_check(id < NetworkNetifCount);
    // The loopback is in this list too, but its "lo" matches neither table entry.
    for(struct netif* netif = netif_list; netif; netif = netif->next) {
        if(memcmp(netif->name, netif_names[id], 2) == 0) return netif;
    }
    return nullptr;
}
