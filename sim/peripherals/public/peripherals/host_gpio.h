// The GPIO ports' and external-interrupt controller's registers as the
// firmware-facing half programs them, and the board's side of the pins:
// driving an input from outside (which may raise an external interrupt) and
// watching what an output drives.
#pragma once

#include "peripherals/sim_pin.h"
#include "rova_hal/rova_hal_gpio.h"

#include <array>
#include <atomic>
#include <cstdint>

// Pin mode field; 0 is the reset state of the pins.
enum HostGpioModer : uint8_t {
    HostGpioModerAnalog = 0,
    HostGpioModerInput = 1,
    HostGpioModerOutput = 2,
    HostGpioModerAlternate = 3,
};

struct GpioPortRegisters {
    std::array<std::atomic<uint8_t>, 16> mode;
    std::array<std::atomic<uint8_t>, 16> pull; // GpioPull
    std::array<std::atomic<uint8_t>, 16> speed;
    std::array<std::atomic<uint8_t>, 16> alt_fn;
    std::atomic<uint16_t> open_drain;
    std::atomic<uint16_t> output;
    // The power controller's standby pulls of this port.
    std::atomic<uint16_t> standby_pull_up;
    std::atomic<uint16_t> standby_pull_down;
    // What the board drives onto the pins from outside.
    std::atomic<uint16_t> driven;
    std::atomic<uint16_t> driven_level;
};

struct HostExtiLine {
    std::atomic<uint8_t> source_port;
    std::atomic<bool> rising_trigger;
    std::atomic<bool> falling_trigger;
    std::atomic<bool> event_mask;
    std::atomic<bool> interrupt_unmasked;
    std::atomic<bool> rising_pending;
    std::atomic<bool> falling_pending;
};
extern std::array<HostExtiLine, 16> host_exti_lines;
extern std::atomic<uint16_t> host_gpio_port_clocks;

// The index (0 = A) of a port block, or -1 when it is not one of A..J.
int host_gpio_port_index(const GpioPortRegisters* port);
// The level the pin's input buffer sees.
bool host_gpio_input_level(const GpioPin* gpio);
// Tells the watchers of a pin that what it drives may have changed. Called by
// the firmware-facing half after every output or mode change.
void host_gpio_notify(const GpioPin* gpio);
// Called by the firmware-facing half after it wrote an output pin, with the
// input level before the write: what the pin now drives onto its line raises
// the line's edge as an outside driver's would (an open-drain one only when
// it pulls the line low or lets it go).
void host_gpio_output_written(const GpioPin* gpio, bool before);

// Board side, any host thread.
// Drives the pin from outside. An edge on a pin that is its external line's
// source raises the line's interrupt when its trigger and mask allow.
void host_gpio_drive(const GpioPin* gpio, bool level);
// Stops driving: the pin floats to its pull.
void host_gpio_release(const GpioPin* gpio);

using HostGpioLine = SimPinLine;
// What the pin drives, seen from outside.
HostGpioLine host_gpio_get_line(const GpioPin* gpio);
// `watch` is called on the changing thread after each change the firmware
// makes to the pin's output or mode (also when the result is the same).
using HostGpioWatch = SimPinWatch;
void host_gpio_watch(const GpioPin* gpio, HostGpioWatch watch, void* context);
void host_gpio_unwatch(const GpioPin* gpio, HostGpioWatch watch, void* context);

// A pin of the microcontroller as the line a chip sits on, for the board to
// hand to the chip's model.
class HostGpioSimPin final : public SimPin {
  public:
    explicit constexpr HostGpioSimPin(const GpioPin* gpio) : gpio_(gpio) {}
    SimPinLine line() override;
    bool level() override;
    void drive(bool level) override;
    void watch(SimPinWatch watch, void* context) override;
    bool edge_unmasked() override;

  private:
    const GpioPin* gpio_;
};
