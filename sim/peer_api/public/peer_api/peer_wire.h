// The board's wires to the radio co-processor, seen from the co-processor's
// end: the other side of USART1 (the intercom) and USART2 (its debug line
// and ROM bootloader), its reset and boot-strap inputs that the MCU drives,
// and where its own files live. The board's serial and GPIO models stand
// behind it; a co-processor model that runs in the firmware's process uses
// this and nothing else of the board (build/coprocessor, in a process of
// its own, only the state directory and file writes).
//
// Every call may come from any host thread except interrupt context. Reads
// and writes wait at most their timeout; the others do not wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace board {

enum class PeerPort : uint8_t {
    Intercom = 0, // USART1, with flow control
    Debug = 1,    // USART2, none
};

enum class PeerPin : uint8_t {
    Reset = 0, // low holds the co-processor in reset
    Boot = 1,  // low while leaving reset starts its ROM bootloader
};

enum class PeerLevel : uint8_t {
    Released = 0,
    Low = 1,
    High = 2,
};

// Called once, on the firmware's thread, the first time the firmware
// enables the port: the program on the far end starts only then.
using PeerStarter = void (*)(PeerPort port, void* context);
// Called on the changing thread after each change the MCU makes to a pin.
using PeerPinWatch = void (*)(PeerLevel level, void* context);

struct PeerWire {
    void (*set_starter)(PeerPort port, PeerStarter starter, void* context);
    // From now on the firmware's bytes are kept for read.
    void (*connect)(PeerPort port);
    // Waits up to `timeout_ms` for a byte; returns how many it read.
    size_t (*read)(PeerPort port, uint8_t* buffer, size_t size, uint32_t timeout_ms);
    // Returns how many bytes the line took within `timeout_ms`.
    size_t (*write)(PeerPort port, const uint8_t* data, size_t size, uint32_t timeout_ms);
    // The far end's RTS, seen at the MCU's CTS: true while it takes bytes.
    void (*set_cts)(PeerPort port, bool ready);
    // The baud rate the far end sends at, for the MCU's automatic
    // detection; 0 while it sends none.
    void (*set_frame_baud)(PeerPort port, uint32_t baud);
    PeerLevel (*pin_level)(PeerPin pin);
    void (*watch_pin)(PeerPin pin, PeerPinWatch watch, void* context);
    // The device's state directory, empty when the board has none (a unit
    // test's); read at each use, since a test may set it late.
    std::string (*state_dir)();
    // Writes a file through a temporary and a rename, so that a crash never
    // leaves half of it; false on an error of the host.
    bool (*write_file)(const std::string& path, const void* data, size_t size);
};

// The board's wires. Any thread.
const PeerWire& peer_wire();

} // namespace board
