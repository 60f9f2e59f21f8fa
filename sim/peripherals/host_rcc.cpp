// The reset and clock controller's registers, and the board's clock faults.
#include "peripherals/host_rcc.h"

#include "peripherals/host_interrupt.h"

#include <array>
#include <atomic>

namespace {

// Holds the enable and reset words that the peripheral models look up, and the state of the two
// clock security systems. Setting a word only stores it; a model acts on it when it next looks. An
// index outside the register range throws from at().
std::array<std::atomic<uint32_t>, HostRccRegisterCount> enable_registers{};
std::array<std::atomic<uint32_t>, HostRccRegisterCount> reset_registers{};
std::atomic<bool> hse_css_flag{false};
std::atomic<bool> lse_css_failed{false};
std::atomic<bool> lse_ready{true};
std::atomic<bool> lse_css{false};

} // namespace

uint32_t host_rcc_get_enable(HostRccRegister reg) {
    return enable_registers.at(reg);
}

void host_rcc_set_enable(HostRccRegister reg, uint32_t value) {
    enable_registers.at(reg) = value;
}

uint32_t host_rcc_get_reset(HostRccRegister reg) {
    return reset_registers.at(reg);
}

void host_rcc_set_reset(HostRccRegister reg, uint32_t value) {
    reset_registers.at(reg) = value;
}

bool host_rcc_hse_css_flag() {
    return hse_css_flag;
}

void host_rcc_clear_hse_css_flag() {
    hse_css_flag = false;
}

bool host_rcc_lse_css_failed() {
    return lse_css_failed;
}

bool host_rcc_lse_ready() {
    return lse_ready;
}

void host_rcc_set_lse_css(bool on) {
    lse_css = on;
    // Switching the security off clears its failure latch.
    if(!on) lse_css_failed = false;
}

bool host_rcc_lse_css_enabled() {
    return lse_css;
}

void host_rcc_fail_hse() {
    // Latched before the NMI, whose handler runs on this thread before the call returns and may
    // read the flag.
    hse_css_flag = true;
    host_interrupt_raise_exception(HostExceptionNmi);
}

void host_rcc_fail_lse(bool still_ready) {
    // Both states are set before the interrupt. If the TAMP line is disabled, it is only marked
    // pending and the states remain readable.
    lse_css_failed = true;
    lse_ready = still_ready;
    host_interrupt_raise_irq(HostIrqTamp);
}
