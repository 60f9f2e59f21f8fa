// HTTP requests a second to a trivial route of the web framework on the
// device, over keep-alive connections, by two paths:
//   full path: a host client on 127.0.0.1:<forwarded port> -> the simulated
//              co-processor's slirp network -> WifiData frames -> intercom ->
//              lwIP on the netif "WL" -> the framework;
//   loopback:  a device thread on lwIP's loopback interface (127.0.0.1:80)
//              -> the framework.
// Each reports "requests/s"; at the end the full path's rate over the
// loopback rate is printed.
#include "rova/rova.h"

#include "coprocessor/coprocessor.h"
#include "coprocessor/coprocessor_wifi.h"
#include "device_info/device_info.h"
#include "device_name/device_name.h"
#include "peripherals/host_serial.h"
#include "intercom/intercom.h"
#include "mongoose.h"
#include "network/network.h"
#include "network/testing/network_test_support.h"
#include "power/testing/power_stand_in.h"
#include "rova_hal/rova_hal_bus.h"
#include "rova_hal/rova_hal_clock.h"
#include "rova_hal/rova_hal_dma.h"
#include "rova_hal/rova_hal_resources.h"
#include "rova_hal/rova_hal_serial_control.h"
#include "storage_api/storage_api.h"
#include "wifi/wifi.h"

#include "card_image/testing/slot_card.h"
#include "median_reporter.h"

#include <benchmark/benchmark.h>
#include <lwip/sockets.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

constexpr uint16_t DevicePort = 80;
constexpr const char* Route = "/bench";
constexpr const char* Body = "ok";
constexpr uint32_t Generous = 20000;
constexpr int ReceiveTimeoutSeconds = 5;

uint16_t forwarded_port = 0;
Wifi* wifi = nullptr;
std::string card_root;

// ---- The device side ------------------------------------------------------

void route(struct mg_connection* c, int ev, void* ev_data) {
    if(ev != MG_EV_HTTP_MSG) return;
    auto* hm = static_cast<struct mg_http_message*>(ev_data);
    if(mg_match(hm->uri, mg_str(Route), nullptr))
        mg_http_reply(c, 200, "Content-Type: text/plain\r\n", "%s", Body);
    else
        mg_http_reply(c, 404, "", "none\n");
}

std::atomic<bool> server_listening{false};

// Owns and polls the one manager; runs until the process leaves.
int32_t http_server(void*) {
    network_init_current_thread();
    static struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    const std::string url = "http://0.0.0.0:" + std::to_string(DevicePort);
    if(!mg_http_listen(&mgr, url.c_str(), route, nullptr)) rova_crash("The bench server could not listen");
    server_listening = true;
    for(;;)
        mg_mgr_poll(&mgr, 50);
    return 0;
}

// ---- A keep-alive HTTP client over either socket API ----------------------

// The calls of one socket API: the host's, or lwIP's on the device.
struct SocketApi {
    int (*socket)(int, int, int);
    int (*connect)(int, const struct sockaddr*, socklen_t);
    int (*setsockopt)(int, int, int, const void*, socklen_t);
    ssize_t (*send)(int, const void*, size_t, int);
    ssize_t (*recv)(int, void*, size_t, int);
    int (*close)(int);
};

const SocketApi HostSockets = {::socket, ::connect, ::setsockopt, ::send, ::recv, ::close};
const SocketApi LwipSockets = {lwip_socket, lwip_connect, lwip_setsockopt, lwip_send, lwip_recv, lwip_close};

class HttpClient {
  public:
    HttpClient(const SocketApi& api, uint32_t address, uint16_t port) : api_(api) {
        fd_ = api_.socket(AF_INET, SOCK_STREAM, 0);
        if(fd_ < 0) return;
        const int one = 1;
        api_.setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        const timeval timeout{ReceiveTimeoutSeconds, 0};
        api_.setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(address);
        if(api_.connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
            api_.close(fd_);
            fd_ = -1;
        }
    }
    ~HttpClient() {
        if(fd_ >= 0) api_.close(fd_);
    }
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    bool connected() const {
        return fd_ >= 0;
    }

    // One request on the open connection; true when the route answered 200
    // with its body.
    bool get() {
        static const std::string request =
            std::string("GET ") + Route + " HTTP/1.1\r\nHost: ovrelta\r\nConnection: keep-alive\r\n\r\n";
        for(size_t sent = 0; sent < request.size();) {
            const ssize_t n = api_.send(fd_, request.data() + sent, request.size() - sent, 0);
            if(n <= 0) return false;
            sent += size_t(n);
        }
        // Head first, then as much body as it announces.
        size_t head_end;
        while((head_end = pending_.find("\r\n\r\n")) == std::string::npos)
            if(!receive_more()) return false;
        const std::string_view head(pending_.data(), head_end);
        const size_t length = content_length(head);
        const bool ok = head.starts_with("HTTP/1.1 200") && length != std::string::npos;
        const size_t total = head_end + 4 + (length == std::string::npos ? 0 : length);
        while(pending_.size() < total)
            if(!receive_more()) return false;
        const bool body_ok = ok && std::string_view(pending_).substr(head_end + 4, length) == Body;
        pending_.erase(0, total);
        return body_ok;
    }

  private:
    bool receive_more() {
        char buffer[512];
        const ssize_t n = api_.recv(fd_, buffer, sizeof(buffer), 0);
        if(n <= 0) return false;
        pending_.append(buffer, size_t(n));
        return true;
    }

    // npos when the head carries no usable Content-Length.
    static size_t content_length(std::string_view head) {
        constexpr std::string_view Name = "\r\ncontent-length:";
        std::string lower(head);
        for(char& ch : lower)
            ch = char(tolower(static_cast<unsigned char>(ch)));
        const size_t at = lower.find(Name);
        if(at == std::string::npos) return std::string::npos;
        char* end = nullptr;
        const unsigned long value = strtoul(lower.c_str() + at + Name.size(), &end, 10);
        return end == lower.c_str() + at + Name.size() ? std::string::npos : size_t(value);
    }

    const SocketApi& api_;
    int fd_ = -1;
    std::string pending_;
};

// Context switches of the whole process (every firmware and co-processor
// thread) so far.
double context_switches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_nvcsw) + double(usage.ru_nivcsw);
}

// Requests on one keep-alive connection; "requests/s" is wall-clock,
// "switches/req" the process's context switches per request.
void run_requests(benchmark::State& state, const SocketApi& api, uint16_t port) {
    HttpClient client(api, INADDR_LOOPBACK, port);
    if(!client.connected()) {
        state.SkipWithError("could not connect");
        return;
    }
    const double switches_before = context_switches();
    const auto begin = std::chrono::steady_clock::now();
    for(auto _ : state) {
        if(!client.get()) {
            state.SkipWithError("request failed");
            break;
        }
    }
    if(state.error_occurred()) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const double switches = context_switches() - switches_before;
    state.counters["requests/s"] = seconds > 0 ? double(state.iterations()) / seconds : 0;
    state.counters["switches/req"] = state.iterations() ? switches / double(state.iterations()) : 0;
}

void BM_HttpFullPath(benchmark::State& state) {
    run_requests(state, HostSockets, forwarded_port);
}
BENCHMARK(BM_HttpFullPath)->UseRealTime()->Unit(benchmark::kMicrosecond);

// From the benchmark's own firmware thread, which has its netconn semaphore.
void BM_HttpLoopback(benchmark::State& state) {
    run_requests(state, LwipSockets, DevicePort);
}
BENCHMARK(BM_HttpLoopback)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ---- Set-up -----------------------------------------------------------------

// A loopback TCP port that was free a moment ago, for the forward.
uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t size = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool wait_wifi_state(WifiState wanted, uint32_t limit_ms) {
    const uint32_t start = rova_get_tick();
    for(;;) {
        WifiInfo info;
        wifi_get_info(wifi, &info);
        if(info.state == wanted) return true;
        if(rova_get_tick() - start > limit_ms) return false;
        rova_delay_tick(10);
    }
}

// The board for the serial ports, a stand-in power record (its event pubsub
// is all the storage and Wi-Fi services use), a card for the Wi-Fi
// settings, lwIP, the co-processor with a slirp forward of a free host port
// to the device's port 80, intercom and the Wi-Fi service joined to the
// station's network; then the route's server thread.
void setup() {
    rova_hal_bus_init_early();
    rova_hal_dma_init_early();
    rova_hal_resources_init_early();
    rova_hal_clock_init();
    host_serial_console_open("/dev/null");
    rova_hal_serial_control_init();

    power_test::power_stand_in();

    // A card directory of this run's own, removed when it ends.
    card_root =
        (std::filesystem::temp_directory_path() / ("ovrelta-network-bench-" + std::to_string(getpid()))).string();
    std::error_code ignored;
    std::filesystem::remove_all(card_root, ignored);
    std::filesystem::create_directories(card_root);
    std::string card_error;
    if(!card_image::slot_new_card(card_root + "/card.img", 0x80000, 0x100000, card_error)) rova_crash("no card");
    RovaThread* storage_thread = rova_thread_alloc_ex("StorageSrv", 8192, storage_srv, nullptr);
    rova_thread_set_appid(storage_thread, "storage");
    rova_thread_start(storage_thread);
    rova_record_open(RECORD_STORAGE);

    network_test_start();
    static int network_record = 0;
    if(!rova_record_exists("network")) rova_record_create("network", &network_record);

    forwarded_port = free_port();
    CoprocessorWifiConfig station;
    station.slirp.forwards = {{forwarded_port, DevicePort}};
    CoprocessorWifi::instance().set_config(station);
    Coprocessor::install();
    rova_thread_start(rova_thread_alloc_service("IntercomSrv", 2048, intercom_srv, nullptr));
    // The Wi-Fi service takes its DHCP host name from the device's name.
    device_info_on_system_start();
    RovaThread* name_thread = rova_thread_alloc_ex("DeviceNameSrv", 8192, device_name_srv, nullptr);
    rova_thread_set_appid(name_thread, "device_name");
    rova_thread_start(name_thread);
    RovaThread* wifi_thread = rova_thread_alloc_service("WifiSrv", 4096, wifi_srv, nullptr);
    rova_thread_set_appid(wifi_thread, "wifi");
    rova_thread_start(wifi_thread);
    wifi = static_cast<Wifi*>(rova_record_open(RECORD_WIFI));
    if(!wait_wifi_state(WifiStateDisconnected, Generous)) rova_crash("The Wi-Fi service did not start");

    WifiCredentials lab{};
    snprintf(lab.ssid, sizeof(lab.ssid), "%s", station.networks[0].ssid.c_str());
    snprintf(lab.passphrase, sizeof(lab.passphrase), "%s", station.networks[0].passphrase.c_str());
    lab.security_mode = WifiSecurityModeWpa2;
    WifiIpConfig dhcp{};
    dhcp.mgmt = WifiIpManagementDynamic;
    dhcp.type = WifiIpTypeV4;
    if(wifi_connect(wifi, &lab, &dhcp) != WifiStatusOk) rova_crash("The Wi-Fi service did not join");
    if(!wait_wifi_state(WifiStateConnected, Generous)) rova_crash("The Wi-Fi service did not connect");

    rova_thread_start(rova_thread_alloc_ex("HttpBenchSrv", 8192, http_server, nullptr));
    const uint32_t start = rova_get_tick();
    while(!server_listening) {
        if(rova_get_tick() - start > Generous) rova_crash("The bench server did not start");
        rova_delay_tick(1);
    }
}

} // namespace

// As firmware_benchmark_main, with the ratio of the two paths printed after
// the runs.
int main(int argc, char** argv) {
    static int bench_argc;
    static char** bench_argv;
    bench_argc = argc;
    bench_argv = argv;
    rova_init();
    RovaThread* runner = rova_thread_alloc_ex(
        "Bench", 65536,
        [](void*) -> int32_t {
            setup();
            benchmark::Initialize(&bench_argc, bench_argv);
            // The ratio of the medians over the repetitions, not of the
            // last run of each.
            MedianReporter reporter("requests/s");
            benchmark::RunSpecifiedBenchmarks(&reporter);
            benchmark::Shutdown();
            const double full_path = reporter.median("BM_HttpFullPath");
            const double loopback = reporter.median("BM_HttpLoopback");
            if(full_path > 0 && loopback > 0)
                printf("full path / loopback: %.3f (%.0f / %.0f requests/s, medians)\n", full_path / loopback,
                       full_path, loopback);
            fflush(stdout);
            std::error_code ignored;
            std::filesystem::remove_all(card_root, ignored);
            // Other threads still run: leave without static destructors.
            _exit(0);
        },
        nullptr);
    rova_thread_start(runner);
    rova_run();
    return 1;
}
