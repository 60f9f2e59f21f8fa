// The count of an app's buffer and body bytes against its limit, without an
// app: the heap's share is then nothing.
#include "js_runner_internal.h"

#include <gtest/gtest.h>

namespace {

TEST(JsMemory, CountsBytesAgainstTheLimit) {
    JsMemory memory(1000);
    EXPECT_TRUE(memory.admit(600));
    EXPECT_TRUE(memory.admit(0));
    EXPECT_FALSE(memory.admit(401));
    EXPECT_EQ(memory.held(), 600u);
    EXPECT_FALSE(memory.admit(SIZE_MAX));

    // A refused buffer is no allocation; a freed one gives its bytes back.
    EXPECT_EQ(memory.Allocate(500), nullptr);
    void* block = memory.Allocate(400);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(memory.held(), 1000u);
    EXPECT_FALSE(memory.over_limit());
    memory.Free(block, 400);
    EXPECT_EQ(memory.held(), 600u);

    // Bytes adopted past the limit are counted all the same, and seen.
    memory.hold(500);
    EXPECT_TRUE(memory.over_limit());
    memory.release(1100);
    EXPECT_EQ(memory.held(), 0u);
}

} // namespace
