// The co-processor in the firmware's own process: its wire is the peer side
// of the board's USART1, and it watches the MCU's reset pin directly.
#include "coprocessor.h"
#include "coprocessor_debug_log.h"
#include "rom_bootloader.h"

#include "host_gpio.h"
#include "host_serial.h"
#include "rova_hal_resources.h"

namespace {

constexpr uint8_t Usart1 = 0;
constexpr uint8_t Usart2 = 1;

class SerialPortWire final : public CoprocessorWire {
public:
    explicit SerialPortWire(uint8_t port) : port_(port) {}

    size_t read(uint8_t* buffer, size_t size, uint32_t timeout_ms) override {
        return host_serial_peer_read(port_, buffer, size, timeout_ms);
    }
    size_t write(const uint8_t* data, size_t size, uint32_t timeout_ms) override {
        return host_serial_peer_write(port_, data, size, timeout_ms);
    }
    void set_cts(bool ready) override { host_serial_peer_set_cts(port_, ready); }

private:
    const uint8_t port_;
};

// The debug line has no flow control: text nobody takes is lost.
void write_debug_line(const uint8_t* data, size_t size, void*) {
    host_serial_peer_write(Usart2, data, size, 0);
}

void on_reset_line(HostGpioLine line, void* context) {
    auto* coprocessor = static_cast<Coprocessor*>(context);
    if(line == HostGpioLine::Low) {
        rom_bootloader_in_process_on_reset_hold();
        coprocessor->set_reset_line(true);
        return;
    }
    // Leaving reset with the boot strap low starts the ROM bootloader.
    if(!rom_bootloader_in_process_on_reset_release()) coprocessor->set_reset_line(false);
}

void on_port_opened(uint8_t port, void* context) {
    auto* coprocessor = static_cast<Coprocessor*>(context);
    host_serial_peer_connect(port);
    host_gpio_watch(&gpio_917_rst, on_reset_line, coprocessor);
    coprocessor->start();
}

} // namespace

Coprocessor& Coprocessor::install() {
    static SerialPortWire wire(Usart1);
    static Coprocessor coprocessor(wire);
    static const bool registered = [] {
        host_serial_set_peer_starter(Usart1, on_port_opened, &coprocessor);
        coprocessor_debug_log_set_sink(write_debug_line, nullptr);
        return true;
    }();
    (void)registered;
    return coprocessor;
}
