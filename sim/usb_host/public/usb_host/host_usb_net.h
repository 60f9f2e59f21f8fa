// Host-facing half of the USB cable for the network adapter: a local
// datagram socket on which a program playing the USB host sends and
// receives the adapter's packets (Ethernet frames, bus events, setup
// packets; see tusb_port.h). The board binds the path; the host side sends
// from a socket of its own, and replies go to the last sender.
#pragma once

#include <string>

namespace board {

// Binds `path` (an old socket file there is replaced) and starts moving
// packets between it and the USB controller port. False, with `error`
// set, when the socket cannot be made. Once, at boot.
bool usb_net_start(const std::string& path, std::string& error);

} // namespace board
