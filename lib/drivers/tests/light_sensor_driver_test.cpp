// The light sensor driver and its hardware-layer wrapper against the BH1730
// model: the start-up registers, reads, the lux bands, sleep and wake.
#include "drivers/bh1730.h"
#include "rova_hal/rova_hal_light_sensor.h"

#include "chips/testing/i2c_test_support.h"
#include "chips/chips_commands.h"

namespace {

// Runs the driver against a simulated chip on the host's I2C bus and checks both what the calls
// return and what the chip model's registers hold afterwards. Tests initialise the sensor, put
// counts or a lux value into the model and read them back, through the bh1730 calls or the
// rova_hal_light_sensor wrapper. Faults are set on the model, so failure paths go through the same
// calls as good ones. The last test sets the light with a control socket command instead.
class LightSensorDriver : public I2cBusTest {
  protected:
    Bh1730Model& chip = host_chips_bh1730();
    RovaHalI2cBusHandle* handle = &rova_hal_i2c_handle_1;
};

TEST_F(LightSensorDriver, InitPowersTheSensorForContinuousMeasurement) {
    EXPECT_TRUE(rova_hal_light_sensor_init(handle));
    // The mask keeps the four low bits: 0x03 is power and ADC_EN set, with the two bits above them
    // clear.
    EXPECT_EQ(chip.reg(0x00) & 0x0F, 0x03);
    EXPECT_EQ(chip.reg(0x01), 0xDA);
    EXPECT_EQ(chip.reg(0x07), 0x00);
    // The bus is free again for the next caller.
    EXPECT_EQ(rova_hal_i2c_bus_1.current_handle, nullptr);

    chip.reset();
    chip.refuse_write_byte(3); // the TIMING write's register byte
    EXPECT_FALSE(bh1730_init(handle));
    // CONTROL already has both bits, so it is written before TIMING and is not rolled back when
    // the init fails midway.
    EXPECT_EQ(chip.reg(0x00) & 0x03, 0x03);
    EXPECT_EQ(chip.reg(0x07), 0x00);
}

TEST_F(LightSensorDriver, LuxFollowsTheRatioBands) {
    struct Case {
        uint16_t d0, d1;
        float lux;
    };
    // The d1/d0 ratios are 0.1, 0.4, 2.13, 3 and 0.7; with d0 at 0 there is no finite ratio, and
    // lux must still be 0. The 0.0f in the 700 row is not compared: band3 takes its place below.
    const Case cases[] = {
        {1000, 100, 1017.0f}, {1000, 400, 451.5f}, {1000, 2130, 0.0f},
        {1000, 3000, 0.0f},   {0, 500, 0.0f},      {1000, 700, 0.0f},
    };
    // (0.510 x 1000 - 0.345 x 700) x 102.6 / 102.5696 = 268.57
    const float band3 = (0.510f * 1000 - 0.345f * 700) * 102.6f / 102.5696f;
    ASSERT_TRUE(bh1730_init(handle));
    for(const Case& c : cases) {
        chip.set_counts(c.d0, c.d1);
        float lux = -1;
        ASSERT_TRUE(bh1730_read_lux(handle, &lux));
        const float expected = c.d1 == 700 ? band3 : c.lux;
        EXPECT_NEAR(lux, expected, 0.5f) << c.d0 << " " << c.d1;
    }
}

TEST_F(LightSensorDriver, RawReadsAndLuxFromTheBoardsLight) {
    ASSERT_TRUE(rova_hal_light_sensor_init(handle));
    chip.set_counts(0x1234, 0x0567);
    uint16_t value = 0;
    EXPECT_TRUE(rova_hal_light_sensor_read_raw(handle, RovaHalLightSensorLightWavelength600nm, &value));
    // The two bytes of each count differ, so a swapped byte order (0x3412) would fail as surely as
    // a swapped channel.
    EXPECT_EQ(value, 0x1234);
    EXPECT_TRUE(rova_hal_light_sensor_read_raw(handle, RovaHalLightSensorLightWavelength840nm, &value));
    EXPECT_EQ(value, 0x0567);
    value = 7;
    EXPECT_FALSE(rova_hal_light_sensor_read_raw(handle, 2, &value));
    EXPECT_EQ(value, 7);

    chip.set_lux(250.0f);
    float lux = 0;
    EXPECT_TRUE(rova_hal_light_sensor_read_lux(handle, &lux));
    EXPECT_NEAR(lux, 250.0f, 2.0f);
}

TEST_F(LightSensorDriver, FailedReadLeavesTheValueUntouched) {
    ASSERT_TRUE(bh1730_init(handle));
    chip.set_answering(false);
    float lux = 42.0f;
    uint16_t raw = 42;
    EXPECT_FALSE(bh1730_read_lux(handle, &lux));
    EXPECT_FALSE(bh1730_read_raw_data0(handle, &raw));
    EXPECT_EQ(lux, 42.0f);
    EXPECT_EQ(raw, 42);
    EXPECT_EQ(rova_hal_i2c_bus_1.current_handle, nullptr);
}

TEST_F(LightSensorDriver, SleepClearsPowerAndWakeRestoresIt) {
    ASSERT_TRUE(bh1730_init(handle));
    chip.set_lux(100.0f);
    EXPECT_TRUE(rova_hal_light_sensor_sleep(handle, true));
    EXPECT_FALSE(chip.powered());
    EXPECT_EQ(chip.reg(0x00) & 0x02, 0x02); // ADC_EN kept
    // Starts at -1 so that the 0 checked below must come from the read, which still succeeds while
    // the sensor sleeps.
    float lux = -1;
    EXPECT_TRUE(bh1730_read_lux(handle, &lux));
    EXPECT_EQ(lux, 0.0f);
    EXPECT_TRUE(rova_hal_light_sensor_sleep(handle, false));
    EXPECT_TRUE(chip.powered());
    EXPECT_TRUE(bh1730_read_lux(handle, &lux));
    EXPECT_NEAR(lux, 100.0f, 1.0f);

    // A failed CONTROL read writes nothing.
    chip.refuse_write_byte(1);
    EXPECT_FALSE(bh1730_sleep_mode(handle, true));
    EXPECT_TRUE(chip.powered());
}

TEST_F(LightSensorDriver, LuxCommandSetsTheLightAndRefusesBadValues) {
    std::string error;
    auto socket = board::ControlSocket::open("tcp:127.0.0.1:0", error);
    ASSERT_TRUE(socket) << error;
    chips_commands_add(*socket);
    ASSERT_TRUE(bh1730_init(handle));

    EXPECT_EQ(socket->handle_line("lux 320.5"), "ok");
    float lux = 0;
    ASSERT_TRUE(bh1730_read_lux(handle, &lux));
    EXPECT_NEAR(lux, 320.5f, 2.0f);

    // "nan" needs its own case because it compares false with any bound, so a plain range check
    // would let it through.
    for(const char* line : {"lux", "lux 1 2", "lux abc", "lux -1", "lux nan", "lux inf", "lux 100001", "lux 5x"}) {
        EXPECT_TRUE(socket->handle_line(line).starts_with("error ")) << line;
    }
    ASSERT_TRUE(bh1730_read_lux(handle, &lux));
    EXPECT_NEAR(lux, 320.5f, 2.0f); // unchanged by the refused ones
}

} // namespace
