// The co-processor's end of the board's wires: the peer side of the serial
// models and the GPIO lines the co-processor's pins sit on.
#include "peer_api/peer_wire.h"

#include "state/host_state.h"
#include "peripherals/host_serial.h"
#include "peripherals/peer_wire_pins.h"

#include <atomic>

#include <mutex>
#include <vector>

namespace board {
namespace {

// USART1 and USART2 in the serial model's numbering.
uint8_t port_number(PeerPort port) {
    // Intercom maps to 0 and any other port to 1.
    return port == PeerPort::Intercom ? 0 : 1;
}

// Null until peer_wire_attach_pins() publishes the pins; atomic because other threads may read
// them meanwhile.
std::atomic<SimPin*> reset_line{nullptr};
std::atomic<SimPin*> boot_line{nullptr};

SimPin* pin_line(PeerPin pin) {
    return pin == PeerPin::Reset ? reset_line.load() : boot_line.load();
}

// Released also stands for any value outside the enumeration.
PeerLevel level_of(SimPinLine line) {
    switch(line) {
    case SimPinLine::Low:
        return PeerLevel::Low;
    case SimPinLine::High:
        return PeerLevel::High;
    case SimPinLine::Released:
        break;
    }
    return PeerLevel::Released;
}

// The model hands back only a port number and a context pointer, so this row is that context and
// carries the peer's own port and context through on_port_enabled().
struct Starter {
    PeerPort port;
    PeerStarter starter;
    void* context;
};

// The same arrangement for a pin: on_line() converts the level and passes on the peer's context.
struct Watcher {
    PeerPinWatch watch;
    void* context;
};

// Registrations live as long as the process: the models call back into them
// from their own threads at any time.
std::mutex registrations_mutex;
// Holds pointers, so growth of the vector never moves a row that a model already refers to.
std::vector<Starter*> starters;
std::vector<Watcher*> watchers;

void on_port_enabled(uint8_t, void* context) {
    auto* starter = static_cast<Starter*>(context);
    starter->starter(starter->port, starter->context);
}

void on_line(SimPinLine line, void* context) {
    auto* watcher = static_cast<Watcher*>(context);
    watcher->watch(level_of(line), watcher->context);
}

void set_starter(PeerPort port, PeerStarter starter, void* context) {
    auto* row = new Starter{port, starter, context};
    {
        std::lock_guard lock(registrations_mutex);
        starters.push_back(row);
    }
    // The lock covers only the list and is not held while calling into the serial model.
    host_serial_set_peer_starter(port_number(port), on_port_enabled, row);
}

void connect(PeerPort port) {
    host_serial_peer_connect(port_number(port));
}

size_t read(PeerPort port, uint8_t* buffer, size_t size, uint32_t timeout_ms) {
    return host_serial_peer_read(port_number(port), buffer, size, timeout_ms);
}

size_t write(PeerPort port, const uint8_t* data, size_t size, uint32_t timeout_ms) {
    return host_serial_peer_write(port_number(port), data, size, timeout_ms);
}

void set_cts(PeerPort port, bool ready) {
    host_serial_peer_set_cts(port_number(port), ready);
}

void set_frame_baud(PeerPort port, uint32_t baud) {
    host_serial_peer_set_frame_baud(port_number(port), baud);
}

PeerLevel pin_level(PeerPin pin) {
    SimPin* line = pin_line(pin);
    // A pin not attached yet reads as released.
    return line ? level_of(line->line()) : PeerLevel::Released;
}

void watch_pin(PeerPin pin, PeerPinWatch watch, void* context) {
    auto* row = new Watcher{watch, context};
    {
        std::lock_guard lock(registrations_mutex);
        watchers.push_back(row);
    }
    // The watch goes only to a line that exists at this moment, so the pins have to be attached
    // first.
    if(SimPin* line = pin_line(pin)) line->watch(on_line, row);
}

std::string state_dir() {
    return host_state_dir();
}

// Filled by position: the order must match the fields of PeerWire.
constexpr PeerWire wire = {
    set_starter, connect, read, write, set_cts, set_frame_baud, pin_level, watch_pin, state_dir, host_state_write_file,
};

} // namespace

const PeerWire& peer_wire() {
    return wire;
}

} // namespace board

// Only the addresses are kept, so both pins must outlive all use of the wire.
void peer_wire_attach_pins(SimPin& reset, SimPin& boot) {
    board::reset_line.store(&reset);
    board::boot_line.store(&boot);
}
