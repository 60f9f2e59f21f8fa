/*
 * The network stack: lwIP bound to the core runtime, started once at boot.
 *
 * The start-up hook brings up lwIP's worker "LwipWorker" and an always-up
 * loopback interface (127.0.0.1), then publishes the record "network". The
 * Wi-Fi service and the USB network adapter add their interfaces, named by
 * `network_netif_assign_name`.
 *
 * Rules for every thread:
 *  - raw lwIP calls (netif, control blocks, pool statistics) only while
 *    holding `lock_tcpip_core` (LOCK_TCPIP_CORE / UNLOCK_TCPIP_CORE);
 *  - socket and netconn calls only after `network_init_current_thread`.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct netif;
struct pbuf;

typedef enum {
    NetworkNetifWifi = 0,
    NetworkNetifUsb = 1,
    NetworkNetifCount = 2,
} NetworkNetif;

typedef enum {
    NetstatLogNever = 0,
    NetstatLogOnOverload = 1,
    NetstatLogMAX = 2,
} NetstatLog;

/* The start-up hook: starts lwIP, waits for its worker, publishes "network"
 * and the DNS cell. Blocks until the Wi-Fi service has published "wifi". */
void network_on_system_start(void);

/* Names `netif` after `id` ("WL", "EX"). From a netif-init callback. A NULL
 * netif or an unknown id stops the system. */
void network_netif_assign_name(struct netif* netif, NetworkNetif id);

/* An interface's input function (netif_add's last argument): lwIP's
 * tcpip_input, and a TCP segment that carries data but does not end its
 * sender's push (no PSH) is acknowledged as soon as lwIP has taken it rather
 * than at lwIP's fast timer, since no reply can carry that acknowledgement.
 * From the interface's receiving thread; the frame is lwIP's afterwards. */
signed char network_tcpip_input(struct pbuf* p, struct netif* inp);

/* The added netif named after `id`, or NULL. The caller holds the core lock. */
struct netif* network_find_netif(NetworkNetif id);

/* Gives the calling thread its netconn semaphore; again on the same thread it
 * does nothing. Before the thread's first socket or netconn call. */
void network_init_current_thread(void);
/* Frees the calling thread's netconn semaphore; before the thread ends. */
void network_deinit_current_thread(void);

/* True when a watched lwIP pool ("NETCONN", "SYS_TIMEOUT", "PBUF_POOL") is at
 * 85 % or more of its size; with NetstatLogOnOverload each such pool is
 * logged. Any thread; takes the core lock briefly. */
bool netstat_is_overloaded(NetstatLog log);

#ifdef __cplusplus
}
#endif
