// Requests a second of GET /api/version on the running firmware
// (build/ovrelta, started here) through each of its doors, over keep-alive
// connections from the host:
//   usb:   127.0.0.1:<port> -> the USB door's slirp -> CDC-NCM frames -> lwIP "EX";
//   wifi:  127.0.0.1:<port> -> the co-processor's slirp -> WifiData frames ->
//          intercom -> lwIP "WL";
// beside nginx serving the same small reply from a file on the host's
// loopback; then the same with a new connection for every request, a 16 KB
// upload and a 16 KB reply on a connection of their own, and a 4 MiB upload,
// each beside nginx taking or serving the same bytes. At the end each door's
// rate is printed as a ratio to nginx's, from the medians.
// (The device's own loopback path is measured by network_benchmark.)
#include "median_reporter.h"

#include "card_image/card_image.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string scratch;
pid_t device_pid = -1;
pid_t nginx_pid = -1;
uint16_t usb_port = 0, wifi_port = 0, nginx_port = 0;

uint16_t free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t n = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

int connect_to(uint16_t port, int reply_seconds = 5) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    timeval tv{reply_seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return fd;
}

// One request on a kept-alive connection; false when no whole reply came.
bool round_trip(int fd, const std::string& request) {
    if(send(fd, request.data(), request.size(), 0) != ssize_t(request.size())) return false;
    std::string data;
    char buf[4096];
    size_t head_end = std::string::npos, length = 0;
    for(;;) {
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if(n <= 0) return false;
        data.append(buf, size_t(n));
        if(head_end == std::string::npos) {
            head_end = data.find("\r\n\r\n");
            if(head_end == std::string::npos) continue;
            size_t at = data.find("ontent-Length: ");
            if(at == std::string::npos) at = data.find("ontent-length: ");
            if(at == std::string::npos) return false;
            length = std::strtoul(data.c_str() + at + 15, nullptr, 10);
        }
        if(data.size() >= head_end + 4 + length) return data.compare(9, 3, "200") == 0;
    }
}

bool answers(uint16_t port) {
    int fd = connect_to(port);
    if(fd < 0) return false;
    bool ok = round_trip(fd, "GET /api/version HTTP/1.1\r\nHost: x\r\n\r\n");
    close(fd);
    return ok;
}

bool wait_answers(uint16_t port, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while(std::chrono::steady_clock::now() < deadline) {
        if(answers(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

pid_t spawn(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if(pid == 0) {
        std::vector<char*> argv;
        for(const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

void stop(pid_t& pid) {
    if(pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

constexpr size_t LargeBytes = 16 * 1024;
constexpr size_t BulkBytes = size_t(4) << 20;

const std::string& large_body() {
    static const std::string body = [] {
        std::string bytes(LargeBytes, '\0');
        for(size_t i = 0; i < bytes.size(); i++)
            bytes[i] = char('a' + i % 26);
        return bytes;
    }();
    return body;
}

std::string upload_request(const std::string& body) {
    return "POST /api/storage/write?path=/ext/web_doors_benchmark.bin HTTP/1.1\r\nHost: x\r\n"
           "X-API-Sem-Ver: 27.5.0\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

pid_t start_device() {
    return spawn({OVRELTA_EXECUTABLE, "--headless", "--state", scratch + "/state", "--log", scratch + "/console.log",
                  "--usb-host", "--usb-http-port", std::to_string(usb_port), "--usb-telnet-port", "0",
                  "--wifi-http-port", std::to_string(wifi_port), "--wifi-telnet-port", "0"});
}

bool set_up() {
    char tmpl[] = "/tmp/web_doors_benchmark_XXXXXX";
    scratch = mkdtemp(tmpl);
    usb_port = free_port(), wifi_port = free_port(), nginx_port = free_port();
    device_pid = start_device();
    if(!wait_answers(usb_port, 20)) return false;
    // The lab network's credentials on the card, then a power cycle
    stop(device_pid);
    {
        card_image::MountedCard card(scratch + "/state/card.img", true);
        std::string error;
        const std::string settings =
            R"({"version": 1, "values": {"credentials": {"ssid": "Ovrelta Lab", "passphrase": "lab-passphrase",)"
            R"( "security": "wpa2"}, "ip_config": {"management": "dhcp", "type": "v4", "ipv4": {"address": "0.0.0.0",)"
            R"( "mask": "0.0.0.0", "gateway": "0.0.0.0"}, "ipv6": {"local": "x", "global": "x", "gateway": "x"}}}})";
        if(!card.ok() || !card_image::make_dirs("1:/apps_data/wifi", error) ||
           !card_image::write_file("1:/apps_data/wifi/settings.json", settings, error))
            return false;
    }
    device_pid = start_device();
    if(!wait_answers(usb_port, 20) || !wait_answers(wifi_port, 20)) return false;
    // The Wi-Fi door lets anyone in, as the USB door does: the uploads go
    // through both.
    {
        const int fd = connect_to(usb_port);
        const bool opened =
            fd >= 0 && round_trip(fd, "POST /api/access?mode=enabled HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
        if(fd >= 0) close(fd);
        if(!opened) return false;
    }

    fs::create_directories(scratch + "/www/api/storage");
    std::ofstream(scratch + "/www/api/version") << "{\"api_semver\":\"27.5.0\"}\n";
    // The 16 KB file both serve; nginx answers the uploads as the device's
    // route does once the body is in.
    std::ofstream(scratch + "/www/api/storage/read") << large_body();
    for(const uint16_t port : {usb_port, wifi_port}) {
        const int fd = connect_to(port);
        const bool written = fd >= 0 && round_trip(fd, upload_request(large_body()));
        if(fd >= 0) close(fd);
        if(!written) return false;
    }
    std::ofstream(scratch + "/nginx.conf")
        << "daemon off; master_process off; worker_processes 1; pid " << scratch << "/nginx.pid;\n"
        << "error_log " << scratch << "/nginx.log;\n"
        << "events { worker_connections 64; }\n"
        << "http { access_log off; default_type application/json; keepalive_requests 100000000;\n"
        << "  client_body_temp_path " << scratch << "; proxy_temp_path " << scratch << ";\n"
        << "  fastcgi_temp_path " << scratch << "; uwsgi_temp_path " << scratch << "; scgi_temp_path " << scratch
        << ";\n"
        << "  client_max_body_size 0; client_body_buffer_size 64k;\n"
        << "  server { listen 127.0.0.1:" << nginx_port << "; root " << scratch << "/www;\n"
        << "    location = /api/storage/write { return 200 '{}'; } } }\n";
    nginx_pid = spawn({"nginx", "-p", scratch, "-c", scratch + "/nginx.conf"});
    return wait_answers(nginx_port, 10);
}

// Context switches of every thread of `pid` so far, from /proc; 0 when the
// process is gone.
double context_switches(pid_t pid) {
    double total = 0;
    std::error_code error;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for(const auto& task : fs::directory_iterator(tasks, error)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while(std::getline(status, line)) {
            if(line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::strtod(line.c_str() + line.find(':') + 1, nullptr);
        }
    }
    return total;
}

// "requests/s" over wall time; "switches/req" counts the serving process's
// context switches (the device's threads, or nginx's single process).
void requests(benchmark::State& state, uint16_t* port, const char* name) {
    int fd = connect_to(*port);
    if(fd < 0) {
        state.SkipWithError("no connection");
        return;
    }
    const std::string request = "GET /api/version HTTP/1.1\r\nHost: x\r\nX-API-Sem-Ver: 27.5.0\r\n\r\n";
    const pid_t server = std::string(name) == "nginx" ? nginx_pid : device_pid;
    const double switches_before = context_switches(server);
    int64_t done = 0;
    std::vector<double> latencies;
    for(auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if(!round_trip(fd, request)) {
            state.SkipWithError("request failed");
            break;
        }
        latencies.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        done++;
    }
    const double switches = context_switches(server) - switches_before;
    close(fd);
    state.counters["requests/s"] = benchmark::Counter(double(done), benchmark::Counter::kIsRate);
    state.counters["switches/req"] = done ? switches / double(done) : 0;
    if(!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        state.counters["p50_us"] = latencies[latencies.size() / 2];
        state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
    }
}

// Requests a second with a connection of their own each: `kind` is "version"
// (GET /api/version), "upload" (a 16 KB body), "reply" (a 16 KB file) or
// "bulk" (a 4 MiB body). "ms/req" is the wall time of one, connection
// included.
void fresh_connections(benchmark::State& state, uint16_t* port, const char* kind) {
    const std::string what = kind;
    std::string request;
    size_t bytes = 0;
    if(what == "version") {
        request = "GET /api/version HTTP/1.1\r\nHost: x\r\nX-API-Sem-Ver: 27.5.0\r\n\r\n";
    } else if(what == "reply") {
        request = "GET /api/storage/read?path=/ext/web_doors_benchmark.bin HTTP/1.1\r\nHost: x\r\n"
                  "X-API-Sem-Ver: 27.5.0\r\n\r\n";
        bytes = LargeBytes;
    } else {
        request = upload_request(what == "bulk" ? std::string(BulkBytes, 'b') : large_body());
        bytes = what == "bulk" ? BulkBytes : LargeBytes;
    }
    int64_t done = 0;
    double seconds = 0;
    for(auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // A slow door may take its time over 4 MiB; the reply follows the body.
        const int fd = connect_to(*port, 120);
        const bool ok = fd >= 0 && round_trip(fd, request);
        if(fd >= 0) close(fd);
        if(!ok) {
            state.SkipWithError("request failed");
            break;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        done++;
    }
    state.counters["requests/s"] = benchmark::Counter(double(done), benchmark::Counter::kIsRate);
    if(done) state.counters["ms/req"] = 1000 * seconds / double(done);
    if(done && bytes) state.counters["MB/s"] = double(done) * double(bytes) / 1e6 / seconds;
}

BENCHMARK_CAPTURE(requests, usb_door, &usb_port, "usb")->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(requests, wifi_door, &wifi_port, "wifi")->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(requests, nginx_host_loopback, &nginx_port, "nginx")->UseRealTime()->MinTime(2.0);
#define FRESH(kind, seconds)                                                                                           \
    BENCHMARK_CAPTURE(fresh_connections, kind##_usb_door, &usb_port, #kind)->UseRealTime()->MinTime(seconds);          \
    BENCHMARK_CAPTURE(fresh_connections, kind##_wifi_door, &wifi_port, #kind)->UseRealTime()->MinTime(seconds);        \
    BENCHMARK_CAPTURE(fresh_connections, kind##_nginx_host_loopback, &nginx_port, #kind)                               \
        ->UseRealTime()                                                                                                \
        ->MinTime(seconds)
FRESH(version, 2.0);
FRESH(upload, 1.0);
FRESH(reply, 1.0);
FRESH(bulk, 2.0);
#undef FRESH

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bool ready = set_up();
    if(!ready) fprintf(stderr, "web_doors_benchmark: the device or nginx did not come up (%s)\n", scratch.c_str());
    // The ratios of the medians over the repetitions, not of the last runs.
    MedianReporter reporter("requests/s");
    if(ready) benchmark::RunSpecifiedBenchmarks(&reporter);
    stop(device_pid);
    stop(nginx_pid);
    if(ready) {
        for(const std::string run : {"requests/", "fresh_connections/version_", "fresh_connections/upload_",
                                     "fresh_connections/reply_", "fresh_connections/bulk_"}) {
            const double nginx = reporter.median(run + "nginx_host_loopback");
            if(nginx <= 0) continue;
            for(const char* door : {"usb", "wifi"})
                printf("%s%s door / nginx on the host's loopback: %.4f (medians)\n", run.c_str(), door,
                       reporter.median(run + door + "_door") / nginx);
        }
    }
    fs::remove_all(scratch);
    benchmark::Shutdown();
    return ready ? 0 : 1;
}
