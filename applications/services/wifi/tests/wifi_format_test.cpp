// The address texts the settings apps and the HTTP API show, and the DHCP
// host name.
#include "../wifi_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Takes the groups as written in an address and stores each high byte first, so 0x2001 becomes the
// bytes 0x20 0x01. Groups left out at the end stay zero; a list longer than eight would write past
// the 16 bytes.
WifiIpv6 ipv6(std::initializer_list<uint16_t> groups) {
    WifiIpv6 address{};
    size_t i = 0;
    for(uint16_t group : groups) {
        address.bytes[2 * i] = uint8_t(group >> 8);
        address.bytes[2 * i + 1] = uint8_t(group);
        i++;
    }
    return address;
}

std::string format(const WifiIpv6& address) {
    // The longest text is eight groups of four digits with seven colons, 39 characters and the
    // terminator, so nothing is cut here.
    char text[48];
    wifi_format_ipv6(&address, text, sizeof(text));
    return text;
}

TEST(WifiFormatTest, Ipv6CompressesTheFirstLongestZeroRun) {
    struct Case {
        WifiIpv6 address;
        const char* text;
    };
    // In the first case groups 2-3 and 5-6 are runs of equal length, and only the earlier one may
    // become "::"; a second "::" would make the text ambiguous.
    const Case cases[] = {
        {ipv6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1"},
        {ipv6({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
        {ipv6({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
        {ipv6({0xfe80, 0, 0, 0, 0x200, 0x5eff, 0xfe00, 0x5301}), "fe80::200:5eff:fe00:5301"},
        {ipv6({0x2001, 0xdb8, 0, 1, 0, 0, 0, 0}), "2001:db8:0:1::"},
        {ipv6({1, 0, 2, 0, 3, 0, 4, 0}), "1:0:2:0:3:0:4:0"}, // single zeros stay
        {ipv6({1, 0, 0, 2, 0, 0, 0, 3}), "1:0:0:2::3"},      // the longer run wins
        {ipv6({1, 0, 0, 2, 3, 0, 0, 4}), "1::2:3:0:0:4"},    // equal runs: the first
    };
    for(const Case& c : cases)
        EXPECT_EQ(format(c.address), c.text);
}

TEST(WifiFormatTest, TextsStayWithinTheirBuffer) {
    char text[8];
    const uint8_t bssid[6] = {0x02, 0xaa, 0x0b, 0xcd, 0xef, 0x01};
    char full[18];
    wifi_format_bssid(bssid, full, sizeof(full));
    EXPECT_STREQ(full, "02:AA:0B:CD:EF:01");
    wifi_format_bssid(bssid, text, sizeof(text));
    EXPECT_STREQ(text, "02:AA:0");
    const WifiIpv4 address{{192, 168, 100, 254}};
    wifi_format_ipv4(&address, text, sizeof(text));
    EXPECT_STREQ(text, "192.168");
    WifiIpv6 v6 = ipv6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1});
    wifi_format_ipv6(&v6, text, sizeof(text));
    EXPECT_STREQ(text, "2001:db");
}

TEST(WifiFormatTest, HostNameIsTheProductNameAndTheDeviceName) {
    char text[64];
    // A device still named like the product gets the name once, not "Ovrelta Ovrelta".
    wifi_build_dhcp_host_name("Ovrelta", text, sizeof(text));
    EXPECT_STREQ(text, "Ovrelta");
    wifi_build_dhcp_host_name("Kitchen", text, sizeof(text));
    EXPECT_STREQ(text, "Ovrelta Kitchen");
}

// The co-processor's scan answer: its count is cut to what the protocol and
// the caller hold, and every name comes out terminated.
TEST(WifiFormatTest, ScanResultsAreCutAndTerminated) {
    WifiScanResults scan{};
    scan.count = 200;
    for(WifiScanResult& result : scan.data)
        memset(result.ssid, 'n', sizeof(result.ssid));
    WifiScanResult results[WIFI_SCAN_RESULTS_MAX];
    EXPECT_EQ(wifi_take_scan_results(scan, results, 255), WIFI_SCAN_RESULTS_MAX);
    // The names were filled to the last byte without a terminator, so the copy gives up its last
    // character for one.
    EXPECT_EQ(strlen(results[WIFI_SCAN_RESULTS_MAX - 1].ssid), size_t(WIFI_SSID_SIZE - 1));
    EXPECT_EQ(wifi_take_scan_results(scan, results, 3), 3);
    scan.count = 2;
    EXPECT_EQ(wifi_take_scan_results(scan, results, 10), 2);
    // Without a result array the number is still returned.
    EXPECT_EQ(wifi_take_scan_results(scan, nullptr, 10), 2);
}

} // namespace
