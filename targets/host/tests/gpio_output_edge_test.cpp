// An output pin whose external line is armed sees its own writes as edges,
// as the silicon's input buffer does: the level is what the line shows.
#include "prestart_support.h"

#include "peripherals/host_gpio.h"
#include "rova_hal/rova_hal_gpio.h"

#include <gtest/gtest.h>

namespace {

int edges = 0;
void count_edge(void*) {
    edges++;
}

TEST(GpioOutputEdge, OwnWritesRaiseTheArmedLinesEdges) {
    prestart_once();
    struct Case {
        GpioPin pin;
        GpioMode output;
    };
    const Case cases[] = {
        {{&gpio_ports[5], 1u << 10}, GpioModeOutputOpenDrain},
        {{&gpio_ports[5], 1u << 11}, GpioModeOutputPushPull},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(int(c.output));
        // Armed for both edges, then made an output with the line kept.
        rova_hal_gpio_init(&c.pin, GpioModeInterruptRiseFall, GpioPullUp, GpioSpeedLow);
        rova_hal_gpio_init(&c.pin, c.output, GpioPullUp, GpioSpeedLow);
        rova_hal_gpio_write(&c.pin, true);
        rova_hal_gpio_add_int_callback(&c.pin, count_edge, nullptr);
        edges = 0;
        rova_hal_gpio_write(&c.pin, false);
        EXPECT_EQ(edges, 1);
        rova_hal_gpio_write(&c.pin, true);
        EXPECT_EQ(edges, 2);
        rova_hal_gpio_write(&c.pin, true); // same level: no edge
        EXPECT_EQ(edges, 2);

        // Masked: writes raise nothing.
        rova_hal_gpio_disable_int_callback(&c.pin);
        rova_hal_gpio_write(&c.pin, false);
        rova_hal_gpio_write(&c.pin, true);
        EXPECT_EQ(edges, 2);
        rova_hal_gpio_enable_int_callback(&c.pin);
    }

    // Open drain held low from outside: letting go or pulling low changes
    // nothing on the line, so no edge.
    const GpioPin& open_drain = cases[0].pin;
    host_gpio_drive(&open_drain, false);
    edges = 0;
    rova_hal_gpio_write(&open_drain, false);
    rova_hal_gpio_write(&open_drain, true);
    EXPECT_EQ(edges, 0);
    host_gpio_release(&open_drain);
}

} // namespace
