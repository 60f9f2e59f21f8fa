// The reading arithmetic: clamping, the five-reading mean, the level and its
// dead band below each level.
#include "../light_sensor_internal.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The lux whose mean maps exactly onto level value `x`.
float lux_at(float x) {
    return std::exp(x * std::log(10000.0f) / 15.0f);
}

void fill(LightSensorData& data, float lux) {
    for(uint32_t i = 0; i < LightSensorMeasurements; i++)
        light_sensor_data_add(&data, lux);
}

TEST(LightLevel, StartsAtOneLuxLevelZero) {
    const LightSensorData data = light_sensor_data_initial();
    EXPECT_EQ(data.state.level.val, 0);
    EXPECT_FLOAT_EQ(data.state.lux.mean, 1.0f);
    EXPECT_FLOAT_EQ(data.state.lux.instant, 1.0f);
    for(float m : data.measurements)
        EXPECT_FLOAT_EQ(m, 1.0f);
}

TEST(LightLevel, SteadyLightGivesItsLevel) {
    struct Case {
        float lux;
        float instant;
        uint8_t level;
    };
    constexpr Case cases[] = {
        {0.0f, 1.0f, 0},        {-5.0f, 1.0f, 0},       {1.0f, 1.0f, 0},          {10.0f, 10.0f, 3},
        {1000.0f, 1000.0f, 11}, {9999.0f, 9999.0f, 14}, {10000.0f, 10000.0f, 15}, {1e6f, 10000.0f, 15},
    };
    for(const auto& c : cases) {
        LightSensorData data = light_sensor_data_initial();
        fill(data, c.lux);
        EXPECT_FLOAT_EQ(data.state.lux.instant, c.instant) << c.lux;
        EXPECT_FLOAT_EQ(data.state.lux.mean, c.instant) << c.lux;
        EXPECT_EQ(data.state.level.val, c.level) << c.lux;
    }
}

TEST(LightLevel, MeanIsOfTheLastFiveReadings) {
    LightSensorData data = light_sensor_data_initial();
    light_sensor_data_add(&data, 101.0f);
    EXPECT_FLOAT_EQ(data.state.lux.mean, (101.0f + 4.0f) / 5.0f);
    fill(data, 1000.0f);
    light_sensor_data_add(&data, 6000.0f);
    EXPECT_FLOAT_EQ(data.state.lux.instant, 6000.0f);
    EXPECT_FLOAT_EQ(data.state.lux.mean, 2000.0f);
    EXPECT_EQ(data.state.level.val, 12);
    // Five more readings push the 6000 out of the ring.
    fill(data, 1000.0f);
    EXPECT_FLOAT_EQ(data.state.lux.mean, 1000.0f);
    EXPECT_EQ(data.state.level.val, 11);
}

TEST(LightLevel, LevelHoldsJustBelowItsBoundary) {
    LightSensorData data = light_sensor_data_initial();
    fill(data, lux_at(5.5f));
    ASSERT_EQ(data.state.level.val, 5);
    fill(data, lux_at(4.98f)); // within 1/30 of level 5
    EXPECT_EQ(data.state.level.val, 5);
    fill(data, lux_at(4.95f));
    EXPECT_EQ(data.state.level.val, 4);
    fill(data, lux_at(5.01f)); // rising over a boundary takes effect at once
    EXPECT_EQ(data.state.level.val, 5);
}

} // namespace
