// The front display service without a battery at start: frames are kept
// but nothing reaches the panel, sleep requests only touch the power line,
// and the panel starts when the power service reports the battery.
#include "front_display/testing/front_display_test_support.h"

#include "peripherals/host_gpio.h"
#include "peripherals/host_row_scan.h"
#include "rova_hal/rova_hal_display_power.h"

#include <gtest/gtest.h>

namespace {

using namespace front_display_test;

void publish(FakePower& fake, uint8_t type) {
    fake.publish(PowerEventType(type));
}

TEST(FrontDisplayStart, WaitsForTheBatteryThenShowsTheKeptFrame) {
    static FakePower fake;
    fake.set_battery_ready(false);
    FrontDisplaySrv* display = start_service(fake);
    Frame white = filled(255);
    Frame grey = filled(128);

    front_display_draw(display, white.data());
    front_display_sleep_mode(display, true);
    front_display_sleep_mode(display, false);
    // The power line glitches low: Off for a panel that never started.
    host_gpio_drive(&gpio_front_display_power_en, false);
    // A draw returns once everything queued before it was handled.
    front_display_draw(display, grey.data());
    EXPECT_FALSE(host_tim5.counter_enabled);
    EXPECT_EQ(host_gpio_get_line(&gpio_front_display_power_en), HostGpioLine::Released);
    // The line comes back unseen (as during a power reset), so that the
    // battery, not the line, starts the panel here.
    rova_hal_display_power_pin_interrupt_disable();
    host_gpio_release(&gpio_front_display_power_en);
    rova_hal_display_power_pin_interrupt_enable();
    rova_delay_ms(20);
    EXPECT_FALSE(host_tim5.counter_enabled);
    EXPECT_TRUE(panel_at(0));

    // Other power events change nothing; the battery starts the panel with
    // the frame kept meanwhile.
    publish(fake, PowerEventChargingStateUpdate);
    publish(fake, PowerEventBatteryPresent);
    FrontDisplayGammaLut gamma;
    front_display_build_gamma_lut(100, gamma);
    EXPECT_TRUE(wait_for([&] { return panel_at(gamma[128]); }));

    // A second report finds the panel running and no subscription left.
    publish(fake, PowerEventBatteryPresent);
    front_display_draw(display, white.data());
    EXPECT_TRUE(wait_for([] { return panel_at(65535); }));
}

} // namespace
