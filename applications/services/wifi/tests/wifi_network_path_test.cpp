// Traffic over the netif "WL": the device reaches the host's loopback
// through the gateway, the host reaches the device through a forwarded
// port, names are answered by the co-processor's network, the lease is
// renewed, and a broken link takes the service back to Unknown.
#include "../wifi_internal.h"
#include "wifi/testing/wifi_test_support.h"

#include "dhcp/dhcp_client.h"

#include <lwip/def.h>
#include <lwip/sockets.h>

#include <arpa/inet.h>
#include <poll.h>

#include <atomic>
#include <thread>

namespace {

using namespace wifi_test;

// Puts port and address in network order with lwIP's own helpers: 10, 0, 2, 2 is first joined to
// 0x0A000202 and then converted.
sockaddr_in lwip_address(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = lwip_htons(port);
    address.sin_addr.s_addr = lwip_htonl(uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | d);
    return address;
}

// Waits for Disconnected first because a connect is accepted in that state alone. A failed ASSERT
// returns from this helper only; the calling test records the failure and runs on.
void connect_lab(WifiWorld& world) {
    ASSERT_TRUE(world.wait_state(WifiStateDisconnected));
    const WifiCredentials lab = credentials(LabSsid, LabPassphrase, WifiSecurityModeWpa2);
    const WifiIpConfig dhcp = dhcp_config();
    ASSERT_EQ(wifi_connect(world.wifi(), &lab, &dhcp), WifiStatusOk);
}

// A host server on 127.0.0.1 that answers one line with "echo: " and it.
class HostEchoServer {
  public:
    // Binds to port 0, so the system picks a free one that getsockname then reads back. The socket
    // listens before the thread starts, so a client may connect as soon as the constructor has
    // returned.
    HostEchoServer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t size = sizeof(address);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        listen(fd_, 1);
        thread_ = std::thread([this] {
            pollfd wanted{fd_, POLLIN, 0};
            // The limit of 10 s lets the thread end, and with it the join in the destructor, when
            // no client ever connects.
            if(poll(&wanted, 1, 10000) != 1) return;
            int client = accept(fd_, nullptr, nullptr);
            char buffer[64];
            ssize_t got = recv(client, buffer, sizeof(buffer), 0);
            if(got > 0) {
                std::string reply = "echo: " + std::string(buffer, size_t(got));
                send(client, reply.data(), reply.size(), 0);
            }
            close(client);
        });
    }
    // The thread polls and accepts on fd_, so it has to end before the descriptor is closed.
    ~HostEchoServer() {
        thread_.join();
        close(fd_);
    }
    uint16_t port() const {
        return port_;
    }

  private:
    int fd_;
    uint16_t port_;
    std::thread thread_;
};

TEST(WifiNetworkPathTest, DeviceReachesTheHostLoopbackThroughTheGateway) {
    WifiWorld world;
    connect_lab(world);
    HostEchoServer server;
    int socket = lwip_socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(socket, 0);
    sockaddr_in gateway = lwip_address(10, 0, 2, 2, server.port());
    ASSERT_EQ(lwip_connect(socket, reinterpret_cast<sockaddr*>(&gateway), sizeof(gateway)), 0);
    ASSERT_EQ(lwip_send(socket, "hello", 5, 0), 5);
    std::string reply;
    char buffer[64];
    ssize_t got;
    // Reads until the server closes its end, so a reply split over several segments is still put
    // together.
    while((got = lwip_recv(socket, buffer, sizeof(buffer), 0)) > 0)
        reply.append(buffer, size_t(got));
    EXPECT_EQ(reply, "echo: hello");
    lwip_close(socket);
}

TEST(WifiNetworkPathTest, HostReachesTheDeviceThroughTheForwardedPort) {
    WifiWorld world;
    connect_lab(world);
    // The lwip_ calls work on the device's IP stack, while the plain socket calls further down use
    // the host's. Port 80 is the device side of the forward that WifiWorld sets up.
    int listener = lwip_socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any = lwip_address(0, 0, 0, 0, 80);
    ASSERT_EQ(lwip_bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
    ASSERT_EQ(lwip_listen(listener, 1), 0);
    std::atomic<bool> served{false};
    // Accepting blocks, so the device side runs in a worker while the test's thread plays the
    // host.
    Worker device([&] {
        network_init_current_thread();
        int client = lwip_accept(listener, nullptr, nullptr);
        char buffer[64];
        ssize_t got = lwip_recv(client, buffer, sizeof(buffer), 0);
        if(got > 0) {
            std::string reply = "device: " + std::string(buffer, size_t(got));
            lwip_send(client, reply.data(), reply.size(), 0);
        }
        // Closing the connection is what ends the host's read loop below.
        lwip_close(client);
        served = true;
    });

    int host = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in forwarded{};
    forwarded.sin_family = AF_INET;
    forwarded.sin_port = htons(world.http_port());
    forwarded.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(host, reinterpret_cast<sockaddr*>(&forwarded), sizeof(forwarded)), 0);
    // Without this limit a device that never answers would hold the test in recv for good.
    timeval limit{10, 0};
    setsockopt(host, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    ASSERT_EQ(send(host, "GET", 3, 0), 3);
    std::string reply;
    char buffer[64];
    ssize_t got;
    while((got = recv(host, buffer, sizeof(buffer), 0)) > 0)
        reply.append(buffer, size_t(got));
    EXPECT_EQ(reply, "device: GET");
    close(host);
    // The worker has to be done with the listener before it is closed.
    EXPECT_TRUE(device.wait_finished());
    EXPECT_TRUE(served);
    lwip_close(listener);
}

// A DNS query for `name` (type A) from the device; the answer's flags low
// byte and its first address.
std::pair<int, std::string> resolve(const std::string& name) {
    // The query begins with the id bytes 0x12 0x34, which the check on the answer looks for again.
    std::vector<uint8_t> query = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    size_t start = 0;
    // Writes each label after its length. For "host.test" the dot is at 4, giving 4 "host"; then
    // start is 5 and the end is 9, giving 4 "test"; start becomes 10, past the size of 9, and the
    // loop ends.
    while(start <= name.size()) {
        size_t dot = name.find('.', start);
        if(dot == std::string::npos) dot = name.size();
        query.push_back(uint8_t(dot - start));
        query.insert(query.end(), name.begin() + long(start), name.begin() + long(dot));
        start = dot + 1;
    }
    query.insert(query.end(), {0, 0, 1, 0, 1});
    int socket = lwip_socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in server = lwip_address(10, 0, 2, 3, 53);
    // lwIP gets the limit here as an int of milliseconds, not as the timeval the host socket
    // takes.
    int timeout_ms = 5000;
    lwip_setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout_ms, sizeof(timeout_ms));
    lwip_sendto(socket, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof(server));
    uint8_t answer[512];
    ssize_t got = lwip_recv(socket, answer, sizeof(answer), 0);
    lwip_close(socket);
    // A timeout gives a negative length and ends here too, as does anything shorter than a DNS
    // header; -1 cannot be mistaken for a response code.
    if(got < 12 || answer[0] != 0x12 || answer[1] != 0x34) return {-1, ""};
    std::string address;
    // The low byte of the answer count must be 1, and the packet must hold the question plus 16
    // bytes: a two-byte name reference, type, class, lifetime, length and the four address bytes,
    // which are then the last ones.
    if(answer[7] == 1 && got >= ssize_t(query.size() + 16)) {
        const uint8_t* a = answer + got - 4;
        address =
            std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
    }
    // The low four bits are the response code: 0 for an answered name, 3 for a name that does not
    // exist.
    return {answer[3] & 0x0F, address};
}

TEST(WifiNetworkPathTest, NamesAreAnsweredFromTheNetworksTable) {
    WifiWorld world;
    connect_lab(world);
    EXPECT_EQ(resolve("host.test"), (std::pair<int, std::string>{0, "10.0.2.2"}));
    // Letter case makes no difference to the lookup.
    EXPECT_EQ(resolve("HOST.Test"), (std::pair<int, std::string>{0, "10.0.2.2"}));
    EXPECT_EQ(resolve("example.com"), (std::pair<int, std::string>{3, ""}));
}

TEST(WifiNetworkPathTest, LeaseIsRenewedBeforeItRunsOut) {
    LogCapture log;
    WifiWorld world;
    ASSERT_TRUE(world.wait_state(WifiStateDisconnected));
    // One second leases: renewal after half, expiry after the whole.
    LOCK_TCPIP_CORE();
    // Done before connecting, so that the first lease is already cut to one second, and under
    // lwIP's core lock, since the client belongs to the network stack.
    dhcp_client_cap_lease(world.wifi()->dhcp, 1);
    UNLOCK_TCPIP_CORE();
    const WifiCredentials lab = credentials(LabSsid, LabPassphrase, WifiSecurityModeWpa2);
    const WifiIpConfig dhcp = dhcp_config();
    ASSERT_EQ(wifi_connect(world.wifi(), &lab, &dhcp), WifiStatusOk);
    ASSERT_TRUE(wait_for([&] { return log.text().find("Renewing the lease") != std::string::npos; }, 5000));
    // Longer than a whole one-second lease: had the renewal not been granted, the expiry would be
    // in the log by now.
    rova_delay_ms(1500);
    EXPECT_EQ(log.text().find("Lease expired"), std::string::npos);
    WifiIpConfig config;
    // Reads the configuration from the network interface itself rather than from the announced
    // state.
    wifi_netif_read_config(world.wifi(), &config);
    EXPECT_EQ(config.mgmt, WifiIpManagementDynamic);
    EXPECT_EQ(config.ip4.address.addr, ipv4(10, 0, 2, 15).addr);
}

TEST(WifiNetworkPathTest, LinkErrorReleasesTheCallerAndResetsToUnknown) {
    LogCapture log;
    WorldOptions options;
    // Far longer than the test needs, so the caller is released by the link error and not by the
    // answer's timeout, which would return WifiStatusTimeout.
    options.response_timeout_ms = 10000;
    WifiWorld world(options);
    ASSERT_TRUE(world.wait_state(WifiStateDisconnected));
    EXPECT_EQ(world.control("wifi-connect silent"), "ok");
    std::atomic<int> status{-1};
    // The connect blocks for want of an answer, so it runs in a worker while this thread breaks
    // the link.
    Worker caller([&] {
        const WifiCredentials open = credentials(OpenSsid, "", WifiSecurityModeOpen);
        const WifiIpConfig dhcp = dhcp_config();
        status = wifi_connect(world.wifi(), &open, &dhcp);
    });
    // The fault may come only once the request is under way; otherwise there would be no waiting
    // caller to release.
    ASSERT_TRUE(world.wait_state(WifiStateConnecting));
    // The next record from the co-processor arrives corrupted.
    EXPECT_EQ(world.control("fault CorruptCrc"), "ok");
    // Makes the co-processor send a record, which is the one the fault corrupts.
    EXPECT_EQ(world.control("wifi-link idle"), "ok");
    ASSERT_TRUE(caller.wait_finished());
    EXPECT_EQ(status, WifiStatusError);
    ASSERT_TRUE(world.wait_state(WifiStateUnknown));
    EXPECT_NE(log.text().find("Deinitializing due to error"), std::string::npos);
    // Nothing reaches the radio now; refusals still answer at once.
    WifiScanResult results[2];
    uint8_t count = 0;
    EXPECT_EQ(wifi_scan(world.wifi(), results, &count, 2), WifiStatusScanNotPossible);
}

} // namespace

namespace {

// A forward whose host port is taken is told on the console, not only kept
// in the co-processor's list.
TEST(WifiNetworkPathTest, AForwardThatCannotBeBoundIsPrinted) {
    WifiWorld world;
    // Something else already listens on the port the network forwards.
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    // Beside the world's own hold on the port
    const int on = 1;
    ::setsockopt(taken, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(world.http_port());
    // Works although WifiWorld already holds the port, because both sockets allow address reuse
    // and neither is listening yet. It is the listen below that keeps the forward from binding.
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    // The capture spans the connect, in which the forward is set up. connect_lab still expects
    // success, so a forward that fails does not keep the device off the network.
    testing::internal::CaptureStderr();
    connect_lab(world);
    const std::string printed = testing::internal::GetCapturedStderr();
    ::close(taken);
    EXPECT_NE(printed.find("coprocessor: Wi-Fi port forward " + std::to_string(world.http_port()) + "->80: "),
              std::string::npos)
        << printed;
}

} // namespace
