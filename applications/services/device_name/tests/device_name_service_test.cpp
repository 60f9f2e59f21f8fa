// The device name service on a card of the test's own: what is stored and
// announced, what is refused, a stored name that breaks the rules, and the
// device-information pair.
#include "../device_name_internal.h"

#include "device_info/device_info.h"
#include "storage/testing/storage_test_support.h"
#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Drives the real device name service through its record, on a storage service that the fixture
// builds anew for each test. Storage and device information come up first, a test may then place a
// settings file, and start() launches the service thread and subscribes to its name changes. From
// there a test sets names and compares what the service returns, what the file on the card holds
// and what was announced. The announcements are collected under a mutex, as they may arrive on
// another thread than the test's.
constexpr const char* SettingsFile = "ext/apps_data/device_name/settings.json";

class DeviceNameService : public testing::Test {
  protected:
    void SetUp() override {
        storage_ = std::make_unique<storage_test::StorageService>();
        device_info_on_system_start();
    }

    // Call this before start(), so that the file is there when the service comes up. A failed
    // ASSERT here leaves this helper but not the test that called it.
    void write_settings(const std::string& json) {
        ASSERT_EQ(storage_common_mkdir(storage_->storage(), "/ext/apps_data"), FSE_OK);
        ASSERT_EQ(storage_common_mkdir(storage_->storage(), "/ext/apps_data/device_name"), FSE_OK);
        ASSERT_TRUE(storage_test::write_file(storage_->storage(), "/ext/apps_data/device_name/settings.json", json));
    }

    DeviceName* start() {
        start_service_thread("DeviceNameSrv", "device_name", device_name_srv);
        service_ = static_cast<DeviceName*>(rova_record_open(RECORD_DEVICE_NAME));
        // The subscription follows the opening of the record, so announced() holds what is
        // published from here on and not what the service did while starting.
        rova_pubsub_subscribe(
            device_name_get_pubsub(service_),
            [](const void* message, void* context) {
                auto* self = static_cast<DeviceNameService*>(context);
                const auto* event = static_cast<const DeviceNameEvent*>(message);
                std::lock_guard lock(self->mutex_);
                self->announced_.push_back(event->name_changed.name);
            },
            this);
        return service_;
    }

    std::string name() {
        RovaString* text = rova_string_alloc();
        device_name_get(service_, text);
        std::string result = rova_string_get_cstr(text);
        rova_string_free(text);
        return result;
    }

    // The tests look at stored() and announced() straight after this returns, without waiting, so
    // they hold the service to saving and publishing before device_name_set comes back.
    DeviceNameError set(const std::string& name) {
        RovaString* text = rova_string_alloc_set_str(name.c_str());
        DeviceNameError error = device_name_set(service_, text);
        rova_string_free(text);
        return error;
    }

    std::vector<std::string> announced() {
        std::lock_guard lock(mutex_);
        return announced_;
    }

    std::string stored() {
        return storage_->card().read(SettingsFile);
    }

    std::unique_ptr<storage_test::StorageService> storage_;
    DeviceName* service_ = nullptr;
    std::mutex mutex_;
    std::vector<std::string> announced_;
};

// The default name reaches the file at start, without any set. The name with "%s %n" would come
// back changed if it were ever used as a format string, and setting it twice must give two
// announcements.
TEST_F(DeviceNameService, NewNameIsSavedThenAnnouncedAndAnAgainNameToo) {
    start();
    EXPECT_EQ(name(), "Ovrelta");
    EXPECT_NE(stored().find("\"name\":\t\"Ovrelta\""), std::string::npos) << stored();

    EXPECT_EQ(set("Desk %s %n"), DeviceNameErrorNone);
    EXPECT_EQ(name(), "Desk %s %n");
    EXPECT_NE(stored().find("Desk %s %n"), std::string::npos) << stored();
    EXPECT_EQ(set("Desk %s %n"), DeviceNameErrorNone);
    EXPECT_EQ(announced(), (std::vector<std::string>{"Desk %s %n", "Desk %s %n"}));
}

TEST_F(DeviceNameService, RefusedNameKeepsTheStoredOne) {
    start();
    ASSERT_EQ(set("Kitchen"), DeviceNameErrorNone);
    const std::string before = stored();
    EXPECT_EQ(set(std::string(21, 'k')), DeviceNameErrorTooLong);
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // the "c" of "che" would become part of \xbc.
    EXPECT_EQ(set("K\xc3\xbc"
                  "che"),
              DeviceNameErrorIllegalChar);
    EXPECT_EQ(set("  "), DeviceNameErrorOnlySpaces);
    EXPECT_EQ(set(""), DeviceNameErrorEmpty);
    EXPECT_EQ(name(), "Kitchen");
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(announced(), std::vector<std::string>{"Kitchen"});
}

TEST_F(DeviceNameService, NameThatCouldNotBeSavedIsNotReported) {
    start();
    ASSERT_EQ(set("Kitchen"), DeviceNameErrorNone);
    // A folder where the settings file goes: no save can succeed.
    Storage* storage = storage_->storage();
    // The set above has already made the file, so the removal must succeed before the folder can
    // take its path.
    ASSERT_EQ(storage_common_remove(storage, "/ext/apps_data/device_name/settings.json"), FSE_OK);
    ASSERT_EQ(storage_common_mkdir(storage, "/ext/apps_data/device_name/settings.json"), FSE_OK);
    EXPECT_EQ(set("Hallway"), DeviceNameErrorSaveFailed);
    EXPECT_EQ(name(), "Kitchen");
    EXPECT_EQ(announced(), std::vector<std::string>{"Kitchen"});
}

TEST_F(DeviceNameService, StoredNameThatBreaksTheRulesFallsBackToTheDefault) {
    write_settings("{\"version\":1,\"values\":{\"name\":\"bad~name\"}}");
    start();
    EXPECT_EQ(name(), "Ovrelta");
    // Falling back in memory is not enough: the refused text must be gone from the file too.
    EXPECT_EQ(stored().find("bad~name"), std::string::npos) << stored();
}

TEST_F(DeviceNameService, StoredNameIsKeptAcrossAStart) {
    write_settings("{\"version\":1,\"values\":{\"name\":\"Lab bench\"}}");
    start();
    EXPECT_EQ(name(), "Lab bench");
}

TEST_F(DeviceNameService, DeviceInformationEndsWithTheName) {
    start();
    ASSERT_EQ(set("Bench"), DeviceNameErrorNone);
    auto* info = static_cast<DeviceInfo*>(rova_record_open(RECORD_DEVICE_INFO));
    std::vector<std::pair<std::string, bool>> pairs;
    device_info_query(
        info,
        [](const char* key, const char* value, bool last, void* context) {
            // Key and value are copied into strings here, so the check below does not depend on
            // how long the query's own text lives.
            static_cast<std::vector<std::pair<std::string, bool>>*>(context)->push_back(
                {std::string(key) + "=" + value, last});
        },
        '_', &pairs);
    rova_record_close(RECORD_DEVICE_INFO);
    ASSERT_FALSE(pairs.empty());
    // The last flag belongs to the final pair, so this checks both that the name closes the list
    // and that the end is marked there.
    EXPECT_EQ(pairs.back(), (std::pair<std::string, bool>{"name=Bench", true}));
}

} // namespace
