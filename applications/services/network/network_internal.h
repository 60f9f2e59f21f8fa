/*
 * Inside the network service: the lwIP system layer's extras, the stack's
 * start, and the pool counters behind "netstat" and the overload test.
 */
#pragma once

#include "network/network.h"

#include <lwip/sys.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

extern "C" {
/* lwIP's per-thread netconn semaphore, kept in thread-local slot 0. */
void sys_arch_netconn_sem_alloc(void);
sys_sem_t* sys_arch_netconn_sem_get(void);
void sys_arch_netconn_sem_free(void);

/* Releases the semaphore `tcpip_init` was given; runs on the lwIP worker. */
void network_tcpip_init_done_callback(void* semaphore);

/* lwIP's random source: the hardware random generator. */
uint32_t lwip_glue_rand(void);
/* lwIP's diagnostics: one Debug line under "LwipGlue", "\r\n" trimmed. */
void lwip_glue_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
}

/* Starts lwIP (tcpip_init, waiting for the worker) and the loopback netif.
 * Once per process; later calls return at once. Threads only. */
void network_stack_start();

/* One kernel object kind's counters, kept by the system layer. */
struct NetworkSysStat {
    uint32_t used;
    uint32_t max;
    uint32_t err;
};
struct NetworkSysStats {
    NetworkSysStat mutex;
    NetworkSysStat sem;
    NetworkSysStat mbox;
};
NetworkSysStats network_sys_stats();

/* One lwIP pool: its name, how many elements are taken, its size, the most
 * ever taken and the refused requests. */
struct NetworkPoolStat {
    const char* name;
    uint32_t used;
    uint32_t total;
    uint32_t max;
    uint32_t err;
};

/* The number of lwIP pools of this build. */
size_t network_pool_count();
/* Copies the counters of every pool (at most out.size()); returns how many.
 * The caller holds the core lock when the copy must be consistent. */
size_t network_pool_stats(std::span<NetworkPoolStat> out);

/* The overload rule over a set of pool counters (see netstat_is_overloaded). */
bool netstat_pools_overloaded(std::span<const NetworkPoolStat> pools, NetstatLog log);

/* The rows of netstat's pool table. */
std::string netstat_pool_rows(std::span<const NetworkPoolStat> pools);
/* The rows of netstat's connection table. The caller holds the core lock. */
std::string netstat_connection_rows();
