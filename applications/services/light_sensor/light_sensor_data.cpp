#include "light_sensor_internal.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// 15 / ln(10000): maps 1..10000 lux onto levels 0..15.
constexpr float LevelPerLnLux = 1.6286043f;
// A level changes only when the mean moved this far past it, so a light at
// a level boundary does not make the level flicker.
constexpr float LevelDeadBand = 1.0f / 30.0f;

} // namespace

LightSensorData light_sensor_data_initial() {
    LightSensorData data{};
    data.measurements.fill(1.0f);
    data.measurement_index = 0;
    data.state.lux = {1.0f, 1.0f};
    data.state.level.val = 0;
    return data;
}

void light_sensor_data_add(LightSensorData* data, float lux) {
    const float sample = std::clamp(lux, LightSensorLuxMin, LightSensorLuxMax);
    data->state.lux.instant = sample;
    data->measurements[data->measurement_index] = sample;
    data->measurement_index = (data->measurement_index + 1) % LightSensorMeasurements;
    const float mean =
        std::accumulate(data->measurements.begin(), data->measurements.end(), 0.0f) / float(LightSensorMeasurements);
    data->state.lux.mean = mean;
    const float x = std::log(mean) * LevelPerLnLux;
    if(std::fabs(x - float(data->state.level.val)) > LevelDeadBand) data->state.level.val = uint8_t(std::floor(x));
}
