// The stack as the firmware runs it: lwIP's worker over the core runtime,
// the loopback interface, the interface names and the per-thread semaphore.
#include "../network_internal.h"
#include "network/testing/network_test_support.h"

#include "peripherals/host_random.h"
#include "rova/testing/log_capture.h"
#include "rova/testing/test_support.h"

#include <lwip/netif.h>
#include <lwip/sockets.h>
#include <lwip/tcpip.h>
#include <lwip/udp.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

sockaddr_in loopback_address(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = lwip_htons(port);
    address.sin_addr.s_addr = lwip_htonl(0x7F000001);
    return address;
}

// A listening socket on 127.0.0.1 with a port lwIP picked.
int listen_on_loopback(uint16_t* port) {
    int server = lwip_socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(server, 0);
    sockaddr_in address = loopback_address(0);
    EXPECT_EQ(lwip_bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(lwip_listen(server, 4), 0);
    socklen_t length = sizeof(address);
    EXPECT_EQ(lwip_getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
    *port = lwip_ntohs(address.sin_port);
    return server;
}

std::string receive_exactly(int socket, size_t size) {
    std::string received;
    char buffer[256];
    while(received.size() < size) {
        ssize_t got = lwip_recv(socket, buffer, std::min(sizeof(buffer), size - received.size()), 0);
        if(got <= 0) break;
        received.append(buffer, size_t(got));
    }
    return received;
}

TEST(NetworkStack, TcpRoundTripOverLoopbackBetweenThreads) {
    network_test_start();
    uint16_t port = 0;
    int server = listen_on_loopback(&port);
    ASSERT_NE(port, 0);

    // The peer runs on a thread of its own, as a service would.
    const std::string request = "ping over the loopback";
    std::atomic<bool> echoed{false};
    Worker peer([&] {
        network_init_current_thread();
        int accepted = lwip_accept(server, nullptr, nullptr);
        if(accepted < 0) return;
        std::string got = receive_exactly(accepted, request.size());
        std::string reply = "echo:" + got;
        echoed = lwip_send(accepted, reply.data(), reply.size(), 0) == ssize_t(reply.size());
        lwip_close(accepted);
        network_deinit_current_thread();
    });

    int client = lwip_socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    sockaddr_in address = loopback_address(port);
    ASSERT_EQ(lwip_connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(lwip_send(client, request.data(), request.size(), 0), ssize_t(request.size()));
    EXPECT_EQ(receive_exactly(client, request.size() + 5), "echo:" + request);
    ASSERT_TRUE(peer.wait_finished());
    EXPECT_TRUE(echoed);
    lwip_close(client);
    lwip_close(server);
}

TEST(NetworkStack, UdpDatagramOverLoopback) {
    network_test_start();
    int receiver = lwip_socket(AF_INET, SOCK_DGRAM, 0);
    int sender = lwip_socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(receiver, 0);
    ASSERT_GE(sender, 0);
    sockaddr_in address = loopback_address(0);
    ASSERT_EQ(lwip_bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(lwip_getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length), 0);

    const char datagram[] = "one datagram";
    ASSERT_EQ(lwip_sendto(sender, datagram, sizeof(datagram), 0, reinterpret_cast<sockaddr*>(&address), length),
              ssize_t(sizeof(datagram)));
    char buffer[64] = {};
    ASSERT_EQ(lwip_recv(receiver, buffer, sizeof(buffer), 0), ssize_t(sizeof(datagram)));
    EXPECT_STREQ(buffer, datagram);
    lwip_close(sender);
    lwip_close(receiver);
}

NetworkPoolStat pool_named(const char* name) {
    std::vector<NetworkPoolStat> pools(network_pool_count());
    network_pool_stats(pools);
    for(const NetworkPoolStat& pool : pools) {
        if(std::string(pool.name) == name) return pool;
    }
    ADD_FAILURE() << "no pool " << name;
    return {};
}

// lwIP's pools are bounded by the firmware's sizes, not the C heap: the
// netconn after the 128th is refused and counted, and closing gives back.
TEST(NetworkStack, PoolsAreBoundedAndCounted) {
    network_test_start();
    const uint32_t before = pool_named("NETCONN").used;
    std::vector<int> sockets;
    for(int i = 0; i < 200; i++) {
        int socket = lwip_socket(AF_INET, SOCK_STREAM, 0);
        if(socket < 0) break;
        sockets.push_back(socket);
    }
    NetworkPoolStat full = pool_named("NETCONN");
    EXPECT_EQ(full.total, 128u);
    EXPECT_EQ(sockets.size() + before, 128u);
    EXPECT_EQ(full.used, 128u);
    EXPECT_EQ(full.max, 128u);
    EXPECT_GE(full.err, 1u);
    EXPECT_TRUE(netstat_is_overloaded(NetstatLogNever));

    for(int socket : sockets)
        lwip_close(socket);
    EXPECT_TRUE(wait_for([&] { return pool_named("NETCONN").used == before; }));
    EXPECT_EQ(pool_named("NETCONN").max, 128u);
    EXPECT_FALSE(netstat_is_overloaded(NetstatLogNever));
}

TEST(NetworkStack, OverloadRuleOverPoolCounters) {
    struct Case {
        const char* what;
        NetworkPoolStat pool;
        bool overloaded;
    };
    const Case cases[] = {
        {"watched pool of size 0", {"NETCONN", 0, 0, 0, 0}, false},
        {"84 % is not overloaded", {"NETCONN", 84, 100, 84, 0}, false},
        {"85 % is overloaded", {"SYS_TIMEOUT", 34, 40, 34, 0}, true},
        {"just below 85 % after integer division", {"PBUF_POOL", 108, 128, 108, 0}, false},
        {"just above", {"PBUF_POOL", 109, 128, 109, 0}, true},
        {"unwatched pool full", {"TCP_PCB", 128, 128, 128, 0}, false},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(netstat_pools_overloaded(std::span(&c.pool, 1), NetstatLogNever), c.overloaded);
    }
}

TEST(NetworkStack, OverloadIsLoggedOnlyWhenAsked) {
    const NetworkPoolStat pools[] = {{"NETCONN", 120, 128, 120, 0}, {"PBUF_POOL", 1, 128, 1, 0}};
    {
        LogCapture log;
        EXPECT_TRUE(netstat_pools_overloaded(pools, NetstatLogNever));
        EXPECT_EQ(log.text().find("Overload"), std::string::npos);
    }
    LogCapture log;
    EXPECT_TRUE(netstat_pools_overloaded(pools, NetstatLogOnOverload));
    EXPECT_NE(log.text().find("Overload: pool NETCONN: 120/128(93% >= 85%)"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("PBUF_POOL"), std::string::npos);
}

TEST(NetworkStack, OverloadTestWithUnknownLogModeStops) {
    network_test_start();
    EXPECT_DEATH(netstat_is_overloaded(NetstatLogMAX), "");
}

err_t usb_like_init(struct netif* netif) {
    network_netif_assign_name(netif, NetworkNetifUsb);
    return ERR_OK;
}

TEST(NetworkStack, NetifsAreFoundByTheirName) {
    network_test_start();
    LOCK_TCPIP_CORE();
    EXPECT_EQ(network_find_netif(NetworkNetifUsb), nullptr);
    EXPECT_EQ(network_find_netif(NetworkNetifWifi), nullptr);
    static struct netif usb;
    ASSERT_NE(netif_add_noaddr(&usb, nullptr, usb_like_init, tcpip_input), nullptr);
    EXPECT_EQ(network_find_netif(NetworkNetifUsb), &usb);
    EXPECT_EQ(std::string(usb.name, 2), "EX");
    EXPECT_EQ(network_find_netif(NetworkNetifWifi), nullptr);
    netif_remove(&usb);
    EXPECT_EQ(network_find_netif(NetworkNetifUsb), nullptr);
    UNLOCK_TCPIP_CORE();
    EXPECT_DEATH(network_find_netif(NetworkNetifCount), "");
    EXPECT_DEATH(network_netif_assign_name(nullptr, NetworkNetifWifi), "");
}

TEST(NetworkStack, RawCallsWithoutTheCoreLockStop) {
    network_test_start();
    EXPECT_DEATH(udp_new(), "Function called without core lock");
    LOCK_TCPIP_CORE();
    struct udp_pcb* pcb = udp_new();
    EXPECT_NE(pcb, nullptr);
    udp_remove(pcb);
    UNLOCK_TCPIP_CORE();
}

// One semaphore per thread however often it asks; a new one after giving
// it back.
TEST(NetworkStack, NetconnSemaphorePerThread) {
    network_test_start();
    Worker thread([] {
        const uint32_t before = network_sys_stats().sem.used;
        EXPECT_EQ(sys_arch_netconn_sem_get(), nullptr);
        network_init_current_thread();
        sys_sem_t* first = sys_arch_netconn_sem_get();
        ASSERT_NE(first, nullptr);
        network_init_current_thread();
        EXPECT_EQ(sys_arch_netconn_sem_get(), first);
        EXPECT_EQ(network_sys_stats().sem.used, before + 1);

        network_deinit_current_thread();
        EXPECT_EQ(sys_arch_netconn_sem_get(), nullptr);
        EXPECT_EQ(network_sys_stats().sem.used, before);
        network_init_current_thread();
        ASSERT_NE(sys_arch_netconn_sem_get(), nullptr);
        EXPECT_NE(*sys_arch_netconn_sem_get(), nullptr);
        EXPECT_EQ(network_sys_stats().sem.used, before + 1);
        network_deinit_current_thread();
    });
    ASSERT_TRUE(thread.wait_finished());
}

// lwIP draws its random numbers through rand(): they come from the
// hardware generator.
TEST(NetworkStack, RandomNumbersComeFromTheHardwareGenerator) {
    network_test_start();
    host_random_use_source([]() -> uint32_t { return 0x12345678; });
    int drawn = rand();
    host_random_use_source(nullptr);
    EXPECT_EQ(drawn, 0x12345678 & RAND_MAX);
}

TEST(NetworkStack, SemaphoreWaitTimesOutAndMailboxDropsWhenFull) {
    network_test_start();
    sys_sem_t sem = nullptr;
    ASSERT_EQ(sys_sem_new(&sem, 0), ERR_OK);
    EXPECT_EQ(sys_arch_sem_wait(&sem, 5), SYS_ARCH_TIMEOUT);
    sys_sem_signal(&sem);
    EXPECT_EQ(sys_arch_sem_wait(&sem, 5), 1u);
    sys_sem_free(&sem);
    EXPECT_EQ(sem, nullptr);

    sys_mbox_t mbox = nullptr;
    ASSERT_EQ(sys_mbox_new(&mbox, 1), ERR_OK);
    int message = 7;
    const uint32_t errors = network_sys_stats().mbox.err;
    EXPECT_EQ(sys_mbox_trypost(&mbox, &message), ERR_OK);
    EXPECT_EQ(sys_mbox_trypost(&mbox, &message), ERR_MEM);
    EXPECT_EQ(network_sys_stats().mbox.err, errors + 1);
    void* received = nullptr;
    EXPECT_EQ(sys_arch_mbox_fetch(&mbox, &received, 5), 1u);
    EXPECT_EQ(received, &message);
    received = &message;
    EXPECT_EQ(sys_arch_mbox_fetch(&mbox, &received, 5), SYS_ARCH_TIMEOUT);
    EXPECT_EQ(received, nullptr);
    received = &message;
    EXPECT_EQ(sys_arch_mbox_tryfetch(&mbox, &received), SYS_MBOX_EMPTY);
    EXPECT_EQ(received, nullptr);
    sys_mbox_free(&mbox);

    EXPECT_DEATH(sys_sem_new(&sem, 2), "");
    // lwIP's start ran sys_init already.
    EXPECT_DEATH(sys_init(), "");
}

// lwIP's waiters take the core lock first thing after they wake, so a
// semaphore given under it is given as its holder lets go: none is lost
// (more than are held back at once, and one a waiter sleeps on), and one
// freed under the lock is not given after.
TEST(NetworkStack, SemaphoresGivenUnderTheCoreLockAreGivenByItsRelease) {
    network_test_start();
    std::array<sys_sem_t, 12> sems{};
    for(auto& sem : sems)
        ASSERT_EQ(sys_sem_new(&sem, 0), ERR_OK);
    sys_sem_t freed = nullptr;
    ASSERT_EQ(sys_sem_new(&freed, 0), ERR_OK);
    std::atomic<bool> woke{false};
    Worker sleeper([&] {
        EXPECT_EQ(sys_arch_sem_wait(&sems[0], 0), 1u);
        woke = true;
    });
    LOCK_TCPIP_CORE();
    for(auto& sem : sems)
        sys_sem_signal(&sem);
    sys_sem_signal(&freed);
    sys_sem_free(&freed);
    UNLOCK_TCPIP_CORE();
    ASSERT_TRUE(sleeper.wait_finished());
    EXPECT_TRUE(woke);
    for(size_t i = 1; i < sems.size(); i++)
        EXPECT_EQ(sys_arch_sem_wait(&sems[i], 5), 1u) << i;
    for(auto& sem : sems)
        sys_sem_free(&sem);
}

// A peer may send a whole receive window at once; each segment can take
// two places in the worker's mailbox (the frame and its prompt
// acknowledgement). A mailbox of the default size takes all of them: one
// that overflowed dropped segments, and the peer stalled for its
// retransmission time on each (an upload crawled at 100 KB/s).
TEST(NetworkStack, TheDefaultMailboxTakesAWholeWindowOfSegmentsAndTheirAcknowledgements) {
    network_test_start();
    sys_mbox_t mbox = nullptr;
    ASSERT_EQ(sys_mbox_new(&mbox, 0), ERR_OK);
    // The installed library's window, scaled once, in segments of its
    // 1460-byte MSS (the host's <netinet/tcp.h> takes the name TCP_MSS for
    // another value here).
    static_assert(TCP_WND == 0xFFFF && TCP_RCV_SCALE == 1);
    const int window_segments = ((TCP_WND << TCP_RCV_SCALE) + 1460 - 1) / 1460;
    int message = 0;
    for(int i = 0; i < 2 * window_segments; i++)
        ASSERT_EQ(sys_mbox_trypost(&mbox, &message), ERR_OK) << i;
    void* received = nullptr;
    while(sys_arch_mbox_tryfetch(&mbox, &received) != SYS_MBOX_EMPTY) {
    }
    sys_mbox_free(&mbox);
}

// lwIP's diagnostics become one Debug line each, without the line ends
// lwIP puts around them; nothing is logged for an empty text.
TEST(NetworkStack, DiagnosticsAreTrimmedDebugLines) {
    RovaLogLevel level = rova_log_get_level();
    rova_log_set_level(RovaLogLevelDebug);
    LogCapture log;
    lwip_glue_log("\r\ntcp_slowtmr: %s %d\r\n", "cwnd", 7);
    lwip_glue_log("\r\n");
    lwip_glue_log("%s", "");
    rova_log_set_level(level);
    const std::string text = log.text();
    EXPECT_NE(text.find("[D][LwipGlue] \033[0mtcp_slowtmr: cwnd 7\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("LwipGlue"), text.rfind("LwipGlue")) << text;
}

} // namespace
