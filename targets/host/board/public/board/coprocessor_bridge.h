// USART1's peer side joined to build/coprocessor over its Unix socket, in
// place of the co-processor in this process.
#pragma once

#include <string>

namespace board {

// Call before the firmware opens USART1; it connects then (waiting a short
// while for the co-processor to listen). Without a co-processor, or once its
// connection ends, the line reads as nobody there (CTS high).
void coprocessor_bridge_install(const std::string& socket_path);

} // namespace board
