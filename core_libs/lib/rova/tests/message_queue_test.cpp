// Message queues: copies, results of waits and interrupt rules.
#include "rova/rova.h"

#include "freertos/port_host.h"

#include <gtest/gtest.h>

namespace {

// The text is an array inside the struct, so copying sizeof(Message) bytes carries the characters
// and not just a pointer to them.
struct Message {
    uint32_t id;
    char text[12];
};

} // namespace

TEST(MessageQueue, CopiesMessagesInOrder) {
    RovaMessageQueue* queue = rova_message_queue_alloc(2, sizeof(Message));
    EXPECT_EQ(rova_message_queue_get_capacity(queue), 2u);
    EXPECT_EQ(rova_message_queue_get_message_size(queue), sizeof(Message));
    {
        // Both messages go out of scope before anything is read, so the values found later must
        // come from the queue's own copies.
        Message first{1, "first"};
        Message second{2, "second"};
        EXPECT_EQ(rova_message_queue_put(queue, &first, 0), RovaStatusOk);
        EXPECT_EQ(rova_message_queue_put(queue, &second, 0), RovaStatusOk);
    }
    EXPECT_EQ(rova_message_queue_get_count(queue), 2u);
    EXPECT_EQ(rova_message_queue_get_space(queue), 0u);
    Message out{};
    EXPECT_EQ(rova_message_queue_get(queue, &out, 0), RovaStatusOk);
    EXPECT_EQ(out.id, 1u);
    EXPECT_STREQ(out.text, "first");
    // The second message is still queued here; reset discards it, taking the count from 1 to 0.
    EXPECT_EQ(rova_message_queue_reset(queue), RovaStatusOk);
    EXPECT_EQ(rova_message_queue_get_count(queue), 0u);
    rova_message_queue_free(queue);
}

TEST(MessageQueue, FullAndEmptyResults) {
    RovaMessageQueue* queue = rova_message_queue_alloc(1, sizeof(uint32_t));
    uint32_t value = 5;
    EXPECT_EQ(rova_message_queue_put(queue, &value, 0), RovaStatusOk);
    // A zero timeout on a full queue fails at once with ErrorResource, while a wait that runs out
    // gives ErrorTimeout. Reading from the empty queue below follows the same split.
    EXPECT_EQ(rova_message_queue_put(queue, &value, 0), RovaStatusErrorResource);
    uint32_t start = rova_get_tick();
    EXPECT_EQ(rova_message_queue_put(queue, &value, 10), RovaStatusErrorTimeout);
    EXPECT_GE(rova_get_tick() - start, 10u);
    // The queue is still full, so the null message is reported ahead of the lack of space.
    EXPECT_EQ(rova_message_queue_put(queue, nullptr, 0), RovaStatusErrorParameter);
    EXPECT_EQ(rova_message_queue_get(queue, &value, 0), RovaStatusOk);
    EXPECT_EQ(rova_message_queue_get(queue, &value, 0), RovaStatusErrorResource);
    EXPECT_EQ(rova_message_queue_get(queue, &value, 3), RovaStatusErrorTimeout);
    rova_message_queue_free(queue);
}

TEST(MessageQueue, InterruptsMayNotWait) {
    RovaMessageQueue* queue = rova_message_queue_alloc(1, sizeof(uint32_t));
    uint32_t value = 9;
    vPortHostEnterInterrupt(16 + 4);
    // There is room, yet a nonzero timeout alone gets the call refused in an interrupt, and
    // nothing is stored.
    EXPECT_EQ(rova_message_queue_put(queue, &value, 5), RovaStatusErrorParameter);
    EXPECT_EQ(rova_message_queue_get_count(queue), 0u);
    EXPECT_EQ(rova_message_queue_put(queue, &value, 0), RovaStatusOk);
    EXPECT_EQ(rova_message_queue_put(queue, &value, 0), RovaStatusErrorResource);
    EXPECT_EQ(rova_message_queue_get_space(queue), 0u);
    // The refused reset leaves the message in place, which is why the get below still returns 9.
    EXPECT_EQ(rova_message_queue_reset(queue), RovaStatusErrorISR);
    uint32_t out = 0;
    EXPECT_EQ(rova_message_queue_get(queue, &out, 0), RovaStatusOk);
    vPortHostExitInterrupt();
    EXPECT_EQ(out, 9u);
    rova_message_queue_free(queue);
}

TEST(MessageQueueDeathTest, MisuseStops) {
    EXPECT_DEATH(rova_message_queue_alloc(0, 4), "rova_check failed");
    EXPECT_DEATH(rova_message_queue_alloc(4, 0), "rova_check failed");
    // The interrupt is never left because the child process ends at the failed check.
    EXPECT_DEATH(
        {
            vPortHostEnterInterrupt(16 + 4);
            rova_message_queue_alloc(1, 1);
        },
        "rova_check failed");
}
