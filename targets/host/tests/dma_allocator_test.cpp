// The GPDMA channel allocator.
#include "prestart_support.h"

#include "peripherals/host_interrupt.h"
#include "peripherals/host_power.h"
#include "rova_hal/rova_hal_dma.h"

#include <gtest/gtest.h>

namespace {

class DmaTest : public testing::Test {
  protected:
    void SetUp() override {
        prestart_once();
    }
};

using DmaDeathTest = DmaTest;

} // namespace

TEST_F(DmaTest, HandsOutTheHighestFreeChannelOfTwelve) {
    uint32_t channel = 99;
    // The counter is unsigned, so `expected >= 0` would hold forever; the pass for channel 0
    // leaves by the break instead.
    for(uint32_t expected = 11; expected + 1 > 0; expected--) {
        ASSERT_TRUE(rova_hal_dma_allocate_gpdma_channel(&channel));
        EXPECT_EQ(channel, expected);
        EXPECT_EQ(rova_hal_dma_get_gpdma_interrupt_id(channel),
                  RovaHalInterruptId(RovaHalInterruptIdGPDMA1Channel0 + expected));
        if(expected == 0) break;
    }
    // 99 lies outside 0 to 11, so finding it unchanged shows that a failed allocation leaves the
    // output alone.
    channel = 99;
    EXPECT_FALSE(rova_hal_dma_allocate_gpdma_channel(&channel));
    EXPECT_EQ(channel, 99u);

    // A freed channel is the next one out, without its old handler.
    rova_hal_interrupt_set_isr(
        RovaHalInterruptIdGPDMA1Channel7, [](void*) {}, nullptr);
    rova_hal_dma_free_gpdma_channel(7);
    EXPECT_FALSE(host_nvic_is_enabled(36));
    // 7 was freed first, yet 11 comes out before it.
    rova_hal_dma_free_gpdma_channel(11);
    ASSERT_TRUE(rova_hal_dma_allocate_gpdma_channel(&channel));
    EXPECT_EQ(channel, 11u);
    ASSERT_TRUE(rova_hal_dma_allocate_gpdma_channel(&channel));
    EXPECT_EQ(channel, 7u);
    // Channels stay taken across tests in one process, and the death test below needs channel 3
    // not handed out.
    for(uint32_t n = 0; n < 12; n++)
        rova_hal_dma_free_gpdma_channel(n);
}

TEST_F(DmaDeathTest, InterruptIdOfAChannelNotHandedOutStopsTheSystem) {
    // 3 is a real channel that nobody holds, 16 is past the last one. Each call ends only the
    // child process of its EXPECT_EXIT.
    EXPECT_EXIT(rova_hal_dma_get_gpdma_interrupt_id(3), testing::ExitedWithCode(HostExitReset), "rova_check failed");
    EXPECT_EXIT(rova_hal_dma_get_gpdma_interrupt_id(16), testing::ExitedWithCode(HostExitReset), "rova_check failed");
}
