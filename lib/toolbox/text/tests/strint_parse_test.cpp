// Text-to-integer conversion: signs, prefixes, limits and where reading ends.
#include "text/strint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// One input with its expected outcome. The loop compares value and end only when error is
// StrintParseNoError, so the error rows leave both at 0.
struct Int32Case {
    const char* text;
    uint8_t base;
    StrintParseError error;
    int32_t value;
    size_t end; // index of the first unread character (when no error)
};

TEST(StrintParse, Int32Table) {
    // With base 0 the text's prefix picks the base: "0x1F" gives 16 + 15 = 31, "0b101" gives 5 and
    // "017" gives 8 + 7 = 15. In "08" the 8 is no octal digit, so the result is 0 and reading ends
    // at index 1.
    const Int32Case cases[] = {
        {"0", 0, StrintParseNoError, 0, 1},
        {"08", 0, StrintParseNoError, 0, 1},
        {"42", 0, StrintParseNoError, 42, 2},
        {" \t\n+42x", 0, StrintParseNoError, 42, 6},
        {" -2147483648", 0, StrintParseNoError, INT32_MIN, 12},
        {"2147483647", 0, StrintParseNoError, INT32_MAX, 10},
        {"2147483648", 0, StrintParseOverflowError, 0, 0},
        {"-2147483649", 0, StrintParseOverflowError, 0, 0},
        {"99999999999999999999999", 0, StrintParseOverflowError, 0, 0},
        {"--1", 0, StrintParseSignError, 0, 0},
        {"+-1", 0, StrintParseSignError, 0, 0},
        {"0x", 0, StrintParseAbsentError, 0, 0},
        {"", 0, StrintParseAbsentError, 0, 0},
        {"-", 0, StrintParseAbsentError, 0, 0},
        {"abc", 10, StrintParseAbsentError, 0, 0},
        {"0x1F", 0, StrintParseNoError, 31, 4},
        {"0XfF", 0, StrintParseNoError, 255, 4},
        {"0b101", 0, StrintParseNoError, 5, 5},
        {"0B12", 0, StrintParseNoError, 1, 3},
        {"017", 0, StrintParseNoError, 15, 3},
        {"-0x10", 0, StrintParseNoError, -16, 5},
        // A prefix is skipped even when the caller chose the base.
        {"0x12", 10, StrintParseNoError, 12, 4},
        {"017", 10, StrintParseNoError, 17, 3},
        {"zz", 36, StrintParseNoError, 35 * 36 + 35, 2},
        {"7fffffff", 16, StrintParseNoError, INT32_MAX, 8},
        {"80000000", 16, StrintParseOverflowError, 0, 0},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\" base " + std::to_string(c.base));
        // No row expects 12345, so a write on the error path would be noticed.
        int32_t value = 12345;
        char* end = nullptr;
        EXPECT_EQ(strint_to_int32(c.text, &end, &value, c.base), c.error);
        if(c.error == StrintParseNoError) {
            EXPECT_EQ(value, c.value);
            // The end pointer must lie in the caller's own text: in " \t\n+42x" three blanks, the
            // sign and two digits put it at index 6, on the x.
            EXPECT_EQ(end, c.text + c.end);
        } else {
            // Nothing is written on an error.
            EXPECT_EQ(value, 12345);
            EXPECT_EQ(end, nullptr);
        }
    }
}

// A minus is refused even in front of 0, where the value itself would fit, while a plus is
// accepted.
TEST(StrintParse, Uint32RefusesAMinusAndReachesItsLimit) {
    uint32_t value = 0;
    EXPECT_EQ(strint_to_uint32("-1", nullptr, &value, 0), StrintParseSignError);
    EXPECT_EQ(strint_to_uint32("-0", nullptr, &value, 0), StrintParseSignError);
    EXPECT_EQ(strint_to_uint32("4294967295", nullptr, &value, 0), StrintParseNoError);
    EXPECT_EQ(value, UINT32_MAX);
    // One past the limit must be reported, not wrapped round to 0.
    EXPECT_EQ(strint_to_uint32("4294967296", nullptr, &value, 0), StrintParseOverflowError);
    EXPECT_EQ(strint_to_uint32("0xFFFFFFFF", nullptr, &value, 0), StrintParseNoError);
    EXPECT_EQ(value, UINT32_MAX);
    // Both output pointers may be null when the caller only wants to know whether the text parses.
    EXPECT_EQ(strint_to_uint32("+7", nullptr, nullptr, 0), StrintParseNoError);
}

// The negative range reaches one further than the positive one: 9223372036854775808 overflows on
// its own but is INT64_MIN behind a minus.
TEST(StrintParse, Int64ReachesBothEnds) {
    int64_t value = 0;
    EXPECT_EQ(strint_to_int64("-9223372036854775808", nullptr, &value, 0), StrintParseNoError);
    EXPECT_EQ(value, INT64_MIN);
    EXPECT_EQ(strint_to_int64("9223372036854775807", nullptr, &value, 0), StrintParseNoError);
    EXPECT_EQ(value, INT64_MAX);
    EXPECT_EQ(strint_to_int64("9223372036854775808", nullptr, &value, 0), StrintParseOverflowError);
    EXPECT_EQ(strint_to_int64("-9223372036854775809", nullptr, &value, 0), StrintParseOverflowError);
    // The sign comes before the prefix, and the magnitude 2^63 fits only because it is negative.
    EXPECT_EQ(strint_to_int64("-0x8000000000000000", nullptr, &value, 0), StrintParseNoError);
    EXPECT_EQ(value, INT64_MIN);
}

} // namespace
