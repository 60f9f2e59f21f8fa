// The pins' registers and the board's side of the pins.
#include "peripherals/host_gpio.h"

#include "peripherals/host_interrupt.h"
#include "cmsis/cmsis_host_cpu.h"

#include <mutex>
#include <vector>

GpioPortRegisters gpio_ports[GPIO_PORT_COUNT];
std::array<HostExtiLine, 16> host_exti_lines;
std::atomic<uint16_t> host_gpio_port_clocks{0};

namespace {

struct Watcher {
    const GpioPortRegisters* port;
    uint16_t pin;
    HostGpioWatch watch;
    void* context;
};

// Constant-initialised: the board's models start watching as the image loads.
constinit std::mutex watchers_mutex;
constinit std::vector<Watcher> watchers;

int pin_number(uint16_t mask) {
    return mask ? __builtin_ctz(mask) : 16;
}

// Pends the edge the line's input shows now against `before`, when the pin
// is its external line's source and the line is armed for that edge. Under
// the CPU lock. True when the line's interrupt is to be raised.
bool pend_edge(const GpioPin* gpio, int n, bool before) {
    bool after = host_gpio_input_level(gpio);
    HostExtiLine& line = host_exti_lines[n];
    bool raise = false;
    if(before != after && line.source_port == host_gpio_port_index(gpio->port) && line.interrupt_unmasked) {
        if(after && line.rising_trigger) line.rising_pending = raise = true;
        if(!after && line.falling_trigger) line.falling_pending = raise = true;
    }
    return raise;
}

} // namespace

int host_gpio_port_index(const GpioPortRegisters* port) {
    for(int i = 0; i < GPIO_PORT_COUNT; i++)
        if(port == &gpio_ports[i]) return i;
    return -1;
}

bool host_gpio_input_level(const GpioPin* gpio) {
    GpioPortRegisters& port = *gpio->port;
    int n = pin_number(gpio->pin);
    uint8_t mode = port.mode[n];
    if(mode == HostGpioModerAnalog) return false;
    if(port.driven & gpio->pin) return (port.driven_level & gpio->pin) != 0;
    if(mode == HostGpioModerOutput) {
        bool one = (port.output & gpio->pin) != 0;
        // Open drain only lets go of the line on a one.
        if(!one || !(port.open_drain & gpio->pin)) return one;
    }
    return port.pull[n] == GpioPullUp;
}

HostGpioLine host_gpio_get_line(const GpioPin* gpio) {
    GpioPortRegisters& port = *gpio->port;
    int n = pin_number(gpio->pin);
    if(port.mode[n] != HostGpioModerOutput) return HostGpioLine::Released;
    bool high = (port.output & gpio->pin) != 0;
    if(high && (port.open_drain & gpio->pin)) return HostGpioLine::Released;
    return high ? HostGpioLine::High : HostGpioLine::Low;
}

void host_gpio_notify(const GpioPin* gpio) {
    std::vector<Watcher> called;
    {
        std::lock_guard<std::mutex> lock(watchers_mutex);
        for(const Watcher& w : watchers)
            if(w.port == gpio->port && w.pin == gpio->pin) called.push_back(w);
    }
    HostGpioLine line = host_gpio_get_line(gpio);
    for(const Watcher& w : called)
        w.watch(line, w.context);
}

void host_gpio_watch(const GpioPin* gpio, HostGpioWatch watch, void* context) {
    std::lock_guard<std::mutex> lock(watchers_mutex);
    watchers.push_back(Watcher{gpio->port, gpio->pin, watch, context});
}

void host_gpio_unwatch(const GpioPin* gpio, HostGpioWatch watch, void* context) {
    std::lock_guard<std::mutex> lock(watchers_mutex);
    std::erase_if(watchers, [&](const Watcher& w) {
        return w.port == gpio->port && w.pin == gpio->pin && w.watch == watch && w.context == context;
    });
}

void host_gpio_drive(const GpioPin* gpio, bool level) {
    int n = pin_number(gpio->pin);
    // The edge is judged with no critical section running, as the EXTI
    // controller samples the pin between instructions.
    cmsis_host_cpu_lock();
    bool before = host_gpio_input_level(gpio);
    gpio->port->driven |= gpio->pin;
    if(level)
        gpio->port->driven_level |= gpio->pin;
    else
        gpio->port->driven_level &= uint16_t(~gpio->pin);
    bool raise = pend_edge(gpio, n, before);
    cmsis_host_cpu_unlock();
    if(raise) host_interrupt_raise_irq(HostIrqExti0 + uint32_t(n));
}

void host_gpio_output_written(const GpioPin* gpio, bool before) {
    int n = pin_number(gpio->pin);
    cmsis_host_cpu_lock();
    bool raise = pend_edge(gpio, n, before);
    cmsis_host_cpu_unlock();
    if(raise) host_interrupt_raise_irq(HostIrqExti0 + uint32_t(n));
}

void host_gpio_release(const GpioPin* gpio) {
    gpio->port->driven &= uint16_t(~gpio->pin);
}

SimPinLine HostGpioSimPin::line() {
    return host_gpio_get_line(gpio_);
}

bool HostGpioSimPin::level() {
    return host_gpio_input_level(gpio_);
}

void HostGpioSimPin::drive(bool level) {
    host_gpio_drive(gpio_, level);
}

void HostGpioSimPin::watch(SimPinWatch watch, void* context) {
    host_gpio_watch(gpio_, watch, context);
}

bool HostGpioSimPin::edge_unmasked() {
    return host_exti_lines[size_t(pin_number(gpio_->pin))].interrupt_unmasked;
}
