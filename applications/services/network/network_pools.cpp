// lwIP's memory pools with counters and limits of our own.
//
// The installed library is built to take every pool element from the C heap
// without limit and without statistics. Its memp_malloc/memp_free calls reach
// these definitions through the dynamic symbol table, so each pool gets the
// firmware's element count as its limit and keeps used, maximum and error
// counters for "netstat" and the overload test.
#include "network_internal.h"

#include "rova/rova.h"

#include <lwip/mem.h>
#include <lwip/memp.h>
#include <lwip/pbuf.h>
#include <lwip/priv/memp_priv.h>
#include <netif/ppp/ppp_opts.h>
#include <lwip/tcpip.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <string_view>

#define TAG "Netstat"

namespace {

struct PoolInfo {
    const char* name;
    uint32_t build_count;
};

// The pools of the installed build, in its memp_t order.
constexpr PoolInfo build_pools[] = {
#define LWIP_MEMPOOL(name, num, size, desc) {desc, uint32_t(num)},
#include <lwip/priv/memp_std.h>
};
static_assert(std::size(build_pools) == MEMP_MAX);

struct PoolLimit {
    std::string_view name;
    uint32_t count;
};

// The firmware's pool sizes (element counts).
constexpr PoolLimit pool_limits[] = {
    {"RAW_PCB", 8},     {"UDP_PCB", 32},    {"TCP_PCB", 128},    {"TCP_PCB_LISTEN", 16}, {"TCP_SEG", 512},
    {"REASSDATA", 32},  {"NETBUF", 128},    {"NETCONN", 128},    {"TCPIP_MSG_API", 128}, {"TCPIP_MSG_INPKT", 128},
    {"ARP_QUEUE", 60},  {"IGMP_GROUP", 16}, {"SYS_TIMEOUT", 40}, {"NETDB", 8},           {"PBUF_REF/ROM", 128},
    {"PBUF_POOL", 128},
};

constexpr std::string_view monitored_pools[] = {"NETCONN", "SYS_TIMEOUT", "PBUF_POOL"};
constexpr uint32_t kOverloadPercent = 85;

constexpr uint32_t pool_total(const PoolInfo& pool) {
    for(const PoolLimit& limit : pool_limits) {
        if(limit.name == pool.name) return limit.count;
    }
    return pool.build_count;
}

// Each pool's limit, worked out once at build time: memp_malloc runs for
// every pbuf and segment.
constexpr std::array<uint32_t, MEMP_MAX> pool_totals = [] {
    std::array<uint32_t, MEMP_MAX> totals{};
    for(size_t i = 0; i < MEMP_MAX; i++)
        totals[i] = pool_total(build_pools[i]);
    return totals;
}();

struct PoolCounter {
    std::atomic<uint32_t> used{0};
    std::atomic<uint32_t> max{0};
    std::atomic<uint32_t> err{0};
};

std::array<PoolCounter, MEMP_MAX> counters;

bool pool_reserve(PoolCounter& counter, uint32_t total) {
    uint32_t used = counter.used.load(std::memory_order_relaxed);
    do {
        if(used >= total) {
            counter.err.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
    } while(!counter.used.compare_exchange_weak(used, used + 1, std::memory_order_relaxed));
    uint32_t seen = counter.max.load(std::memory_order_relaxed);
    while(used + 1 > seen && !counter.max.compare_exchange_weak(seen, used + 1, std::memory_order_relaxed)) {
    }
    return true;
}

bool is_monitored(std::string_view name) {
    return std::find(std::begin(monitored_pools), std::end(monitored_pools), name) != std::end(monitored_pools);
}

// The installed library's pool table gives a PBUF_POOL element 616 bytes,
// but its pbuf code fills a pool pbuf up to the PBUF_POOL_BUFSIZE of the
// installed options (1536): an element must hold that much.
size_t element_size(memp_t type) {
    size_t size = LWIP_MEM_ALIGN_SIZE(memp_pools[type]->size);
    if(type == MEMP_PBUF_POOL)
        size =
            std::max<size_t>(size, LWIP_MEM_ALIGN_SIZE(sizeof(struct pbuf)) + LWIP_MEM_ALIGN_SIZE(PBUF_POOL_BUFSIZE));
    return size;
}

} // namespace

extern "C" {

void* memp_malloc(memp_t type) {
    rova_check(type < MEMP_MAX);
    PoolCounter& counter = counters[type];
    if(!pool_reserve(counter, pool_totals[type])) return nullptr;
    void* element = mem_malloc(element_size(type));
    if(!element) {
        counter.used.fetch_sub(1, std::memory_order_relaxed);
        counter.err.fetch_add(1, std::memory_order_relaxed);
    }
    return element;
}

void memp_free(memp_t type, void* element) {
    rova_check(type < MEMP_MAX);
    if(!element) return;
    mem_free(element);
    counters[type].used.fetch_sub(1, std::memory_order_relaxed);
}

} // extern "C"

size_t network_pool_count() {
    return MEMP_MAX;
}

size_t network_pool_stats(std::span<NetworkPoolStat> out) {
    size_t count = std::min<size_t>(out.size(), MEMP_MAX);
    for(size_t i = 0; i < count; i++) {
        out[i] = {build_pools[i].name, counters[i].used.load(std::memory_order_relaxed), pool_totals[i],
                  counters[i].max.load(std::memory_order_relaxed), counters[i].err.load(std::memory_order_relaxed)};
    }
    return count;
}

bool netstat_pools_overloaded(std::span<const NetworkPoolStat> pools, NetstatLog log) {
    rova_check(log < NetstatLogMAX);
    bool overloaded = false;
    for(const NetworkPoolStat& pool : pools) {
        if(pool.total == 0 || !is_monitored(pool.name)) continue;
        unsigned long usage = uint64_t(pool.used) * 100 / pool.total;
        if(usage < kOverloadPercent) continue;
        overloaded = true;
        if(log == NetstatLogOnOverload) {
            ROVA_LOG_W(TAG, "Overload: pool %s: %u/%u(%lu%% >= %lu%%)", pool.name, unsigned(pool.used),
                       unsigned(pool.total), usage, static_cast<unsigned long>(kOverloadPercent));
        }
    }
    return overloaded;
}

bool netstat_is_overloaded(NetstatLog log) {
    rova_check(log < NetstatLogMAX);
    std::array<NetworkPoolStat, MEMP_MAX> pools{};
    LOCK_TCPIP_CORE();
    network_pool_stats(pools);
    UNLOCK_TCPIP_CORE();
    return netstat_pools_overloaded(pools, log);
}
