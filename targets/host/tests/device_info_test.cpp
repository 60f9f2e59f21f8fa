// The MCU's device-information properties.
#include "peripherals/host_otp.h"
#include "otp_test_support.h"
#include "rova_hal/rova_hal_info.h"
#include "rova_hal/rova_hal_version.h"
#include "board/testing/temporary_state_dir.h"

#include "rova/rova.h"
#include "version/version.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

struct Property {
    std::string key;
    std::string value;
    // Expected true on the final property alone, so a receiver can tell where the listing ends.
    bool last;
};

// Runs the query with a callback that captures nothing, so the vector reaches it through the
// context pointer. Key and value are copied into strings, which leaves the result independent of
// the caller's buffers. The separator joins the parts of a key: '_' gives u5_otp1_valid, '.' gives
// u5.otp1.valid.
std::vector<Property> listing(char sep) {
    std::vector<Property> properties;
    rova_hal_info_get(
        [](const char* key, const char* value, bool last, void* context) {
            static_cast<std::vector<Property>*>(context)->push_back({key, value, last});
        },
        sep, &properties);
    return properties;
}

// Drops the order and the last flags. A repeated key overwrites its earlier value, so the map
// comes out smaller than the listing.
std::map<std::string, std::string> by_key(const std::vector<Property>& properties) {
    std::map<std::string, std::string> map;
    for(const Property& property : properties)
        map[property.key] = property.value;
    return map;
}

class DeviceInfo : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        start_core_once();
    }
    void TearDown() override {
        // Runs before the fixture's members are destroyed, so the detach happens while the state
        // directory still exists.
        host_otp_detach();
    }
    TemporaryStateDir state;
};

TEST_F(DeviceInfo, BlankDeviceListsEveryPropertyOnceWithFallbacks) {
    // The factory area has to be in the state directory before rova_hal_version_init runs; both
    // tests keep this order.
    state.write("otp.bin", blank_factory_area(TestUid));
    rova_hal_version_init();
    auto properties = listing('_');
    ASSERT_EQ(properties.size(), 31u);
    EXPECT_EQ(properties.front().key, "u5_firmware_commit");
    EXPECT_EQ(properties.back().key, "u5_otp4_otp2_sig");
    for(size_t i = 0; i < properties.size(); i++)
        EXPECT_EQ(properties[i].last, i + 1 == properties.size()) << properties[i].key;

    auto values = by_key(properties);
    // Must precede the lookups below: operator[] inserts an empty string for a missing key, which
    // would enlarge the map. A missing property then shows up as a failed comparison.
    EXPECT_EQ(values.size(), 31u) << "keys repeat";
    for(const char* key : {"u5_otp1_valid", "u5_otp2_valid", "u5_otp3_valid", "u5_otp4_valid"})
        EXPECT_EQ(values[key], "false") << key;
    for(const char* key :
        {"u5_otp1_version", "u5_otp1_target", "u5_otp1_body", "u5_otp1_connect", "u5_otp1_timestamp", "u5_otp2_color",
         "u5_otp2_region", "u5_otp2_timestamp", "u5_otp3_curve", "u5_firmware_api_major", "u5_firmware_api_minor"})
        EXPECT_EQ(values[key], "0") << key;
    EXPECT_EQ(values["u5_otp1_model"], "Unknown");
    EXPECT_EQ(values["u5_otp1_version_code"], "Unknown");
    for(const char* key : {"u5_otp3_pubkey", "u5_otp4_mcu_uid", "u5_otp4_otp1_sig", "u5_otp4_otp2_sig"})
        EXPECT_EQ(values[key], "null") << key;
    EXPECT_EQ(values["u5_usb_mac"], "02:4f:56:12:10:16");
    EXPECT_EQ(values["u5_hardware_uid"], "1b1a19181716151413121110");
    // The build's own version data supplies the expected values, so these checks hold for any
    // commit or target.
    EXPECT_EQ(values["u5_firmware_commit"], version_get_githash(nullptr));
    EXPECT_EQ(values["u5_firmware_commit_dirty"], version_get_dirty_flag(nullptr) ? "true" : "false");
    EXPECT_EQ(values["u5_firmware_target"], std::to_string(version_get_target(nullptr)));
}

TEST_F(DeviceInfo, ProvisionedDeviceListsItsRecords) {
    auto area = blank_factory_area(TestUid);
    Otp1Data otp1 = {};
    otp1.header = {0x3713, 1, 1};
    // Above 2147483647, the largest signed 32-bit value, so a signed conversion on the way to text
    // would show up as a negative number.
    otp1.hw_timestamp = 4000000000u;
    memcpy(otp1.hw_model, "ABCDEFGH", 8);
    otp1.hw_version = 2;
    otp1.hw_target = 9;
    place_record(area, 1, otp1);
    Otp3Data otp3 = {};
    otp3.header = {0x3713, 3, 1};
    otp3.hw_otp3_curve = 1;
    memset(otp3.hw_otp3_pkey, 0xAB, sizeof(otp3.hw_otp3_pkey));
    place_record(area, 3, otp3);
    state.write("otp.bin", area);
    rova_hal_version_init();

    auto values = by_key(listing('.'));
    EXPECT_EQ(values["u5.otp1.valid"], "true");
    // All eight characters, though the record holds no terminator.
    EXPECT_EQ(values["u5.otp1.model"], "ABCDEFGH");
    EXPECT_EQ(values["u5.otp1.target"], "9");
    // Version 2 and target 9 give "2.F9"; B0 and C0 match the fields left zero by the empty
    // initialiser.
    EXPECT_EQ(values["u5.otp1.version_code"], "2.F9.B0.C0");
    EXPECT_EQ(values["u5.otp1.timestamp"], "4000000000");
    EXPECT_EQ(values["u5.otp3.curve"], "1");
    std::string key;
    // 56 key bytes of 0xAB become 112 lower-case hex digits.
    for(int i = 0; i < 56; i++)
        key += "ab";
    EXPECT_EQ(values["u5.otp3.pubkey"], key);
    // No record 4 was placed, so its fallback stays beside the valid records.
    EXPECT_EQ(values["u5.otp4.mcu_uid"], "null");
}

} // namespace
