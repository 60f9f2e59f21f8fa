// Host-facing half of the USB door: the simulated computer. Packets from
// the controller port (Ethernet frames, control replies) come to it on the
// firmware's USB thread and are only queued or handed to slirp there; its
// own thread enumerates the adapter and slirp's thread sends frames back.
#include "host_usb_door.h"

#include "coprocessor_slirp.h"
#include "host_chips.h"
#include "host_interrupt.h"
#include "tusb_port.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace board {
namespace {

// The adapter's default address: forwards go there.
constexpr std::array<uint8_t, 4> DeviceAddress = {10, 0, 4, 20};
constexpr auto ReplyWait = std::chrono::milliseconds(1000);
constexpr auto RetryWait = std::chrono::milliseconds(200);

struct UsbComputer {
    std::unique_ptr<CoprocessorSlirp> slirp;
    std::mutex lock;
    std::condition_variable replied;
    std::optional<std::vector<uint8_t>> reply;
    std::thread enumerator;
};

UsbComputer computer;

void deliver(TusbPortPacket kind, std::span<const uint8_t> payload = {}) {
    std::vector<uint8_t> packet{uint8_t(kind)};
    packet.insert(packet.end(), payload.begin(), payload.end());
    tusb_port_deliver(packet);
    host_interrupt_raise(RovaHalInterruptIdUSBHS);
}

bool from_device(std::span<const uint8_t> packet, void*) {
    if(packet.empty()) return false;
    auto kind = TusbPortPacket(packet[0]);
    if(kind == TusbPortPacket::Frame) {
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
    const uint8_t setup[8] = {type, request, uint8_t(value), uint8_t(value >> 8), 0, 0, uint8_t(length),
                              uint8_t(length >> 8)};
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

} // namespace

bool usb_door_start(const UsbDoorOptions& options, std::string& error) {
    CoprocessorSlirpConfig config;
    config.network = {10, 0, 4, 0};
    config.gateway = {10, 0, 4, 1}; // the computer's own address on the cable
    config.nameserver = {10, 0, 4, 3};
    config.first_lease = DeviceAddress;
    config.dhcp = false; // the adapter serves DHCP itself; the computer keeps a fixed address
    config.names.clear();
    config.forwards.clear();
    if(options.http_port != 0) config.forwards.push_back({options.http_port, 80});
    if(options.telnet_port != 0) config.forwards.push_back({options.telnet_port, 23});
    computer.slirp = std::make_unique<CoprocessorSlirp>(config, [](std::span<const uint8_t> frame) {
        deliver(TusbPortPacket::Frame, frame);
    });
    auto errors = computer.slirp->errors();
    if(!errors.empty()) {
        error = "USB door forward " + errors.front();
        return false;
    }
    tusb_port_set_transmit(from_device, nullptr);
    // The computer's port powers the cable.
    host_chips_bq25798().set_usb(true, 5000, 0);
    computer.enumerator = std::thread(enumerate);
    computer.enumerator.detach();
    return true;
}

} // namespace board
