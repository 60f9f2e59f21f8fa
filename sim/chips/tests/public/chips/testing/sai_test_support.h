// Brings up what audio output needs (bus clocks, resources, DMA, the clock
// tree and SAI1) once per test process, with the ring moved only when a test
// pumps it rather than in real time on a board thread.
#pragma once

#include "peripherals/host_sai.h"
#include "rova_hal/rova_hal_bus.h"
#include "rova_hal/rova_hal_clock.h"
#include "rova_hal/rova_hal_dma.h"
#include "rova_hal/rova_hal_resources.h"
#include "rova_hal/rova_hal_sai.h"

#include <gtest/gtest.h>

#include <mutex>

inline void sai_test_start() {
    static std::once_flag once;
    std::call_once(once, [] {
        rova_hal_bus_init_early();
        rova_hal_resources_init_early();
        rova_hal_dma_init_early();
        rova_hal_clock_init_early();
        rova_hal_clock_init();
        host_sai_dma.set_paced(false);
        ASSERT_TRUE(rova_hal_sai_init());
    });
}
