// The DNS cell follows the Wi-Fi state from the start: a manager set up
// after a change gets the server the Wi-Fi state last gave.
#include "../mongoose_glue_internal.h"

#include "wifi/testing/wifi_stand_in.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

WifiInfo info_with_dns(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    WifiInfo info{};
    info.rssi = WIFI_RSSI_RESET;
    const uint8_t bytes[4] = {a, b, c, d};
    memcpy(info.ip_config.ip4.dns.bytes, bytes, 4);
    return info;
}

TEST(MongooseDnsCell, FollowsTheWifiState) {
    // Only the state of the Wi-Fi service is used here.
    wifi_test::WifiStandIn wifi(info_with_dns(192, 168, 1, 1));

    mongoose_dns_startup();
    struct mg_mgr mgr {};
    mongoose_dns_init(&mgr);
    EXPECT_STREQ(mgr.dns4.url, "udp://192.168.1.1:53");

    const WifiInfo other = info_with_dns(10, 0, 2, 3);
    wifi.set(other);
    mongoose_dns_init(&mgr);
    EXPECT_STREQ(mgr.dns4.url, "udp://10.0.2.3:53");

    const WifiInfo disconnected = info_with_dns(0, 0, 0, 0);
    wifi.set(disconnected);
    mongoose_dns_init(&mgr);
    EXPECT_STREQ(mgr.dns4.url, MONGOOSE_DNS_DEFAULT_URL);
    mongoose_dns_deinit(&mgr);
}

} // namespace
