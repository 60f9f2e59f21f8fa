// The battery model: the built-in curves looked up at telling points, and
// the NTC conversion.
#include "power/power_calibration.h"

#include <gtest/gtest.h>

namespace {

struct LookupCase {
    int32_t mv;
    int32_t ma;
    uint8_t percent;
};

TEST(BatteryModel, BuiltInCurvesGiveThePercentageOfTheNearestPoint) {
    const PowerBatCalibration* cal = power_get_crude_calibration();
    constexpr LookupCase cases[] = {
        {3700, 0, 45},                                      // curve 10, nearest 3709 mV
        {3641, 0, 35},                                      // 22 mV from 35 % and 40 %: the lower wins
        {3700, 2, 45},                                      // charging: read as 3690 mV
        {3700, 1, 45},                                      // no correction at 1 mA
        {3719, 2, 45},                                      // 3709 after the correction, not 3719 (50 %)
        {3765, 2, 50},                                      // 3755 mV, the 50 % point
        {4300, 0, 100},    {2500, 0, 0}, {3700, -3200, 95}, // beyond the range: curve 0
        {3900, 1500, 50},                                   // curve 15
        {4213, 3000, 100},                                  // curve 20, last point absolute
        {2643, -3000, 0},
    };
    for(const auto& c : cases)
        EXPECT_EQ(power_get_battery_charge(cal, c.mv, c.ma), c.percent) << c.mv << " mV " << c.ma << " mA";
}

TEST(BatteryModel, InterpolatedCurvesRiseAndLieBetweenTheirNeighbours) {
    const PowerBatCalibration* cal = power_get_crude_calibration();
    ASSERT_EQ(cal->percent_points, 21);
    ASSERT_EQ(cal->current_points, 21);
    EXPECT_TRUE(cal->is_in_flash);
    // A higher current shifts the curve up, so the same voltage reads lower.
    for(int32_t ma = -3000; ma < 3000; ma += 300)
        EXPECT_GE(power_get_battery_charge(cal, 3800, ma), power_get_battery_charge(cal, 3800, ma + 300)) << ma;
    // Within one curve, a higher voltage never reads lower.
    for(int32_t mv = 2500; mv < 4300; mv += 10)
        EXPECT_LE(power_get_battery_charge(cal, mv, -600), power_get_battery_charge(cal, mv + 10, -600)) << mv;
}

TEST(BatteryModel, NtcReadingBecomesCelsius) {
    EXPECT_NEAR(power_ntc_resistance_from_percent(50.0f), 6267.0f, 2.0f);
    EXPECT_NEAR(power_get_temperature_battery_celsius(50.0f), 37.8f, 0.1f);
    EXPECT_NEAR(power_ntc_resistance_from_percent(60.0f), 10436.0f, 2.0f);
    EXPECT_NEAR(power_get_temperature_battery_celsius(60.0f), 23.9f, 0.1f);
}

} // namespace
