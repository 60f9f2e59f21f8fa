// Stream buffers of the kernel shim.
#include "shim_test_support.h"

#include "stream_buffer.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Checks capacity, trigger level and read timeout of stream buffers. Each test owns a Stream with
// room for 16 bytes and a trigger level of 4; two of them first block a reader task on it, then
// send from the test task. The Stream is declared before the reader, so it is destroyed after the
// reader has been joined.
struct Stream {
    StaticStreamBuffer_t block{};
    uint8_t storage[17]{};
    // 16 bytes of room: the kernel keeps one byte of the storage free.
    StreamBufferHandle_t handle = xStreamBufferCreateStatic(sizeof(storage), 4, storage, &block);
    ~Stream() {
        vStreamBufferDelete(handle);
    }
};

} // namespace

TEST(ShimStreamBuffer, HoldsOneByteLessThanItsStorage) {
    Stream s;
    uint8_t data[20] = {};
    EXPECT_EQ(xStreamBufferSpacesAvailable(s.handle), 16u);
    EXPECT_EQ(xStreamBufferSend(s.handle, data, sizeof(data), 0), 16u);
    EXPECT_EQ(xStreamBufferSend(s.handle, data, 1, 0), 0u);
    EXPECT_EQ(xStreamBufferBytesAvailable(s.handle), 16u);
    EXPECT_EQ(xStreamBufferReceive(s.handle, data, 10, 0), 10u);
    EXPECT_EQ(xStreamBufferReceive(s.handle, data, 10, 0), 6u);
    EXPECT_EQ(xStreamBufferReset(s.handle), pdPASS);
}

TEST(ShimStreamBuffer, ReaderWakesAtTheTriggerLevel) {
    Stream s;
    std::atomic<size_t> got{0};
    TestTask task("Reader", 20, [&] {
        uint8_t data[16];
        got = xStreamBufferReceive(s.handle, data, sizeof(data), portMAX_DELAY);
    });
    task.wait_blocked();
    const uint8_t bytes[4] = {1, 2, 3, 4};
    // 3 bytes stay under the trigger level of 4, so the reader sleeps on.
    xStreamBufferSend(s.handle, bytes, 3, 0);
    advance(0);
    EXPECT_EQ(eTaskGetState(task.handle()), eBlocked);
    // A blocked reader keeps the buffer from being reset.
    EXPECT_EQ(xStreamBufferReset(s.handle), pdFAIL);
    xStreamBufferSend(s.handle, bytes + 3, 1, 0);
    task.join();
    EXPECT_EQ(got.load(), 4u);
}

TEST(ShimStreamBuffer, ReaderBelowTheTriggerTakesWhatThereIsAtItsTimeout) {
    Stream s;
    // No read into 16 bytes can return 99, so a result that was never stored shows up.
    std::atomic<size_t> got{99};
    TestTask task("Reader", 20, [&] {
        uint8_t data[16];
        got = xStreamBufferReceive(s.handle, data, sizeof(data), 5);
    });
    task.wait_blocked();
    const uint8_t bytes[2] = {1, 2};
    xStreamBufferSend(s.handle, bytes, 2, 0);
    // The reader's 5 ticks run out with 2 bytes buffered, and it returns those rather than 0.
    advance(5);
    task.join();
    EXPECT_EQ(got.load(), 2u);
}
