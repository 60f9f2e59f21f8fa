// Brightness units and the curve of each output, for the service and its
// tests.
#pragma once

#include "brightness_control/brightness_control.h"

#include <cstdint>

struct UserBrightness {
    uint8_t val; // 0..100
};

struct InternalBrightness {
    float val; // 0..1
};

struct BrightnessCurve {
    uint8_t min;
    uint8_t max;
    float power; // below 0.01 in magnitude: linear
};

InternalBrightness brightness_user_to_internal(UserBrightness brightness);
UserBrightness brightness_internal_to_user(InternalBrightness brightness);
InternalBrightness brightness_level_to_internal(uint8_t light_level);
UserBrightness brightness_clamp_to_user(int value);

// The output value of `brightness` on `curve`.
uint8_t brightness_curve_apply(const BrightnessCurve& curve, InternalBrightness brightness);

// The curve of each output, indexed by BrightnessControlModule.
const BrightnessCurve& brightness_curve_of(BrightnessControlModule module);
