// The USB door: a simulated computer on the USB network adapter's cable.
// It powers the cable (VBUS on the charger model), enumerates the adapter
// as a computer would, and puts a libslirp network (the one the Wi-Fi
// station uses) on the adapter's Ethernet frames, which forwards host
// loopback ports to the device's address on the cable.
#pragma once

#include <cstdint>
#include <string>

namespace board {

struct UsbDoorOptions {
    uint16_t http_port = 8081;   // to the device's port 80; 0 for none
    uint16_t telnet_port = 2324; // to the device's port 23; 0 for none
};

// Starts the computer's thread: it plugs in once the adapter answers. False,
// with `error` set, when a forwarded port cannot be bound. Once, at boot.
bool usb_door_start(const UsbDoorOptions& options, std::string& error);

} // namespace board
