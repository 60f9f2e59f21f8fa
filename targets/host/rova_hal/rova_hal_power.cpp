// Firmware-facing half of the MCU reset.
#include "rova_hal_power.h"

#include "host_power.h"

void rova_hal_power_reset(void) {
    host_power_reset();
}
