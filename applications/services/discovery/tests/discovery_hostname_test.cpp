// The host name the responder answers for, from the device's name.
#include "../discovery_internal.h"

#include <gtest/gtest.h>

TEST(DiscoveryHostname, KeepsAsciiLettersAndDigitsLowerCased) {
    struct Case {
        const char* device_name;
        const char* host;
    };
    const Case cases[] = {
        {"Desk 42 (Kitchen)", "desk42kitchen"},
        {"Ovrelta", "ovrelta"},
        {"\xC3\xA9t\xC3\xA9", "t"},              // "été": the accented letters go
        {"\xD0\x94\xD0\xBE\xD0\xBC", "ovrelta"}, // only non-ASCII letters
        {"   ", "ovrelta"},
        {"", "ovrelta"},
        {"a-b_c.d", "abcd"},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(discovery_device_name_to_hostname(c.device_name), c.host) << c.device_name;
    }
}
