// Host-facing half of the flash option bytes: the option register kept in
// <state>/flash_options, so that a change survives the reset it causes.
#pragma once

#include <stdint.h>

// The PA15 pull-up (and with it the USB-C dead-battery pull-down on PA15).
constexpr uint32_t HostFlashOptionPa15Pupen = 1u << 28;

// The option register as the controller loaded it at reset; a factory-new
// device (no file) has the reset value with PA15_PUPEN set.
uint32_t host_flash_options_read();
// Programs the option bytes; false when the host could not keep them.
bool host_flash_options_program(uint32_t value);
// Reloading the option bytes resets the MCU.
[[noreturn]] void host_flash_options_reload();
