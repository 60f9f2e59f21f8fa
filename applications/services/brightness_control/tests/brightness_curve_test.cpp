// The output curves and the unit conversions, as a table of brightness in
// and values out.
#include "../brightness_curve.h"

#include <gtest/gtest.h>

namespace {

// Checks the curves against literal values worked out beforehand, one row per user brightness, and
// then the conversions at their rounding and clamping edges. Each row goes through the same two
// steps as a real setting: percentage to fraction, then fraction through the curve of each output.
struct Row {
    uint8_t user;
    uint8_t front;
    uint8_t back;
    uint8_t lights;
};

TEST(BrightnessCurves, ManualValuesMapThroughEachCurve) {
    const Row rows[] = {
        {0, 1, 1, 5},       {50, 28, 14, 48}, // 47.5 rounds away from zero
        {100, 100, 71, 90}, {60, 37, 20, 56}, {1, 1, 1, 6},
    };
    for(const Row& row : rows) {
        // For 60 the front gives 1 + 99 * 0.363 = 36.9, so 37; the lights, being linear, give 5 +
        // 85 * 0.6 = 56.
        const InternalBrightness b = brightness_user_to_internal({row.user});
        EXPECT_EQ(brightness_curve_apply(brightness_curve_of(BrightnessControlModuleFrontDisplay), b), row.front)
            << int(row.user);
        EXPECT_EQ(brightness_curve_apply(brightness_curve_of(BrightnessControlModuleBackDisplay), b), row.back)
            << int(row.user);
        EXPECT_EQ(brightness_curve_apply(brightness_curve_of(BrightnessControlModuleStatusLights), b), row.lights)
            << int(row.user);
    }
}

TEST(BrightnessCurves, UnitConversions) {
    EXPECT_FLOAT_EQ(brightness_level_to_internal(15).val, 1.0f);
    EXPECT_FLOAT_EQ(brightness_level_to_internal(9).val, 0.6f);
    // 60.5 rounds up to 61, where plain truncation would give 60.
    EXPECT_EQ(brightness_internal_to_user({0.605f}).val, 61);
    EXPECT_EQ(brightness_internal_to_user({0.6f}).val, 60);
    EXPECT_EQ(brightness_clamp_to_user(300).val, 100);
    EXPECT_EQ(brightness_clamp_to_user(-5).val, 0);
}

} // namespace
