// The address texts of the settings file: four numbers of at most 255.
#include "../usb_network_internal.h"

#include <gtest/gtest.h>

namespace {

// A row without an address is a text the parser must refuse. The fourth row pins that a leading
// zero does not switch to octal: "010" is 10, not 8.
TEST(UsbNetworkAddressTextTest, OnlyFourNumbersUpTo255AreAddresses) {
    struct Case {
        const char* text;
        std::optional<std::array<uint8_t, 4>> address;
    };
    const Case cases[] = {
        {"10.0.4.20", std::array<uint8_t, 4>{10, 0, 4, 20}},
        {"255.255.255.0", std::array<uint8_t, 4>{255, 255, 255, 0}},
        {"0.0.0.0", std::array<uint8_t, 4>{0, 0, 0, 0}},
        {"010.0.4.20", std::array<uint8_t, 4>{10, 0, 4, 20}},
        {"10.0.4.300", std::nullopt},
        {"10.0.4.4294967316", std::nullopt}, // 2^32 + 20 must not wrap to 20
        {"10.0.4", std::nullopt},
        {"10.0.4.20.1", std::nullopt},
        {"10.0.4.20 ", std::nullopt},
        {" 10.0.4.20", std::nullopt},
        {"+10.0.4.20", std::nullopt},
        {"10.-0.4.20", std::nullopt},
        {"10..4.20", std::nullopt},
        {"", std::nullopt},
    };
    for(const Case& c : cases) {
        // Filled with 9s, which no row expects, so a parse that returned true without storing its
        // bytes would fail the comparison below.
        UsbNetworkIpAddress address{{9, 9, 9, 9}};
        bool parsed = usb_network_address_parse(c.text, &address);
        EXPECT_EQ(parsed, c.address.has_value()) << c.text;
        // The bytes are compared after a successful parse alone; what a refused text leaves in
        // `address` is not checked.
        if(parsed && c.address) {
            EXPECT_TRUE(std::equal(c.address->begin(), c.address->end(), address.bytes)) << c.text;
        }
    }
}

} // namespace
