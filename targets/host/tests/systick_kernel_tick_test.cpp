// The kernel's tick as the firmware's process counts it: one tick per
// SysTick exception, raised by the SysTick model at the programmed rate.
#include "freertos/port_host.h"
#include "peripherals/host_clock.h"
#include "rova/rova.h"
#include "rova_hal/rova_hal_clock.h"
#include "rova_hal/rova_hal_interrupt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Before the scheduler starts, as rova_hal_os_init does on the device.
[[maybe_unused]] const bool tick_from_interrupt = [] {
    vPortHostUseTickInterrupt();
    return true;
}();

void host_sleep_until(bool (*done)()) {
    while(!done())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::atomic<bool> delay_ended{false};

} // namespace

TEST(KernelTick, MovesOnlyWithSysTicksInterrupt) {
    using namespace host_clock_bits;
    ASSERT_TRUE(xPortHostTickIsInterrupt());
    rova_hal_interrupt_init();
    rova_hal_clock_init_early();
    const uint32_t start = rova_get_tick();
    rova_delay_ms(5);
    EXPECT_GE(rova_get_tick(), start + 5);

    // Its interrupt off, SysTick still counts but the tick stands still, and
    // a thread's delay does not end.
    host_clock_write(HostClockRegister::SysTickCtrl, SysTickClkSource | SysTickEnable);
    host_sleep_until([] { return !host_systick_pending(); });
    const uint32_t stopped = rova_get_tick();
    RovaThread* sleeper = rova_thread_alloc_ex(
        "Sleeper", 4096,
        [](void*) -> int32_t {
            rova_delay_ms(2);
            delay_ended = true;
            return 0;
        },
        nullptr);
    rova_thread_start(sleeper);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(rova_get_tick(), stopped);
    EXPECT_FALSE(delay_ended);

    host_clock_write(HostClockRegister::SysTickCtrl, SysTickClkSource | SysTickInt | SysTickEnable);
    EXPECT_TRUE(rova_thread_join(sleeper));
    EXPECT_TRUE(delay_ended);
    EXPECT_GT(rova_get_tick(), stopped);
    rova_thread_free(sleeper);
}
