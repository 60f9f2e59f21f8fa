// The board as the firmware's start leaves it for the displays, for a test
// or a benchmark that drives a display driver without the service: the
// early bus, DMA and resource set-up, and the display rail switched on.
// Once a process; later calls do nothing.
#pragma once

#include "rova_hal/rova_hal_bus.h"
#include "rova_hal/rova_hal_display_power.h"
#include "rova_hal/rova_hal_dma.h"
#include "rova_hal/rova_hal_resources.h"

inline void board_testing_power_up_displays() {
    static const bool powered = [] {
        rova_hal_bus_init_early();
        rova_hal_dma_init_early();
        rova_hal_resources_init_early();
        rova_hal_display_power_pin_init();
        rova_hal_display_power_enable();
        return true;
    }();
    (void)powered;
}
