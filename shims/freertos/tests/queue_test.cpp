// Queues, semaphores and mutexes of the kernel shim.
#include "shim_test_support.h"

#include "queue.h"
#include "semphr.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Checks order, limits and ownership in the shim's queues, semaphores and mutexes. SmallQueue
// holds a queue of three uint32_t items together with its storage and deletes it at the end of the
// test, so full and empty are three calls away. Calls with zero ticks show a refusal at once. The
// blocking cases run in a TestTask, which must be blocked before the test moves the clock or
// sends.
struct SmallQueue {
    StaticQueue_t block{};
    uint8_t storage[3 * sizeof(uint32_t)]{};
    // Must stay below block and storage: members are initialized in the order they are declared,
    // so their zeroing would otherwise run after the create call and wipe the queue.
    QueueHandle_t handle = xQueueCreateStatic(3, sizeof(uint32_t), storage, &block);
    ~SmallQueue() {
        vQueueDelete(handle);
    }
};

} // namespace

TEST(ShimQueue, FifoAndFrontSend) {
    SmallQueue q;
    uint32_t a = 1, b = 2, c = 3, out = 0;
    EXPECT_EQ(xQueueSend(q.handle, &a, 0), pdPASS);
    EXPECT_EQ(xQueueSend(q.handle, &b, 0), pdPASS);
    // Goes ahead of 1 and 2, so the queue now reads 3, 1, 2 and is full.
    EXPECT_EQ(xQueueSendToFront(q.handle, &c, 0), pdPASS);
    EXPECT_EQ(xQueueSend(q.handle, &a, 0), errQUEUE_FULL);
    EXPECT_EQ(uxQueueSpacesAvailable(q.handle), 0u);
    for(uint32_t expected : {3u, 1u, 2u}) {
        ASSERT_EQ(xQueueReceive(q.handle, &out, 0), pdPASS);
        EXPECT_EQ(out, expected);
    }
    EXPECT_EQ(xQueueReceive(q.handle, &out, 0), errQUEUE_EMPTY);
}

TEST(ShimQueue, SendWaitsForRoomUntilItsTimeout) {
    SmallQueue q;
    uint32_t v = 7;
    for(int i = 0; i < 3; i++)
        xQueueSend(q.handle, &v, 0);
    std::atomic<BaseType_t> result{pdPASS};
    TestTask task("Sender", 20, [&] { result = xQueueSend(q.handle, &v, 10); });
    // The sender has to be waiting before the clock moves. Otherwise its 10 ticks could start
    // after the advance, and nothing would end the wait that join depends on.
    task.wait_blocked();
    advance(10);
    task.join();
    EXPECT_EQ(result.load(), errQUEUE_FULL);
}

TEST(ShimQueue, BlockedReceiverTakesWhatIsSent) {
    SmallQueue q;
    std::atomic<uint32_t> got{0};
    TestTask task("Receiver", 20, [&] {
        uint32_t out = 0;
        if(xQueueReceive(q.handle, &out, portMAX_DELAY) == pdPASS) got = out;
    });
    // With no receiver waiting yet, the send would wake nobody and woken would stay pdFALSE.
    task.wait_blocked();
    uint32_t v = 42;
    BaseType_t woken = pdFALSE;
    vPortHostEnterInterrupt(16 + 1);
    EXPECT_EQ(xQueueSendFromISR(q.handle, &v, &woken), pdPASS);
    vPortHostExitInterrupt();
    EXPECT_EQ(woken, pdTRUE);
    task.join();
    EXPECT_EQ(got.load(), 42u);
}

TEST(ShimQueue, FromIsrNeverWaits) {
    SmallQueue q;
    uint32_t v = 1;
    vPortHostEnterInterrupt(16 + 1);
    for(int i = 0; i < 3; i++)
        EXPECT_EQ(xQueueSendFromISR(q.handle, &v, nullptr), pdPASS);
    EXPECT_EQ(xQueueSendFromISR(q.handle, &v, nullptr), errQUEUE_FULL);
    uint32_t out;
    for(int i = 0; i < 3; i++)
        EXPECT_EQ(xQueueReceiveFromISR(q.handle, &out, nullptr), pdPASS);
    EXPECT_EQ(xQueueReceiveFromISR(q.handle, &out, nullptr), errQUEUE_EMPTY);
    vPortHostExitInterrupt();
}

TEST(ShimSemaphore, BinaryAndCounting) {
    StaticSemaphore_t binary_block, counting_block;
    SemaphoreHandle_t binary = xSemaphoreCreateBinaryStatic(&binary_block);
    EXPECT_EQ(xSemaphoreTake(binary, 0), pdFAIL);
    EXPECT_EQ(xSemaphoreGive(binary), pdPASS);
    // A binary semaphore holds at most one, so a second give without a take between is refused.
    EXPECT_EQ(xSemaphoreGive(binary), pdFAIL);
    EXPECT_EQ(xSemaphoreTake(binary, 0), pdPASS);

    // Maximum 3, starting at 2: one give fills it, the next is refused, and three takes empty it.
    SemaphoreHandle_t counting = xSemaphoreCreateCountingStatic(3, 2, &counting_block);
    EXPECT_EQ(uxSemaphoreGetCount(counting), 2u);
    EXPECT_EQ(xSemaphoreGive(counting), pdPASS);
    EXPECT_EQ(xSemaphoreGive(counting), pdFAIL);
    for(int i = 0; i < 3; i++)
        EXPECT_EQ(xSemaphoreTake(counting, 0), pdPASS);
    EXPECT_EQ(xSemaphoreTake(counting, 0), pdFAIL);
    vSemaphoreDelete(binary);
    vSemaphoreDelete(counting);
}

TEST(ShimMutex, HolderAndRecursion) {
    StaticSemaphore_t mutex_block, recursive_block;
    SemaphoreHandle_t mutex = xSemaphoreCreateMutexStatic(&mutex_block);
    SemaphoreHandle_t recursive = xSemaphoreCreateRecursiveMutexStatic(&recursive_block);
    TaskHandle_t self = xTaskGetCurrentTaskHandle();

    EXPECT_EQ(xSemaphoreGetMutexHolder(mutex), nullptr);
    EXPECT_EQ(xSemaphoreGive(mutex), pdFAIL);
    EXPECT_EQ(xSemaphoreTake(mutex, 0), pdPASS);
    EXPECT_EQ(xSemaphoreGetMutexHolder(mutex), self);
    // Both results start as pdPASS, so the pdFAIL checks hold only if the task has really stored
    // its own.
    std::atomic<BaseType_t> other{pdPASS};
    std::atomic<BaseType_t> other_give{pdPASS};
    {
        TestTask task("Other", 20, [&] {
            other_give = xSemaphoreGive(mutex);
            other = xSemaphoreTake(mutex, 0);
        });
    }
    EXPECT_EQ(other_give.load(), pdFAIL);
    EXPECT_EQ(other.load(), pdFAIL);
    EXPECT_EQ(xSemaphoreGive(mutex), pdPASS);
    EXPECT_EQ(xSemaphoreGetMutexHolder(mutex), nullptr);

    EXPECT_EQ(xSemaphoreTakeRecursive(recursive, 0), pdPASS);
    EXPECT_EQ(xSemaphoreTakeRecursive(recursive, 0), pdPASS);
    // Two takes need two gives: after this one the count is 1 and the task still holds the mutex.
    // The next give frees it, and a third fails because the caller is no longer the holder.
    EXPECT_EQ(xSemaphoreGiveRecursive(recursive), pdPASS);
    EXPECT_EQ(xSemaphoreGetMutexHolder(recursive), self);
    EXPECT_EQ(xSemaphoreGiveRecursive(recursive), pdPASS);
    EXPECT_EQ(xSemaphoreGetMutexHolder(recursive), nullptr);
    EXPECT_EQ(xSemaphoreGiveRecursive(recursive), pdFAIL);
    vSemaphoreDelete(mutex);
    vSemaphoreDelete(recursive);
}
