// GPIO configuration and the external-interrupt lines.
#include "rova_hal/rova_hal_gpio.h"

#include "rova_hal_vectors_internal.h"

#include "rova/core/check.h"
#include "rova_hal_critical_internal.h"
#include "peripherals/host_gpio.h"
#include "peripherals/host_interrupt.h"

#include <array>

namespace {

// Configures pins by writing simulated port registers and routes sixteen external-interrupt lines
// to registered callbacks. Pin number n indexes the per-pin registers, the lines and the callback
// slots, so equal pin numbers on different ports share one line and one slot.
// rova_hal_gpio_init_ex sets a pin up through configure_exti or configure_plain; adding a callback
// then unmasks the line, and rova_hal_gpio_exti_isr calls it for each pending edge. Line and slot
// changes happen in critical sections, and pin changes end with host_gpio_notify after the section
// is left.
struct ExtiSlot {
    GpioExtiCallback callback;
    void* context;
};

// Written in critical sections; read by the line's handler, which runs with
// every critical section excluded.
std::array<ExtiSlot, 16> exti_slots{};

// All sixteen lines share this level, so no pin's interrupt ranks above another's.
constexpr uint8_t ExtiLevel = 10;

// Clearing the lowest set bit must leave nothing, which proves that exactly one pin is named:
// 0x0020 & 0x001F is 0 and yields 5, while 0x0030 & 0x002F is 0x0020 and fails. The value 16 for
// an empty mask therefore never becomes a table index.
uint8_t checked_pin_num(const GpioPin* gpio) {
    rova_check(gpio);
    rova_check(host_gpio_port_index(gpio->port) >= 0);
    rova_check(gpio->pin != 0 && (gpio->pin & (gpio->pin - 1)) == 0);
    return rova_hal_gpio_get_pin_num(gpio);
}

// Relies on the enum order: interrupt and event modes must stay one unbroken run.
bool is_exti_mode(GpioMode mode) {
    return mode >= GpioModeInterruptRise && mode <= GpioModeEventRiseFall;
}

// Setting one direction clears the other, so the standby registers never ask for both pulls on one
// pin.
void set_pull(GpioPortRegisters& port, uint8_t n, uint16_t mask, GpioPull pull) {
    port.pull[n] = pull;
    // Standby keeps the pin's pull through the power controller.
    if(pull == GpioPullUp) {
        port.standby_pull_up |= mask;
        port.standby_pull_down &= uint16_t(~mask);
    } else if(pull == GpioPullDown) {
        port.standby_pull_down |= mask;
        port.standby_pull_up &= uint16_t(~mask);
    } else {
        port.standby_pull_up &= uint16_t(~mask);
        port.standby_pull_down &= uint16_t(~mask);
    }
}

// Sets the edges but does not unmask the line; adding or enabling a callback does that.
void configure_exti(const GpioPin* gpio, uint8_t n, GpioMode mode) {
    gpio->port->mode[n] = HostGpioModerInput;
    HostExtiLine& line = host_exti_lines[n];
    line.source_port = uint8_t(host_gpio_port_index(gpio->port));
    bool rise = mode == GpioModeInterruptRise || mode == GpioModeInterruptRiseFall || mode == GpioModeEventRise ||
                mode == GpioModeEventRiseFall;
    bool fall = mode == GpioModeInterruptFall || mode == GpioModeInterruptRiseFall || mode == GpioModeEventFall ||
                mode == GpioModeEventRiseFall;
    line.rising_trigger = rise;
    line.falling_trigger = fall;
    // Event modes sort after the interrupt modes, so this comparison separates the two groups.
    line.event_mask = mode >= GpioModeEventRise;
}

// Pending edges are dropped too, or a later unmask could deliver an old one. The callback slot is
// left as it is.
void switch_line_off(HostExtiLine& line) {
    line.interrupt_unmasked = false;
    line.rising_pending = false;
    line.falling_pending = false;
    line.rising_trigger = false;
    line.falling_trigger = false;
}

void configure_plain(const GpioPin* gpio, uint8_t n, GpioMode mode, GpioAltFn alt_fn) {
    GpioPortRegisters& port = *gpio->port;
    HostExtiLine& line = host_exti_lines[n];
    // Line n may be serving pin n of another port, and that pin must keep its interrupt.
    if(line.source_port == host_gpio_port_index(gpio->port) && line.interrupt_unmasked) switch_line_off(line);
    bool open_drain = mode == GpioModeOutputOpenDrain || mode == GpioModeAltFunctionOpenDrain;
    if(open_drain)
        port.open_drain |= gpio->pin;
    else
        port.open_drain &= uint16_t(~gpio->pin);
    switch(mode) {
    case GpioModeInput:
        port.mode[n] = HostGpioModerInput;
        break;
    case GpioModeOutputPushPull:
    case GpioModeOutputOpenDrain:
        port.mode[n] = HostGpioModerOutput;
        break;
    case GpioModeAltFunctionPushPull:
    case GpioModeAltFunctionOpenDrain:
        // GpioAltFnUnused marks a call that chose no function, so it is refused for the alternate
        // modes.
        rova_check(alt_fn < GpioAltFnUnused);
        // Stored before the mode changes, so the pin enters alternate mode with its function
        // already selected.
        port.alt_fn[n] = alt_fn;
        port.mode[n] = HostGpioModerAlternate;
        break;
    case GpioModeAnalog:
        port.mode[n] = HostGpioModerAnalog;
        break;
    // Interrupt and event modes were routed to configure_exti, so only an unlisted mode value
    // arrives here.
    default:
        rova_crash();
    }
}

} // namespace

void rova_hal_resources_init_early(void) {
    // One bit per port: a count of 3 would give 8 - 1 = 7, binary 111.
    host_gpio_port_clocks = uint16_t((1u << GPIO_PORT_COUNT) - 1);
    for(uint32_t line = 0; line < 16; line++) {
        // The level call takes an exception number, which is the interrupt number plus 16; the
        // enable call takes the plain number.
        host_nvic_set_level(16 + HostIrqExti0 + line, ExtiLevel);
        host_nvic_enable(HostIrqExti0 + line);
    }
}

void rova_hal_resources_deinit_early(void) {
    host_gpio_port_clocks = 0;
}

// Arguments are checked before any register is touched. alt_fn matters only for the two
// alternate-function modes.
void rova_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn) {
    uint8_t n = checked_pin_num(gpio);
    rova_check(speed <= GpioSpeedVeryHigh);
    rova_check(mode <= GpioModeEventRiseFall);
    rova_check(pull <= GpioPullDown);
    {
        RovaHalCriticalSection critical;
        gpio->port->speed[n] = speed;
        set_pull(*gpio->port, n, gpio->pin, pull);
        if(is_exti_mode(mode))
            configure_exti(gpio, n, mode);
        else
            configure_plain(gpio, n, mode, alt_fn);
    }
    host_gpio_notify(gpio);
}

// This signature has no way to name an alternate function, so those modes must go through
// rova_hal_gpio_init_ex.
void rova_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    rova_check(mode != GpioModeAltFunctionPushPull && mode != GpioModeAltFunctionOpenDrain);
    rova_hal_gpio_init_ex(gpio, mode, pull, speed, GpioAltFnUnused);
}

void rova_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode) {
    rova_hal_gpio_init(gpio, mode, GpioPullNo, GpioSpeedLow);
}

void rova_hal_gpio_add_int_callback(const GpioPin* gpio, GpioExtiCallback cb, void* ctx) {
    rova_check(gpio);
    rova_check(cb);
    uint8_t n = checked_pin_num(gpio);
    {
        RovaHalCriticalSection critical;
        // Test and store share one critical section, so two callers cannot both find the slot
        // free. The slot also counts as taken when the same pin number of another port holds it.
        rova_check(exti_slots[n].callback == nullptr);
        exti_slots[n] = ExtiSlot{cb, ctx};
        host_exti_lines[n].interrupt_unmasked = true;
    }
    // A model whose output nobody could see may wait for a listener.
    host_gpio_notify(gpio);
}

void rova_hal_gpio_enable_int_callback(const GpioPin* gpio) {
    uint8_t n = checked_pin_num(gpio);
    {
        RovaHalCriticalSection critical;
        host_exti_lines[n].interrupt_unmasked = true;
    }
    host_gpio_notify(gpio);
}

// The callback stays registered, so rova_hal_gpio_enable_int_callback is enough to resume.
void rova_hal_gpio_disable_int_callback(const GpioPin* gpio) {
    uint8_t n = checked_pin_num(gpio);
    {
        RovaHalCriticalSection critical;
        HostExtiLine& line = host_exti_lines[n];
        line.interrupt_unmasked = false;
        line.rising_pending = false;
        line.falling_pending = false;
    }
    host_gpio_notify(gpio);
}

uint8_t rova_hal_gpio_get_pin_num(const GpioPin* gpio) {
    rova_check(gpio);
    // Counts the zeros below the set bit: 0x0100 gives 8. The builtin is undefined for 0, hence
    // the separate result 16.
    return gpio->pin ? uint8_t(__builtin_ctz(gpio->pin)) : 16;
}

void rova_hal_gpio_write(const GpioPin* gpio, bool state) {
    // Read before the write, because host_gpio_output_written needs the earlier level alongside
    // the new state.
    bool before = host_gpio_input_level(gpio);
    if(state)
        gpio->port->output |= gpio->pin;
    else
        gpio->port->output &= uint16_t(~gpio->pin);
    host_gpio_output_written(gpio, before);
    host_gpio_notify(gpio);
}

bool rova_hal_gpio_read(const GpioPin* gpio) {
    return host_gpio_input_level(gpio);
}

// One edge, one call: a line that saw both edges calls its callback twice.
void rova_hal_gpio_exti_isr(uint8_t n) {
    HostExtiLine& line = host_exti_lines[n];
    const ExtiSlot slot = exti_slots[n];
    // Rising is served before falling. A pending flag is cleared even when no callback is
    // registered.
    if(line.rising_pending) {
        if(slot.callback) slot.callback(slot.context);
        line.rising_pending = false;
    }
    if(line.falling_pending) {
        if(slot.callback) slot.callback(slot.context);
        line.falling_pending = false;
    }
}
