// Host-facing half of the USB OTG high-speed controller, its PHY and its
// power supply. The chip's register steps (kernel clock source, PHY
// reference clock, VDDUSB, the EPOD boosters, the core soft reset, VBUS
// sensing) have no meaning on the host: there is no PHY and no core to
// reset. What is kept is what the set-up waits for and what it leaves
// behind, so that the board (and tests) can make one of the waits never end.
#pragma once

#include <cstdint>

enum class HostUsbWait : uint8_t {
    EpodBoosterReady,
    UsbEpodBoosterReady,
    AhbIdleBeforeReset,
    CoreResetDone,
    AhbIdleAfterReset,
};
constexpr uint8_t HostUsbWaitCount = 5;

// Firmware-facing half: the status bit the set-up polls for. Any thread.
bool host_usb_wait_done(HostUsbWait wait);
// Firmware-facing half: the controller's soft disconnect, which keeps the
// host from seeing a device until the device stack connects.
void host_usb_set_soft_disconnect(bool disconnected);

// Board side, any host thread: a wait whose bit never comes.
void host_usb_set_stuck(HostUsbWait wait, bool stuck);
bool host_usb_soft_disconnected();
