// Stream buffers and when they tell the loop.
#include "rova/rova.h"

#include "rova/core/event_loop.h"

#include <gtest/gtest.h>

TEST(StreamBuffer, HoldsItsSizeAndTellsTheLoopAtTheTriggerLevel) {
    RovaStreamBuffer* buffer = rova_stream_buffer_alloc(16, 4);
    uint8_t data[20] = {};
    RovaEventLoop* loop = rova_event_loop_alloc();
    static int in_calls;
    // The callback's context is taken by the loop, so the counter is a static and is set back for
    // each run of the test.
    in_calls = 0;
    rova_event_loop_subscribe_stream_buffer(
        loop, buffer, RovaEventLoopEvent(RovaEventLoopEventIn | RovaEventLoopEventFlagEdge),
        [](RovaEventLoopObject, void* context) {
            in_calls++;
            rova_event_loop_stop(static_cast<RovaEventLoop*>(context));
        },
        loop);
    // Three bytes are below the trigger level: no wake-up yet.
    EXPECT_EQ(rova_stream_buffer_send(buffer, data, 3, 0), 3u);
    // Stops the first run, which would otherwise have no event to end it. The count still being 0
    // afterwards shows that the three bytes raised none.
    rova_event_loop_pend_callback(
        loop, [](void* context) { rova_event_loop_stop(static_cast<RovaEventLoop*>(context)); }, loop);
    rova_event_loop_run(loop);
    EXPECT_EQ(in_calls, 0);
    // The fourth byte brings the content to 3 + 1 = 4, the trigger level. The callback itself
    // stops the second run.
    EXPECT_EQ(rova_stream_buffer_send(buffer, data, 1, 0), 1u);
    rova_event_loop_run(loop);
    EXPECT_EQ(in_calls, 1);
    // Detaches the buffer before the loop is freed; the buffer is used on its own below.
    rova_event_loop_unsubscribe(loop, buffer);
    rova_event_loop_free(loop);

    // Exactly 16 bytes fit.
    EXPECT_EQ(rova_stream_buffer_send(buffer, data, 20, 0), 12u);
    // With 4 bytes already held, the send stored 16 - 4 = 12 of its 20 bytes: without a wait it
    // takes what fits and reports that number.
    EXPECT_EQ(rova_stream_buffer_spaces_available(buffer), 0u);
    EXPECT_EQ(rova_stream_buffer_receive(buffer, data, 20, 0), 16u);
    EXPECT_EQ(rova_stream_buffer_receive(buffer, data, 20, 2), 0u);
    EXPECT_EQ(rova_stream_buffer_reset(buffer), RovaStatusOk);
    rova_stream_buffer_free(buffer);
}

TEST(StreamBufferDeathTest, BadSizesAreRefused) {
    EXPECT_DEATH(rova_stream_buffer_alloc(0, 1), "rova_check failed");
    // A trigger level above the buffer's size is caught by the kernel's own assertion, hence the
    // different text.
    EXPECT_DEATH(rova_stream_buffer_alloc(16, 18), "FreeRTOS Assert");
}
