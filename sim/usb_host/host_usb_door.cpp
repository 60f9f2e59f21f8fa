// Host-facing half of the USB door: the simulated computer. Packets from
// the controller port (Ethernet frames, control replies) come to it on the
// firmware thread that sends them and are only queued or handed to slirp
// there, which answers them on the same thread; its own thread enumerates
// the adapter and slirp's thread sends what its sockets bring.
//
// The forwarded ports listen only once the device answers on the cable: a
// connection that slirp took while the adapter was still down would send
// its SYN into nothing and could hang for minutes. Until then the ports
// are held bound but not listening, so a client is refused at once and no
// other process takes them.
#include "usb_host/host_usb_door.h"

#include "coprocessor/coprocessor_slirp.h"
#include "chips/host_chips.h"
#include "peripherals/host_interrupt.h"
#include "tinyusb/tusb_port.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace board {
namespace {

// The adapter's default address: forwards go there.
constexpr std::array<uint8_t, 4> DeviceAddress = {10, 0, 4, 20};
constexpr std::array<uint8_t, 4> ComputerAddress = {10, 0, 4, 1};
// slirp's own address on its network, so that the device's answers reach it.
constexpr std::array<uint8_t, 6> ComputerMac = {0x52, 0x55, 10, 0, 4, 1};
constexpr uint16_t EtherTypeArp = 0x0806;
constexpr size_t ArpFrameSize = 42;
constexpr auto ReplyWait = std::chrono::milliseconds(1000);
constexpr auto RetryWait = std::chrono::milliseconds(200);

struct UsbComputer {
    std::unique_ptr<CoprocessorSlirp> slirp;
    std::mutex lock;
    std::condition_variable replied;
    std::optional<std::vector<uint8_t>> reply;
    bool device_answers = false; // an ARP frame from the device's address came
    std::vector<CoprocessorSlirpForward> forwards;
    std::vector<int> held_ports; // bound, not listening, until the forwards open
    std::thread enumerator;
};

UsbComputer computer;

void deliver(TusbPortPacket kind, std::span<const uint8_t> payload = {}) {
    std::vector<uint8_t> packet{uint8_t(kind)};
    packet.insert(packet.end(), payload.begin(), payload.end());
    tusb_port_deliver(packet);
    host_interrupt_raise(RovaHalInterruptIdUSBHS);
}

// An ARP request or reply whose sender is the device: its stack is up on
// the cable.
bool is_arp_from_device(std::span<const uint8_t> frame) {
    if(frame.size() < ArpFrameSize) return false;
    if(uint16_t(frame[12] << 8 | frame[13]) != EtherTypeArp) return false;
    return std::equal(DeviceAddress.begin(), DeviceAddress.end(), frame.begin() + 28);
}

// Who has the device's address: asked as slirp would ask it.
std::array<uint8_t, ArpFrameSize> arp_request() {
    std::array<uint8_t, ArpFrameSize> frame{};
    std::fill_n(frame.begin(), 6, 0xFF);
    std::copy(ComputerMac.begin(), ComputerMac.end(), frame.begin() + 6);
    constexpr std::array<uint8_t, 10> header = {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01};
    std::copy(header.begin(), header.end(), frame.begin() + 12);
    std::copy(ComputerMac.begin(), ComputerMac.end(), frame.begin() + 22);
    std::copy(ComputerAddress.begin(), ComputerAddress.end(), frame.begin() + 28);
    std::copy(DeviceAddress.begin(), DeviceAddress.end(), frame.begin() + 38);
    return frame;
}

bool from_device(std::span<const uint8_t> packet, void*) {
    if(packet.empty()) return false;
    auto kind = TusbPortPacket(packet[0]);
    if(kind == TusbPortPacket::Frame) {
        if(is_arp_from_device(packet.subspan(1))) {
            std::lock_guard guard(computer.lock);
            if(!computer.device_answers) {
                computer.device_answers = true;
                computer.replied.notify_all();
            }
        }
        if(computer.slirp) computer.slirp->input(packet.subspan(1));
    } else if(kind == TusbPortPacket::Reply) {
        std::lock_guard guard(computer.lock);
        computer.reply.emplace(packet.begin() + 1, packet.end());
        computer.replied.notify_all();
    }
    return true;
}

// One control transfer; true when the adapter answered it without a stall.
bool control(uint8_t type, uint8_t request, uint16_t value, uint16_t length) {
    {
        std::lock_guard guard(computer.lock);
        computer.reply.reset();
    }
    const uint8_t setup[8] = {type, request, uint8_t(value),  uint8_t(value >> 8),
                              0,    0,       uint8_t(length), uint8_t(length >> 8)};
    deliver(TusbPortPacket::Setup, setup);
    std::unique_lock guard(computer.lock);
    if(!computer.replied.wait_for(guard, ReplyWait, [] { return computer.reply.has_value(); })) return false;
    return !computer.reply->empty() && (*computer.reply)[0] == TusbPortReplyOk;
}

// Plugs in as a computer enumerates an adapter, until the adapter's stack
// is up and configures.
void enumerate() {
    for(;;) {
        deliver(TusbPortPacket::Attach);
        if(control(0x80, 6, 0x0100, 18) && control(0x00, 9, 1, 0)) return;
        std::this_thread::sleep_for(RetryWait);
    }
}

// Asks for the device's address until it answers: from then on a SYN that
// slirp sends reaches a stack that either takes it or resets it.
void wait_for_device() {
    const auto request = arp_request();
    std::unique_lock guard(computer.lock);
    while(!computer.device_answers) {
        guard.unlock();
        deliver(TusbPortPacket::Frame, request);
        guard.lock();
        computer.replied.wait_for(guard, RetryWait, [] { return computer.device_answers; });
    }
}

void open_forwards() {
    for(const auto& forward : computer.forwards) {
        std::string error;
        if(!computer.slirp->add_forward(forward, error))
            fprintf(stderr, "ovrelta: USB door forward %s\n", error.c_str());
    }
    for(int fd : computer.held_ports)
        close(fd);
    computer.held_ports.clear();
}

void run_computer() {
    enumerate();
    wait_for_device();
    open_forwards();
}

// Binds the port as slirp will (address reuse, so that its listener can
// bind beside this one) without listening on it.
int hold_port(uint16_t port, std::string& error) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if(fd < 0) {
        error = strerror(errno);
        return -1;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        error = strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool usb_door_start(const UsbDoorOptions& options, std::string& error) {
    CoprocessorSlirpConfig config;
    config.network = {10, 0, 4, 0};
    config.gateway = {10, 0, 4, 1}; // the computer's own address on the cable
    config.nameserver = {10, 0, 4, 3};
    config.first_lease = DeviceAddress;
    config.dhcp = false; // the adapter serves DHCP itself; the computer keeps a fixed address
    config.names.clear();
    config.forwards.clear(); // opened once the device answers
    // deliver() only queues for the interrupt: slirp's answer to a frame
    // (an acknowledgement, the segments a window let out) reaches the
    // device from the thread that sent the frame, without a hand-off to
    // slirp's thread and back.
    config.answer_on_input = true;
    config.thread_name = "UsbSlirp";
    if(options.http_port != 0) computer.forwards.push_back({options.http_port, 80});
    if(options.telnet_port != 0) computer.forwards.push_back({options.telnet_port, 23});
    for(const auto& forward : computer.forwards) {
        std::string reason;
        const int fd = hold_port(forward.host_port, reason);
        if(fd < 0) {
            const char* option = forward.guest_port == 80 ? "--usb-http-port" : "--usb-telnet-port";
            error = "USB door forward " + std::to_string(forward.host_port) + "->" +
                    std::to_string(forward.guest_port) + ": " + reason + " (" + option +
                    " PORT moves it, 0 forwards none)";
            for(int held : computer.held_ports)
                close(held);
            computer.held_ports.clear();
            return false;
        }
        computer.held_ports.push_back(fd);
    }
    computer.slirp = std::make_unique<CoprocessorSlirp>(
        config, [](std::span<const uint8_t> frame) { deliver(TusbPortPacket::Frame, frame); });
    tusb_port_set_transmit(from_device, nullptr);
    // The computer's port powers the cable.
    host_chips_bq25798().set_usb(true, 5000, 0);
    computer.enumerator = std::thread(run_computer);
    computer.enumerator.detach();
    return true;
}

} // namespace board
