// The core as main leaves it before the scheduler, for tests of the board's
// early set-up. Any test calls it first; the first call does the work.
#pragma once

#include "rova/rova.h"

#include "rova_hal/rova_hal_bus.h"
#include "rova_hal/rova_hal_dma.h"
#include "rova_hal/rova_hal_gpio.h"

#include <gtest/gtest.h>

#include <unistd.h>

inline void prestart_once() {
    // Death tests run the binary again for the one test: a fork could catch
    // the SysTick model's thread holding a lock the child then needs.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static bool done = [] {
        rova_init();
        rova_log_add_handler(RovaLogHandler{
            [](const uint8_t* data, size_t size, void*) { (void)!write(STDERR_FILENO, data, size); }, nullptr});
        rova_hal_bus_init_early();
        rova_hal_dma_init_early();
        rova_hal_resources_init_early();
        return true;
    }();
    (void)done;
}
