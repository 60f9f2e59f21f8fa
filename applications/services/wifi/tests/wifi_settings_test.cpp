// The saved network in the service's settings file: the keys as stored,
// addresses read strictly, and a refused passphrase that is never logged.
#include "../wifi_internal.h"

#include "storage/testing/storage_test_support.h"
#include "rova/testing/log_capture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// Checks how the Wi-Fi settings survive the trip through the JSON file on the card, in both
// directions. The load tests write a file by hand and read it back through wifi_settings_load. The
// save test goes the other way, looks at the raw text, then loads and resets it. Loading, saving
// and resetting run as the app "wifi", while the fixture writes and inspects the file directly
// through the card.
constexpr const char* SettingsFile = "ext/apps_data/wifi/settings.json";

// Both arguments are pasted into the JSON unescaped, so a quote or backslash in them would break
// the file. The IPv6 global address is "::1" on purpose: its last group is 1, so a loader that
// parsed it would show up as a nonzero groups[7].
std::string file_with(const std::string& passphrase, const std::string& address) {
    return R"({"version": 1, "values": {"credentials": {"ssid": "Home", "passphrase": ")" + passphrase +
           R"(", "security": "wpa3"}, "ip_config": {"management": "static", "type": "v4", "ipv4": {"address": ")" +
           address + R"(", "mask": "255.255.255.0", "gateway": "192.168.1.1"}, "ipv6": {"local": "not implemented",
           "global": "::1", "gateway": "not implemented"}}}})";
}

class WifiSettingsTest : public ::testing::Test {
  protected:
    void write(const std::string& json) {
        EXPECT_TRUE(service_.card().write(SettingsFile, json));
    }
    // Starts from zeroed settings, so a field the loader leaves alone reads as zero or as an empty
    // string.
    WifiSettingsV1 load() {
        WifiSettingsV1 settings{};
        storage_test::run_as_app("wifi", [&] { wifi_settings_load(&settings); });
        return settings;
    }
    storage_test::StorageService service_;
};

TEST_F(WifiSettingsTest, AddressesAreReadStrictly) {
    struct Case {
        const char* text;
        WifiIpv4 address; // zero: refused, the default
    };
    // Two well-formed addresses, then one broken rule each: 256 does not fit a byte, too few or
    // too many parts, a trailing space, letters, a sign, and no text.
    const Case cases[] = {
        {"192.168.1.20", {{192, 168, 1, 20}}},
        {"255.255.255.255", {{255, 255, 255, 255}}},
        {"1.2.3.256", {}},
        {"1.2.3", {}},
        {"1.2.3.4.5", {}},
        {"1.2.3.4 ", {}},
        {"a.b.c.d", {}},
        {"-1.2.3.4", {}},
        {"", {}},
    };
    for(const Case& c : cases) {
        write(file_with("secret-pass", c.text));
        WifiSettingsV1 settings = load();
        EXPECT_EQ(settings.ip_config.ip4.address.addr, c.address.addr) << c.text;
        // The other values are read all the same.
        EXPECT_STREQ(settings.credentials.ssid, "Home") << c.text;
        EXPECT_EQ(settings.credentials.security_mode, WifiSecurityModeWpa3) << c.text;
        EXPECT_STREQ(settings.credentials.passphrase, "secret-pass") << c.text;
        EXPECT_EQ(settings.ip_config.mgmt, WifiIpManagementStatic) << c.text;
        EXPECT_EQ(settings.ip_config.ip4.gateway.addr, (WifiIpv4{{192, 168, 1, 1}}).addr) << c.text;
        // Whatever the file said, IPv6 reads as zero.
        EXPECT_EQ(settings.ip_config.ip6.global.groups[7], 0) << c.text;
    }
}

TEST_F(WifiSettingsTest, RefusedPassphraseIsResetWithoutBeingLogged) {
    LogCapture log;
    // 70 characters is more than the loader accepts for a passphrase.
    const std::string too_long(70, 'q');
    write(file_with(too_long, "192.168.1.20"));
    WifiSettingsV1 settings = load();
    EXPECT_STREQ(settings.credentials.passphrase, "");
    EXPECT_STREQ(settings.credentials.ssid, "Home");
    // Looks for a short run rather than all 70 characters, so a truncated passphrase in the log is
    // caught too.
    EXPECT_EQ(log.text().find("qqqq"), std::string::npos);
}

TEST_F(WifiSettingsTest, SavedFileHoldsTheKeysAndNoDnsServer) {
    WifiSettingsV1 settings{};
    snprintf(settings.credentials.ssid, sizeof(settings.credentials.ssid), "Office");
    snprintf(settings.credentials.passphrase, sizeof(settings.credentials.passphrase), "pass");
    settings.credentials.security_mode = WifiSecurityModeWpaWpa2Mixed;
    settings.ip_config.mgmt = WifiIpManagementDynamic;
    settings.ip_config.ip4.address = WifiIpv4{{10, 1, 2, 3}};
    settings.ip_config.ip4.dns = WifiIpv4{{9, 9, 9, 9}};
    bool saved = false;
    storage_test::run_as_app("wifi", [&] { saved = wifi_settings_save(&settings); });
    ASSERT_TRUE(saved);
    const std::string text = service_.card().read(SettingsFile);
    for(const char* expected : {"\"ssid\"", "\"Office\"", "\"passphrase\"", "\"wpa_wpa2_mixed\"", "\"dhcp\"", "\"v4\"",
                                "\"10.1.2.3\"", "\"not implemented\""})
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    EXPECT_EQ(text.find("9.9.9.9"), std::string::npos);
    WifiSettingsV1 loaded = load();
    EXPECT_STREQ(loaded.credentials.ssid, "Office");
    EXPECT_EQ(loaded.ip_config.ip4.address.addr, settings.ip_config.ip4.address.addr);
    EXPECT_EQ(loaded.ip_config.ip4.dns.addr, 0u);

    bool reset = false;
    storage_test::run_as_app("wifi", [&] { reset = wifi_settings_reset(); });
    ASSERT_TRUE(reset);
    // Loading after a reset must still work and give an empty SSID, which the service takes as no
    // saved network.
    EXPECT_STREQ(load().credentials.ssid, "");
}

} // namespace
