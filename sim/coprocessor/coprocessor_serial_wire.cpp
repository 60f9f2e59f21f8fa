// The co-processor in the firmware's own process: its wire is the far end of
// the board's USART1, and it watches the MCU's reset pin, both through the
// wires the board hands it (board/peer_wire.h).
#include "coprocessor/coprocessor.h"
#include "coprocessor/coprocessor_debug_log.h"
#include "coprocessor/rom_bootloader.h"

#include "peer_api/peer_wire.h"

namespace {

using board::PeerPort;

class SerialPortWire final : public CoprocessorWire {
  public:
    explicit SerialPortWire(PeerPort port) : port_(port) {}

    size_t read(uint8_t* buffer, size_t size, uint32_t timeout_ms) override {
        return board::peer_wire().read(port_, buffer, size, timeout_ms);
    }
    size_t write(const uint8_t* data, size_t size, uint32_t timeout_ms) override {
        return board::peer_wire().write(port_, data, size, timeout_ms);
    }
    void set_cts(bool ready) override {
        board::peer_wire().set_cts(port_, ready);
    }

  private:
    const PeerPort port_;
};

// The debug line has no flow control: text nobody takes is lost.
void write_debug_line(const uint8_t* data, size_t size, void*) {
    board::peer_wire().write(PeerPort::Debug, data, size, 0);
}

void on_reset_line(board::PeerLevel level, void* context) {
    auto* coprocessor = static_cast<Coprocessor*>(context);
    if(level == board::PeerLevel::Low) {
        rom_bootloader_in_process_on_reset_hold();
        coprocessor->set_reset_line(true);
        return;
    }
    // Leaving reset with the boot strap low starts the ROM bootloader.
    if(!rom_bootloader_in_process_on_reset_release()) coprocessor->set_reset_line(false);
}

void on_port_opened(PeerPort port, void* context) {
    auto* coprocessor = static_cast<Coprocessor*>(context);
    const board::PeerWire& wire = board::peer_wire();
    wire.connect(port);
    wire.watch_pin(board::PeerPin::Reset, on_reset_line, coprocessor);
    coprocessor->start();
}

} // namespace

Coprocessor& Coprocessor::install() {
    static SerialPortWire wire(PeerPort::Intercom);
    static Coprocessor coprocessor(wire);
    static const bool registered = [] {
        board::peer_wire().set_starter(PeerPort::Intercom, on_port_opened, &coprocessor);
        coprocessor_debug_log_set_sink(write_debug_line, nullptr);
        return true;
    }();
    (void)registered;
    return coprocessor;
}
