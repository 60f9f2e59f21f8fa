// The light-sensor service's reading arithmetic, for its own sources and
// tests.
#pragma once

#include "light_sensor/light_sensor.h"

#include <array>
#include <cstdint>

constexpr float LightSensorLuxMin = 1.0f;
constexpr float LightSensorLuxMax = 10000.0f;
constexpr uint32_t LightSensorMeasurements = 5;

struct LightSensorData {
    std::array<float, LightSensorMeasurements> measurements;
    uint32_t measurement_index;
    LightSensorState state;
};

// Every measurement and the mean 1 lux, level 0.
LightSensorData light_sensor_data_initial();

// Takes one reading in lux into the ring and updates mean, instant and level.
void light_sensor_data_add(LightSensorData* data, float lux);
