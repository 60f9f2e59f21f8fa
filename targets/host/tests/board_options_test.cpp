// The command line of build/ovrelta.
#include "board/board_options.h"

#include <gtest/gtest.h>

using board::board_options_parse;

TEST(BoardOptions, DefaultsAndValues) {
    std::string error;
    auto defaults = board_options_parse({}, error);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->state_dir, "./ovrelta-state");
    EXPECT_FALSE(defaults->headless);

    auto set = board_options_parse({"--state", "/tmp/dev", "--headless", "--arena-size", "64M"}, error);
    ASSERT_TRUE(set) << error;
    EXPECT_EQ(set->state_dir, "/tmp/dev");
    EXPECT_TRUE(set->headless);
    // The suffix M counts in powers of two: 64M is 64 * 1048576 = 67108864 bytes.
    EXPECT_EQ(set->arena_size, size_t(64) << 20);
}

TEST(BoardOptions, BadArgumentsAreRefusedWithAReason) {
    struct Case {
        std::vector<std::string_view> args;
        const char* reason;
    };
    // "12X" has an unknown suffix, while "1M" is well formed and still refused. The number before
    // the G is already above the 64-bit maximum of about 1.8e19. The first port case gives only
    // the HTTP port, so it clashes with the telnet port's default, 2323.
    const Case cases[] = {
        {{"--bogus"}, "unknown option \"--bogus\""},
        {{"--state"}, "--state needs a value"},
        {{"--arena-size", "12X"}, "--arena-size takes a size"},
        {{"--arena-size", "1M"}, "--arena-size takes a size"},
        {{"--arena-size", "99999999999999999999G"}, "--arena-size takes a size"},
        // Two forwards cannot share a host port.
        {{"--wifi-http-port", "2323"}, "cannot both be 2323"},
        {{"--wifi-http-port", "9000", "--wifi-telnet-port", "9000"}, "cannot both be 9000"},
    };
    for(const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(board_options_parse(c.args, error));
        // A part of the message is enough, so the text around the reason may change without
        // breaking the case.
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // Both off is no clash.
    std::string error;
    EXPECT_TRUE(board_options_parse({"--wifi-http-port", "0", "--wifi-telnet-port", "0"}, error)) << error;
}
