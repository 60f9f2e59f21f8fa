// Host-facing half of the USB OTG high-speed controller and its power.
#include "peripherals/host_usb.h"

#include <array>
#include <atomic>

namespace {

std::array<std::atomic<bool>, HostUsbWaitCount> stuck{};
std::atomic<bool> soft_disconnected{false};

} // namespace

bool host_usb_wait_done(HostUsbWait wait) {
    return !stuck[uint8_t(wait)];
}

void host_usb_set_soft_disconnect(bool disconnected) {
    soft_disconnected = disconnected;
}

void host_usb_set_stuck(HostUsbWait wait, bool is_stuck) {
    stuck[uint8_t(wait)] = is_stuck;
}

bool host_usb_soft_disconnected() {
    return soft_disconnected;
}
