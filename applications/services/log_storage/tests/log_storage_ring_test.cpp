// What a ring gives back of the text it captured: complete lines only,
// oldest first, across the wrap.
#include "../log_storage_ring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Captures the pieces in order, then joins the chunks of a single snapshot. A snapshot can come as
// several chunks when its text runs across the buffer's end, so the tests compare the joined text
// and not the chunks.
std::string captured_lines(size_t ring_size, const std::vector<std::string>& pieces) {
    LogStorageBase ring(ring_size);
    for(const std::string& piece : pieces) {
        ring.capture(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()));
    }
    std::string text;
    for(const LogStorageChunk& chunk : ring.snapshot().chunks) {
        auto bytes = ring.chunk(chunk);
        text.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    return text;
}

struct RingCase {
    const char* name;
    size_t ring_size;
    std::vector<std::string> pieces;
    std::string expected;
};

TEST(LogStorageRing, SnapshotHoldsCompleteLinesOnly) {
    // Worked example, "wrapped, one piece": 8 bytes fill the ring, then "1\n2\n" overwrites
    // "abcd". Read from the oldest byte the ring holds "efgh1\n2\n"; the text up to the first line
    // end may have lost its start, so just "2\n" remains.
    const RingCase cases[] = {
        {"empty", 16, {}, ""},
        {"no line end yet", 16, {"abc"}, ""},
        {"unfinished line left out", 16, {"ab\n", "cd"}, "ab\n"},
        {"exactly full, not wrapped", 8, {"abc\n", "def\n"}, "abc\ndef\n"},
        // "gh\n" overwrites "abc": the oldest, cut line goes.
        {"wrapped, two pieces across the end", 8, {"abc\ndef\n", "gh\n"}, "def\ngh\n"},
        {"wrapped, one piece", 8, {"abcdefgh", "1\n2\n"}, "2\n"},
        {"wrapped, newest line across the end", 8, {"abcdef\n", "g\nhi"}, "g\n"},
        {"wrapped, two pieces", 10, {"aaa\nbbb\n", "cc\ndd"}, "bbb\ncc\n"},
        {"wrapped, newest ends at the buffer's end", 8, {"ab\n", "cd\n", "ef\n"}, "cd\nef\n"},
        {"wrapped with a single line end", 8, {"abcdefg\n", "xyz"}, ""},
        {"wrapped without any line end", 4, {"abc", "defgh"}, ""},
        {"piece larger than the ring is dropped", 8, {"ab\n", "0123456789\n"}, "ab\n"},
        {"piece of the ring's size fits", 8, {"ab\n", "012345\n\n"}, "\n"},
    };
    for(const RingCase& c : cases) {
        EXPECT_EQ(captured_lines(c.ring_size, c.pieces), c.expected) << c.name;
    }
}

TEST(LogStorageRing, LongRunKeepsTheNewestWholeLines) {
    std::vector<std::string> pieces;
    for(int i = 0; i < 1000; i++)
        pieces.push_back("line " + std::to_string(i) + "\r\n");
    pieces.push_back("partial");
    std::string text = captured_lines(256, pieces);
    ASSERT_FALSE(text.empty());
    // rfind with position 0 can match at the start alone, so this checks that the text begins with
    // a whole line.
    EXPECT_EQ(text.rfind("line ", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 10), "line 999\r\n");
    EXPECT_LE(text.size(), 256u);
    // At the end each line is 10 bytes and "partial" takes 7. That leaves 249 bytes: 24 whole
    // lines, or 240 bytes, and a cut one. The bound of 229 allows one whole line less.
    EXPECT_GT(text.size(), 256u - 2 * 10 - 7);
}

} // namespace
