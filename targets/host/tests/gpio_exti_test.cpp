// Pin configuration and external-interrupt callbacks driven from the board.
#include "prestart_support.h"

#include "cmsis/cmsis_host.h"
#include "peripherals/host_gpio.h"
#include "peripherals/host_power.h"
#include "rova_hal/rova_hal_gpio.h"
#include "rova_hal/rova_hal_resources.h"

#include <gtest/gtest.h>

namespace {

struct Calls {
    int count = 0;
    // Starts true and is ANDed on each call, so a single call outside interrupt context leaves it
    // false until the record is reset.
    bool in_isr = true;
    uint32_t ipsr = 0;
};

void count_call(void* context) {
    auto* calls = static_cast<Calls*>(context);
    calls->count++;
    calls->in_isr = calls->in_isr && rova_kernel_is_irq_or_masked();
    calls->ipsr = __get_IPSR();
}

class GpioTest : public testing::Test {
  protected:
    void SetUp() override {
        prestart_once();
    }
};

using GpioDeathTest = GpioTest;

// Pins with free line numbers, one per test.
const GpioPin pin_c13 = {&gpio_ports[2], 1u << 13};
const GpioPin pin_e13 = {&gpio_ports[4], 1u << 13};
const GpioPin pin_d14 = {&gpio_ports[3], 1u << 14};
const GpioPin pin_e14 = {&gpio_ports[4], 1u << 14};

} // namespace

TEST_F(GpioTest, EdgesCallTheCallbackInInterruptContext) {
    struct Case {
        GpioMode mode;
        int rise_calls;
        int fall_calls;
    };
    const Case cases[] = {
        {GpioModeInterruptRise, 1, 0},
        {GpioModeInterruptFall, 0, 1},
        {GpioModeInterruptRiseFall, 1, 1},
    };
    // Static because the callback stays registered with this pointer after the test returns.
    static Calls calls;
    rova_hal_gpio_init(&gpio_bq25798_irq, GpioModeInterruptRise, GpioPullNo, GpioSpeedLow);
    // The pin has to start low, or the first drive to high in the loop would be no edge. Each pass
    // ends low again for the same reason.
    host_gpio_drive(&gpio_bq25798_irq, false);
    rova_hal_gpio_add_int_callback(&gpio_bq25798_irq, count_call, &calls);
    for(const Case& c : cases) {
        rova_hal_gpio_init(&gpio_bq25798_irq, c.mode, GpioPullNo, GpioSpeedLow);
        rova_hal_gpio_enable_int_callback(&gpio_bq25798_irq);
        // Cleared after the mode change, so only the edges driven below count.
        calls = Calls{};
        host_gpio_drive(&gpio_bq25798_irq, true);
        EXPECT_EQ(calls.count, c.rise_calls) << int(c.mode);
        host_gpio_drive(&gpio_bq25798_irq, false);
        // The count adds up over both edges: rise-and-fall mode gives 1 after the rise and 2 here,
        // fall mode 0 and then 1.
        EXPECT_EQ(calls.count, c.rise_calls + c.fall_calls) << int(c.mode);
        // The same level again is no edge.
        host_gpio_drive(&gpio_bq25798_irq, false);
        EXPECT_EQ(calls.count, c.rise_calls + c.fall_calls) << int(c.mode);
        EXPECT_TRUE(calls.in_isr);
        if(calls.count) {
            // IPSR holds the exception number, and on Cortex-M the external interrupts start at
            // 16: 33 here is interrupt 17.
            EXPECT_EQ(calls.ipsr, 16 + 11 + 6u);
        }
    }
    // Masked: no call, and the callback stays for later.
    rova_hal_gpio_disable_int_callback(&gpio_bq25798_irq);
    calls = Calls{};
    host_gpio_drive(&gpio_bq25798_irq, true);
    host_gpio_drive(&gpio_bq25798_irq, false);
    EXPECT_EQ(calls.count, 0);
    rova_hal_gpio_enable_int_callback(&gpio_bq25798_irq);
    host_gpio_drive(&gpio_bq25798_irq, true);
    // Exactly 1: the two edges driven while masked are dropped, not delivered late when the
    // callback is enabled again.
    EXPECT_EQ(calls.count, 1);
    EXPECT_TRUE(rova_hal_gpio_read(&gpio_bq25798_irq));
}

TEST_F(GpioTest, ReconfiguringTheSourcePinSwitchesItsLineOffButAnotherPortsPinDoesNot) {
    static Calls calls;
    rova_hal_gpio_init(&pin_c13, GpioModeInterruptRiseFall, GpioPullNo, GpioSpeedLow);
    rova_hal_gpio_add_int_callback(&pin_c13, count_call, &calls);
    // Same line number on port E: the line stays with port C.
    rova_hal_gpio_init_simple(&pin_e13, GpioModeInput);
    // Setting up a pin may clear a line only if its own port is the line's source; otherwise
    // configuring E13 would silently cut off C13's callback.
    EXPECT_TRUE(host_exti_lines[13].interrupt_unmasked);
    EXPECT_TRUE(host_exti_lines[13].rising_trigger);
    host_gpio_drive(&pin_e13, true);
    EXPECT_EQ(calls.count, 0);
    host_gpio_drive(&pin_c13, true);
    EXPECT_EQ(calls.count, 1);
    rova_hal_gpio_init_simple(&pin_c13, GpioModeInput);
    EXPECT_FALSE(host_exti_lines[13].interrupt_unmasked);
    EXPECT_FALSE(host_exti_lines[13].rising_trigger);
    EXPECT_FALSE(host_exti_lines[13].falling_trigger);
    // A falling edge the old mode would have reported. The callback is still registered, so the
    // count stays at 1 only because the line is off.
    host_gpio_drive(&pin_c13, false);
    EXPECT_EQ(calls.count, 1);
}

TEST_F(GpioTest, PinLevelsFollowModeOutputAndPull) {
    const GpioPin& pin = gpio_front_display_power_en;
    rova_hal_gpio_init_simple(&pin, GpioModeOutputPushPull);
    rova_hal_gpio_write(&pin, true);
    EXPECT_TRUE(rova_hal_gpio_read(&pin));
    EXPECT_EQ(host_gpio_get_line(&pin), HostGpioLine::High);
    rova_hal_gpio_write(&pin, false);
    EXPECT_EQ(host_gpio_get_line(&pin), HostGpioLine::Low);
    rova_hal_gpio_init_simple(&pin, GpioModeOutputOpenDrain);
    rova_hal_gpio_write(&pin, true);
    // An open-drain output never drives high: writing true just lets go of the line, where
    // push-pull gave High above.
    EXPECT_EQ(host_gpio_get_line(&pin), HostGpioLine::Released);
    rova_hal_gpio_init(&pin, GpioModeInput, GpioPullUp, GpioSpeedLow);
    EXPECT_TRUE(rova_hal_gpio_read(&pin));
    // Port index 1, bit 12 is this same pin. The pull chosen at init is also recorded for standby,
    // and changing to pull-down has to clear the pull-up bit as well as set its own.
    EXPECT_TRUE(gpio_ports[1].standby_pull_up & (1u << 12));
    rova_hal_gpio_init(&pin, GpioModeInput, GpioPullDown, GpioSpeedLow);
    EXPECT_FALSE(rova_hal_gpio_read(&pin));
    EXPECT_FALSE(gpio_ports[1].standby_pull_up & (1u << 12));
    EXPECT_TRUE(gpio_ports[1].standby_pull_down & (1u << 12));
    EXPECT_EQ(rova_hal_gpio_get_pin_num(&pin), 12);
    const GpioPin none = {&gpio_ports[0], 0};
    // With no bit set the search runs past pins 0 to 15 and gives 16.
    EXPECT_EQ(rova_hal_gpio_get_pin_num(&none), 16);
}

TEST_F(GpioDeathTest, MisuseStopsTheSystem) {
    static Calls calls;
    EXPECT_EXIT(
        {
            rova_hal_gpio_add_int_callback(&pin_d14, count_call, &calls);
            rova_hal_gpio_add_int_callback(&pin_e14, count_call, &calls);
        },
        testing::ExitedWithCode(HostExitReset), "rova_check failed");
    EXPECT_EXIT(rova_hal_gpio_init(&pin_d14, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedLow),
                testing::ExitedWithCode(HostExitReset), "rova_check failed");
    // 3 sets bits 0 and 1, while init accepts a single pin.
    const GpioPin two_bits = {&gpio_ports[0], 3};
    EXPECT_EXIT(rova_hal_gpio_init_simple(&two_bits, GpioModeInput), testing::ExitedWithCode(HostExitReset),
                "rova_check failed");
    // D14 has no callback in this process, so the null pointer alone is what gets refused.
    EXPECT_EXIT(rova_hal_gpio_add_int_callback(&pin_d14, nullptr, nullptr), testing::ExitedWithCode(HostExitReset),
                "rova_check failed");
}
