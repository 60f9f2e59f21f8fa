// Brings up what the I2C bus needs (bus clocks in reset, port clocks, the
// bus object) once per test process, and gives the chip models back in their
// power-on state for each test.
#pragma once

#include "chips/host_chips.h"
#include "peripherals/host_i2c.h"
#include "rova_hal/rova_hal_bus.h"
#include "rova_hal/rova_hal_i2c.h"
#include "rova_hal/rova_hal_resources.h"

#include <gtest/gtest.h>

#include <mutex>

class I2cBusTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        static std::once_flag once;
        std::call_once(once, [] {
            rova_hal_bus_init_early();
            rova_hal_resources_init_early();
            rova_hal_i2c_init_early();
        });
    }
    void SetUp() override {
        host_chips_bq25798().reset();
        host_chips_bh1730().reset();
        host_chips_bq25798().set_answering(true);
        host_chips_bh1730().set_answering(true);
        host_i2c1.clear_cr2_history();
    }
    void TearDown() override {
        host_chips_bq25798().set_answering(true);
        host_chips_bh1730().set_answering(true);
    }
};
