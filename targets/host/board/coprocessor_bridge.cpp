// Moves USART1's bytes and modem lines between the board's serial port and
// the co-processor's socket (the messages of coprocessor_link.h). Two host
// threads: one pumps the MCU's bytes out, one takes the co-processor's
// messages in.
#include "board/coprocessor_bridge.h"

#include "coprocessor/coprocessor_link.h"
#include "peripherals/host_gpio.h"
#include "peripherals/host_serial.h"
#include "rova_hal/rova_hal_resources.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace board {
namespace {

constexpr uint8_t Usart1 = 0;
// Room for the co-processor process to start listening after ours.
constexpr auto ConnectWindow = std::chrono::milliseconds(1500);
constexpr auto ConnectRetry = std::chrono::milliseconds(10);
constexpr uint32_t PumpPollMs = 50;
constexpr uint32_t DeliverSliceMs = 100;

struct Bridge {
    std::string path;
    std::mutex send_mutex;
    int fd = -1;             // under send_mutex
    bool reset_held = false; // under send_mutex
    std::atomic<bool> open{false};
};

// Never destroyed: its threads outlive main.
Bridge& bridge = *new Bridge;

void on_reset_line(HostGpioLine line, void*) {
    bool held = line == HostGpioLine::Low;
    std::lock_guard lock(bridge.send_mutex);
    if(held == bridge.reset_held) return;
    bridge.reset_held = held;
    if(bridge.fd >= 0) coprocessor_link_send_line(bridge.fd, CoprocessorLinkTypeReset, held);
}

void pump_to_coprocessor() {
    uint8_t buffer[CoprocessorLinkDataMax];
    while(bridge.open) {
        size_t got = host_serial_peer_read(Usart1, buffer, sizeof(buffer), PumpPollMs);
        if(got == 0) continue;
        std::lock_guard lock(bridge.send_mutex);
        if(!coprocessor_link_send_data(bridge.fd, buffer, got)) return;
    }
}

// Hands bytes to the MCU as fast as it takes them, for as long as the
// connection lasts.
void deliver(const uint8_t* data, size_t size) {
    while(size > 0 && bridge.open) {
        size_t sent = host_serial_peer_write(Usart1, data, size, DeliverSliceMs);
        data += sent;
        size -= sent;
    }
}

void run() {
    int fd = -1;
    auto give_up = std::chrono::steady_clock::now() + ConnectWindow;
    while((fd = coprocessor_link_connect(bridge.path)) < 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(ConnectRetry);
    if(fd < 0) {
        fprintf(stderr, "ovrelta: no co-processor listens at \"%s\"\n", bridge.path.c_str());
        return;
    }
    {
        std::lock_guard lock(bridge.send_mutex);
        bridge.fd = fd;
        bridge.open = true;
        coprocessor_link_send_line(fd, CoprocessorLinkTypeReset, bridge.reset_held);
    }
    std::thread pump(pump_to_coprocessor);

    CoprocessorLinkDecoder decoder;
    bool ok = true;
    auto on_line = [&](CoprocessorLinkType type, bool level) {
        if(type == CoprocessorLinkTypeCts)
            host_serial_peer_set_cts(Usart1, level);
        else
            ok = false; // only the MCU drives its reset line
    };
    uint8_t buffer[CoprocessorLinkDataMax];
    while(ok) {
        ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
        if(got < 0 && errno == EINTR) continue;
        if(got <= 0) break;
        ok = decoder.feed(buffer, size_t(got), deliver, on_line);
    }
    // A co-processor gone is one without power: nobody holds CTS low.
    host_serial_peer_set_cts(Usart1, false);
    fprintf(stderr,
            ok ? "ovrelta: the co-processor closed its link\n" : "ovrelta: the co-processor broke the link protocol\n");
    bridge.open = false;
    shutdown(fd, SHUT_RDWR);
    pump.join();
    std::lock_guard lock(bridge.send_mutex);
    close(fd);
    bridge.fd = -1;
}

void on_port_opened(uint8_t port, void*) {
    host_serial_peer_connect(port);
    host_gpio_watch(&gpio_917_rst, on_reset_line, nullptr);
    // Lives as long as the process, as the board's wiring does.
    std::thread(run).detach();
}

} // namespace

void coprocessor_bridge_install(const std::string& socket_path) {
    bridge.path = socket_path;
    host_serial_peer_set_cts(Usart1, false);
    host_serial_set_peer_starter(Usart1, on_port_opened, nullptr);
}

} // namespace board
