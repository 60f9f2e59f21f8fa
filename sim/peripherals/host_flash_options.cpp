// Host-facing half of the flash option bytes.
#include "peripherals/host_flash_options.h"

#include "state/host_state.h"
#include "peripherals/host_power.h"

#include <stdio.h>

namespace {

// The option register's factory value as far as the firmware looks at it.
constexpr uint32_t FactoryOptions = 0x1FEFF8AA | HostFlashOptionPa15Pupen;

} // namespace

uint32_t host_flash_options_read() {
    std::string path = board::host_state_path("flash_options");
    FILE* file = fopen(path.c_str(), "rbe");
    if(!file) return FactoryOptions;
    uint8_t bytes[4];
    size_t got = fread(bytes, 1, sizeof(bytes), file);
    fclose(file);
    // A damaged file reads as the factory value: programming it again is
    // harmless, trusting garbage is not.
    if(got != sizeof(bytes)) return FactoryOptions;
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

bool host_flash_options_program(uint32_t value) {
    uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return board::host_state_write_file(board::host_state_path("flash_options"), bytes, sizeof(bytes));
}

void host_flash_options_reload() {
    host_power_reset();
}
