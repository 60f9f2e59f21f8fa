// Kernel queries and delays on a running scheduler.
#include "rova/rova.h"

#include "freertos/port_host.h"

#include <gtest/gtest.h>

TEST(Kernel, QueriesOnAThread) {
    EXPECT_TRUE(rova_kernel_is_running());
    EXPECT_FALSE(rova_kernel_is_irq_or_masked());
    EXPECT_EQ(rova_kernel_get_tick_frequency(), 1000u);
    EXPECT_EQ(rova_ms_to_ticks(1234), 1234u);
    vPortHostEnterInterrupt(16 + 1);
    EXPECT_TRUE(rova_kernel_is_irq_or_masked());
    uint32_t tick = rova_get_tick();
    vPortHostExitInterrupt();
    EXPECT_LE(tick, rova_get_tick());
}

TEST(Kernel, DelayMsSleepsAtLeastTheFullTime) {
    // One more tick than asked, so that a delay begun late in a tick still
    // lasts the whole time.
    for(uint32_t ms : {1u, 5u}) {
        uint32_t start = rova_get_tick();
        rova_delay_ms(ms);
        EXPECT_GE(rova_get_tick() - start, ms + 1);
    }
    // Zero only yields.
    rova_delay_ms(0);
    rova_delay_tick(0);
}

TEST(Kernel, DelayMsSpinsInAnInterrupt) {
    vPortHostEnterInterrupt(16 + 1);
    uint32_t start = rova_get_tick();
    rova_delay_ms(3);
    uint32_t elapsed = rova_get_tick() - start;
    vPortHostExitInterrupt();
    EXPECT_GE(elapsed, 2u);
}

TEST(KernelDeathTest, DelaysThatCannotSleepStop) {
    EXPECT_DEATH(
        {
            vPortHostEnterInterrupt(16 + 1);
            rova_delay_tick(1);
        },
        "rova_check failed");
    EXPECT_DEATH(rova_delay_us(0xFFFFFFFFu), "rova_check failed");
}
