// The board as "Init" leaves it for the serial ports: early set-up, the
// full clock, the log console into a file of its own, and serial control.
#pragma once

#include "rova/rova.h"

#include "peripherals/host_serial.h"
#include "rova_hal/rova_hal_bus.h"
#include "rova_hal/rova_hal_clock.h"
#include "rova_hal/rova_hal_dma.h"
#include "rova_hal/rova_hal_gpio.h"
#include "rova_hal/rova_hal_serial_control.h"

#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

inline const std::string& serial_console_path() {
    static const std::string path = "/tmp/ovrelta-serial-console-" + std::to_string(getpid()) + ".log";
    return path;
}

inline std::string serial_console_text() {
    std::ifstream file(serial_console_path(), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline void serial_board_once() {
    static bool done = [] {
        rova_hal_bus_init_early();
        rova_hal_dma_init_early();
        rova_hal_resources_init_early();
        rova_hal_clock_init();
        unlink(serial_console_path().c_str());
        host_serial_console_open(serial_console_path().c_str());
        rova_hal_serial_control_init();
        return true;
    }();
    (void)done;
}
