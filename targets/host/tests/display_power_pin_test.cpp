// The front display's power line: the firmware drives it open-drain and
// watches both of its edges, and what holds it low from outside shows.
#include "prestart_support.h"

#include "peripherals/host_gpio.h"
#include "rova_hal/rova_hal_display_power.h"
#include "rova_hal/rova_hal_resources.h"

#include <gtest/gtest.h>

namespace {

int edges = 0;
void count_edge(void*) {
    edges++;
}

} // namespace

TEST(DisplayPowerPin, DrivesOpenDrainAndReadsTheLine) {
    prestart_once();
    rova_hal_display_power_pin_init();
    rova_hal_display_power_enable();
    EXPECT_EQ(host_gpio_get_line(&gpio_front_display_power_en), HostGpioLine::Released);
    EXPECT_TRUE(rova_hal_display_power_pin_read());

    rova_hal_display_power_disable();
    EXPECT_EQ(host_gpio_get_line(&gpio_front_display_power_en), HostGpioLine::Low);
    EXPECT_FALSE(rova_hal_display_power_pin_read());

    // Released by the pin but held low from outside: the read shows it.
    rova_hal_display_power_enable();
    host_gpio_drive(&gpio_front_display_power_en, false);
    EXPECT_FALSE(rova_hal_display_power_pin_read());
    host_gpio_release(&gpio_front_display_power_en);
    EXPECT_TRUE(rova_hal_display_power_pin_read());
}

TEST(DisplayPowerPin, BothEdgesCallTheCallbackWhileUnmasked) {
    prestart_once();
    rova_hal_display_power_pin_init();
    rova_hal_display_power_enable();
    rova_hal_display_power_pin_attach_callback(count_edge, nullptr);

    edges = 0;
    host_gpio_drive(&gpio_front_display_power_en, false);
    host_gpio_drive(&gpio_front_display_power_en, true);
    EXPECT_EQ(edges, 2);

    rova_hal_display_power_pin_interrupt_disable();
    host_gpio_drive(&gpio_front_display_power_en, false);
    host_gpio_drive(&gpio_front_display_power_en, true);
    EXPECT_EQ(edges, 2);

    rova_hal_display_power_pin_interrupt_enable();
    host_gpio_drive(&gpio_front_display_power_en, false);
    EXPECT_EQ(edges, 3);
    host_gpio_release(&gpio_front_display_power_en);
}
