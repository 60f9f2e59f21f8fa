// The reset and clock controller as the firmware-facing half programs it:
// peripheral clock enable and reset registers, and the clock-security flags
// the board can set to simulate a failing crystal.
#pragma once

#include <stdint.h>

// Enable and reset registers, in the order the bus ids use: AHB1, AHB2 (1),
// AHB3, AHB2 (2), APB1 (1), APB1 (2), APB2, APB3.
enum HostRccRegister : uint8_t {
    HostRccAhb1 = 0,
    HostRccAhb2Part1 = 1,
    HostRccAhb3 = 2,
    HostRccAhb2Part2 = 3,
    HostRccApb1Part1 = 4,
    HostRccApb1Part2 = 5,
    HostRccApb2 = 6,
    HostRccApb3 = 7,
    HostRccRegisterCount = 8,
};

// Any thread; the firmware-facing half serialises read-modify-writes itself.
uint32_t host_rcc_get_enable(HostRccRegister reg);
void host_rcc_set_enable(HostRccRegister reg, uint32_t value);
uint32_t host_rcc_get_reset(HostRccRegister reg);
void host_rcc_set_reset(HostRccRegister reg, uint32_t value);

// Clock-security flags: HSE failure (RCC interrupt flags) and LSE failure
// (backup-domain control), with the LSE ready bit and its security enable.
bool host_rcc_hse_css_flag();
void host_rcc_clear_hse_css_flag();
bool host_rcc_lse_css_failed();
bool host_rcc_lse_ready();
void host_rcc_set_lse_css(bool on);
bool host_rcc_lse_css_enabled();

// Board side: a failing HSE raises the NMI; a failing LSE raises the tamper
// interrupt (`still_ready` says whether the crystal came back).
void host_rcc_fail_hse();
void host_rcc_fail_lse(bool still_ready);
