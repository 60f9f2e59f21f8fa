// The command line's options of the co-processor link and the control
// socket.
#include "board/board_options.h"

#include <gtest/gtest.h>

using board::board_options_parse;

// No arguments at all is a valid command line: both addresses stay empty and pacing stays off.
TEST(LinkOptions, ValuesAndRefusals) {
    std::string error;
    auto defaults = board_options_parse({}, error);
    ASSERT_TRUE(defaults);
    EXPECT_TRUE(defaults->coprocessor_socket.empty());
    EXPECT_TRUE(defaults->control_address.empty());
    EXPECT_FALSE(defaults->pace_usart1);

    auto set = board_options_parse({"--coprocessor=unix:/tmp/co.sock", "--control=tcp:127.0.0.1:7000", "--pace-usart1"},
                                   error);
    ASSERT_TRUE(set) << error;
    // The unix: prefix is stripped here, whereas the control address below keeps its scheme.
    EXPECT_EQ(set->coprocessor_socket, "/tmp/co.sock");
    EXPECT_EQ(set->control_address, "tcp:127.0.0.1:7000");
    EXPECT_TRUE(set->pace_usart1);

    struct Case {
        std::string_view arg;
        const char* reason;
    };
    // An option with an empty or wrongly typed value gets its own message, but a bare
    // --coprocessor without the equals sign is not recognised at all.
    const Case cases[] = {
        {"--coprocessor=unix:", "--coprocessor takes unix:PATH"},
        {"--coprocessor=tcp:127.0.0.1:1", "--coprocessor takes unix:PATH"},
        {"--coprocessor=", "--coprocessor takes unix:PATH"},
        {"--control=", "--control needs an address"},
        {"--coprocessor", "unknown option"},
    };
    for(const Case& c : cases) {
        EXPECT_FALSE(board_options_parse({c.arg}, error)) << c.arg;
        // The reason is searched for as a substring, so the message may carry more text around it.
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}
