// Brightness units and the output curves.
#include "brightness_curve.h"

#include "light_sensor/light_sensor.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Converts between a 0..100 user percentage, a 0..1 fraction and the light sensor's level, and
// turns the fraction into the value an output takes. A caller makes an InternalBrightness first,
// then looks up the output's row and applies it; no state is kept between calls.
constexpr float LinearBelow = 0.01f;

constexpr std::array<BrightnessCurve, BrightnessControlModuleCount> curves = {{
    {1, 100, 2.0f}, // front display, percent
    {1, 71, 3.0f},  // back display, contrast
    {5, 90, 0.0f},  // status lights, percent
}};

} // namespace

InternalBrightness brightness_user_to_internal(UserBrightness brightness) {
    return {float(brightness.val) / 100.0f};
}

UserBrightness brightness_internal_to_user(InternalBrightness brightness) {
    return brightness_clamp_to_user(int(std::lround(brightness.val * 100.0f)));
}

InternalBrightness brightness_level_to_internal(uint8_t light_level) {
    return {float(light_level) / float(LIGHT_SENSOR_LEVEL_MAX)};
}

UserBrightness brightness_clamp_to_user(int value) {
    return {uint8_t(std::clamp(value, 0, 100))};
}

uint8_t brightness_curve_apply(const BrightnessCurve& curve, InternalBrightness brightness) {
    const float v = brightness.val;
    // The exponential is scaled so that 0 and 1 stay put and land on min and max. With power 2 and
    // v 0.5, w is about 0.269, and 1 + 99 * 0.269 rounds to 28. A power near zero would make the
    // divisor vanish, hence the straight line.
    const float w =
        std::fabs(curve.power) < LinearBelow ? v : (std::exp(v * curve.power) - 1.0f) / (std::exp(curve.power) - 1.0f);
    return uint8_t(std::lround(float(curve.min) + float(curve.max - curve.min) * w));
}

const BrightnessCurve& brightness_curve_of(BrightnessControlModule module) {
    rova_check(module < BrightnessControlModuleCount);
    return curves[module];
}
