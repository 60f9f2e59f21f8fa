// Event groups of the kernel shim.
#include "shim_test_support.h"

#include "event_groups.h"

#include <gtest/gtest.h>

#include <atomic>

// Pins down when a wait on an event group is met, what value it returns and which bits it clears,
// first by polling with zero ticks, then with a blocked task, then through the timer task.
TEST(ShimEventGroup, WaitAllAnyAndClearOnExit) {
    StaticEventGroup_t block;
    EventGroupHandle_t group = xEventGroupCreateStatic(&block);
    xEventGroupSetBits(group, 0x1);
    // All of 0 and 1 with only 0 set: not met, bit 0 stays.
    EXPECT_EQ(xEventGroupWaitBits(group, 0x3, pdTRUE, pdTRUE, 0), 0x1u);
    EXPECT_EQ(xEventGroupGetBits(group), 0x1u);
    // Either bit is enough now. The value returned is the one from before the clear, hence 0x1
    // here and 0x0 below.
    EXPECT_EQ(xEventGroupWaitBits(group, 0x3, pdTRUE, pdFALSE, 0), 0x1u);
    EXPECT_EQ(xEventGroupGetBits(group), 0x0u);
    EXPECT_EQ(xEventGroupClearBits(group, 0), 0u);
    vEventGroupDelete(group);
}

TEST(ShimEventGroup, SetWakesAWaiterWithTheValueBeforeClearing) {
    StaticEventGroup_t block;
    EventGroupHandle_t group = xEventGroupCreateStatic(&block);
    std::atomic<EventBits_t> got{0};
    TestTask task("Waiter", 20, [&] { got = xEventGroupWaitBits(group, 0x6, pdTRUE, pdTRUE, portMAX_DELAY); });
    task.wait_blocked();
    xEventGroupSetBits(group, 0x2);
    advance(0);
    EXPECT_EQ(eTaskGetState(task.handle()), eBlocked);
    // 0x2 | 0x5 gives 0x7, which holds both bits of 0x6. The clear on exit takes just 0x6, so bit
    // 0 remains.
    xEventGroupSetBits(group, 0x5);
    task.join();
    EXPECT_EQ(got.load(), 0x7u);
    EXPECT_EQ(xEventGroupGetBits(group), 0x1u);
    vEventGroupDelete(group);
}

TEST(ShimEventGroup, SetFromIsrIsDeferredToTheTimerTask) {
    StaticEventGroup_t block;
    EventGroupHandle_t group = xEventGroupCreateStatic(&block);
    vPortHostEnterInterrupt(16 + 2);
    EXPECT_EQ(xEventGroupSetBitsFromISR(group, 0x8, nullptr), pdPASS);
    vPortHostExitInterrupt();
    // The interrupt call only queues the set, so this wait may block until the timer task has
    // carried it out.
    EXPECT_EQ(xEventGroupWaitBits(group, 0x8, pdFALSE, pdFALSE, portMAX_DELAY), 0x8u);
    vEventGroupDelete(group);
}

TEST(ShimEventGroupDeathTest, KernelBitsAreRefused) {
    StaticEventGroup_t block;
    EventGroupHandle_t group = xEventGroupCreateStatic(&block);
    // Bit 24 is the lowest of the top eight bits, which the kernel keeps for itself.
    EXPECT_DEATH(xEventGroupSetBits(group, 0x1000000), "FreeRTOS Assert");
}
