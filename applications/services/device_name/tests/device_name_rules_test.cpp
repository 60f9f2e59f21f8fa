// The rules of a device name, in the order they are checked.
#include "../device_name_internal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds names to the validator from a table and compares the error it returns, with rows that
// break two rules at once to pin down which one is reported. A second test checks the JSON text
// sent for a name that contains quotes.
struct Case {
    const char* what;
    std::string name;
    DeviceNameError error;
};

TEST(DeviceNameRules, Table) {
    // The allowed punctuation is split over two rows because its 30 characters exceed the limit of
    // 20. The non-ASCII literal is split before "che" because "c" is a hex digit and would be read
    // as part of the \xbc escape.
    const Case cases[] = {
        {"empty", "", DeviceNameErrorEmpty},
        {"three spaces", "   ", DeviceNameErrorOnlySpaces},
        {"21 spaces: only spaces wins over too long", std::string(21, ' '), DeviceNameErrorOnlySpaces},
        {"20 letters", std::string(20, 'a'), DeviceNameErrorNone},
        {"21 letters", std::string(21, 'a'), DeviceNameErrorTooLong},
        {"too long with an illegal char: the char wins", std::string(25, 'a') + "~", DeviceNameErrorIllegalChar},
        {"tab", "Desk\tone", DeviceNameErrorIllegalChar},
        {"tilde", "Desk~", DeviceNameErrorIllegalChar},
        {"non-ASCII letter",
         "K\xc3\xbc"
         "che",
         DeviceNameErrorIllegalChar},
        {"control char", "a\x01", DeviceNameErrorIllegalChar},
        {"backtick", "a`b", DeviceNameErrorIllegalChar},
        {"every allowed punctuation", "!()-_=+;:,.?'|@#$%^&", DeviceNameErrorNone},
        {"the rest of the punctuation", "*[]{}/\\\"<> ", DeviceNameErrorNone},
        {"format directives are plain text", "%s %n", DeviceNameErrorNone},
        {"letters, digits, spaces", "Desk 42 B", DeviceNameErrorNone},
        {"leading space", " x", DeviceNameErrorNone},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(device_name_validate(c.name.c_str()), c.error) << c.what;
    }
}

TEST(DeviceNameRules, CloudStateMessageEscapesTheName) {
    EXPECT_EQ(device_name_cloud_state("Desk \"1\""), "{\"name\":\"Desk \\\"1\\\"\"}");
}

} // namespace
