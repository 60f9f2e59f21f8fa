// A test's manual clock keeps the kernel's tick while SysTick raises its
// exception: only the test moves it.
#include "freertos/port_host.h"
#include "peripherals/host_clock.h"
#include "rova/rova.h"
#include "rova_hal/rova_hal_clock.h"
#include "rova_hal/rova_hal_interrupt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

extern "C" bool rova_test_main_manual_clock() {
    return true;
}

namespace {

// Asked for before the test main chooses the manual clock, which wins.
[[maybe_unused]] const bool tick_from_interrupt = [] {
    vPortHostUseTickInterrupt();
    return true;
}();

} // namespace

TEST(KernelManualTick, SysTicksInterruptLeavesTheManualClockAlone) {
    ASSERT_TRUE(xPortHostClockIsManual());
    ASSERT_FALSE(xPortHostTickIsInterrupt());
    rova_hal_interrupt_init();
    rova_hal_clock_init_early();
    const uint32_t start = rova_get_tick();
    const uint64_t raised = host_systick_stats().raised;
    while(host_systick_stats().raised < raised + 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(rova_get_tick(), start);
    vPortHostAdvanceClock(3);
    EXPECT_EQ(rova_get_tick(), start + 3);
}
