// Host-facing half of the USB cable: the datagram socket and its mover
// thread. Each packet from the host is handed to the controller port and the
// USB interrupt raised, as the controller would on a received transfer.
#include "usb_host/host_usb_net.h"

#include "peripherals/host_interrupt.h"
#include "tinyusb/tusb_port.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace board {
namespace {

struct UsbCable {
    int fd = -1;
    std::mutex peer_lock;
    sockaddr_un peer{};
    socklen_t peer_size = 0;
    std::thread mover;
};

UsbCable cable;

bool send_to_host(std::span<const uint8_t> packet, void*) {
    std::lock_guard guard(cable.peer_lock);
    if(cable.fd < 0 || cable.peer_size == 0) return false;
    ssize_t sent = sendto(cable.fd, packet.data(), packet.size(), MSG_DONTWAIT,
                          reinterpret_cast<const sockaddr*>(&cable.peer), cable.peer_size);
    return sent == ssize_t(packet.size());
}

void move_packets(int fd) {
    std::array<uint8_t, 2048> buffer;
    for(;;) {
        sockaddr_un from{};
        socklen_t from_size = sizeof(from);
        ssize_t size = recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_size);
        if(size < 0 && errno == EINTR) continue;
        if(size <= 0) return; // the socket is gone
        // Only a host that names itself can be answered.
        if(from_size > sizeof(sa_family_t)) {
            std::lock_guard guard(cable.peer_lock);
            cable.peer = from;
            cable.peer_size = from_size;
        }
        tusb_port_deliver({buffer.data(), size_t(size)});
        host_interrupt_raise(RovaHalInterruptIdUSBHS);
    }
}

} // namespace

bool usb_net_start(const std::string& path, std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if(path.empty() || path.size() >= sizeof(address.sun_path)) {
        error = "the USB network socket path is empty or too long";
        return false;
    }
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if(fd < 0) {
        error = std::string("socket: ") + strerror(errno);
        return false;
    }
    unlink(path.c_str());
    if(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        error = "cannot bind " + path + ": " + strerror(errno);
        close(fd);
        return false;
    }
    cable.fd = fd;
    tusb_port_set_transmit(send_to_host, nullptr);
    cable.mover = std::thread(move_packets, fd);
    return true;
}

} // namespace board
