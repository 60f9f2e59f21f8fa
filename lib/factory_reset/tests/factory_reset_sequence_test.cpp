// The factory reset's steps, their output and their order, against a
// storage service on a temporary card and stand-ins for the BLE, Matter and
// updater services.
#include "factory_reset/factory_reset.h"

#include "rova_hal/rova_hal_nvm.h"
#include "storage/testing/storage_test_support.h"

#include "rova/testing/stdout_capture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Runs factory_reset_perform against callbacks that record how they were called, and checks the
// result, the printed text, the files and the NVM flags. Device sets up the state to be wiped and
// hands the callbacks of StandInServices to the reset. Each prepare call notes whether the user
// file still existed, which is how the tests tell a check made before the format from one made
// after it. Failures are chosen by setting fields of StandInServices before reset() is called.
constexpr const char* UserFile = "/ext/user_data.txt";

std::string ext_state(Storage* storage) {
    return storage_file_exists(storage, UserFile) ? "data" : "wiped";
}

// The updater, BLE and Matter services as the reset sees them: prepare
// finds the manifest or not and can be told to fail; every updater call is
// noted with what "/ext" held then; the radios run or not.
struct StandInServices {
    Storage* storage = nullptr;
    // One entry for each prepare or apply call, in order, such as "prepare
    // /bkp/recovery/update.json wiped". The radio callbacks are only counted, so their place in
    // the order shows in the printed text alone.
    std::vector<std::string> calls;
    // The reason given by the second prepare that finds the manifest; null lets that one succeed
    // too.
    const char* second_prepare = nullptr;
    const char* apply_error = nullptr; // the install did not start
    int prepares = 0;
    bool radios = false;
    int ble_forgets = 0;
    int matter_resets = 0;

    // The table points back at this object through context, so the object must outlive the reset
    // that uses it.
    FactoryResetServices services() {
        return {.prepare_recovery = prepare,
                .apply_recovery = apply,
                .forget_ble_pairing = forget_ble,
                .reset_matter_pairing = reset_matter,
                .context = this};
    }

    static const char* prepare(void* context, const char* manifest_path) {
        auto* self = static_cast<StandInServices*>(context);
        self->calls.push_back(std::string("prepare ") + manifest_path + " " + ext_state(self->storage));
        // Returns before the count goes up, so prepares counts only the calls that found the
        // manifest.
        if(!storage_file_exists(self->storage, manifest_path)) return "Manifest not found";
        // Call 1 returns null even when second_prepare is set, so the reset goes on to wipe; call
        // 2 then returns the text.
        return ++self->prepares == 2 ? self->second_prepare : nullptr;
    }
    // With apply_error null this returns as if the reboot were under way, and the reset comes back
    // with FactoryResetResultRebooting.
    static const char* apply(void* context) {
        auto* self = static_cast<StandInServices*>(context);
        self->calls.push_back("apply");
        return self->apply_error;
    }
    static bool forget_ble(void* context) {
        auto* self = static_cast<StandInServices*>(context);
        if(!self->radios) return false;
        self->ble_forgets++;
        return true;
    }
    static bool reset_matter(void* context) {
        auto* self = static_cast<StandInServices*>(context);
        if(!self->radios) return false;
        self->matter_resets++;
        return true;
    }
};

} // namespace

namespace {

using storage_test::StorageService;

// A device with user data, a valid NVM record with the Debug flag, and the
// recovery bundle on the backup partition unless told otherwise.
class Device {
  public:
    explicit Device(bool with_recovery = true) {
        stand_ins.storage = service.storage();
        EXPECT_TRUE(storage_test::write_file(service.storage(), UserFile, "keep me"));
        if(with_recovery) {
            // Write protection is lifted only to place the manifest and then set again, so the
            // reset runs with a read-only backup partition. An empty JSON object is enough,
            // because prepare here checks only that the file exists.
            storage_backup_set_readonly(service.storage(), false);
            EXPECT_TRUE(service.card().write("bkp/recovery/update.json", "{}"));
            storage_backup_set_readonly(service.storage(), true);
        }
        // The reset comes first because it clears flags. Debug then serves as a marker: if it is
        // still set after a run, the NVM record was not reset.
        rova_hal_nvm_reset();
        rova_hal_nvm_set_flag(RovaHalNvmFlagDebug);
    }
    void start_radio_services() {
        stand_ins.radios = true;
    }
    FactoryResetResult reset(bool shipping_mode) {
        const FactoryResetServices services = stand_ins.services();
        return factory_reset_perform(&services, shipping_mode);
    }

    // Declared before stand_ins so that it is destroyed after it: stand_ins keeps a raw pointer to
    // this service's storage.
    StorageService service;
    StandInServices stand_ins;
};

const std::string Recovery = FACTORY_RESET_RECOVERY_MANIFEST;

TEST(FactoryReset, WipesEverythingThenReinstallsTheRecoveryFirmware) {
    Device device;
    device.start_radio_services();
    // Started after the device is built, so that anything the setup prints stays out of the exact
    // comparison below.
    StdoutCapture out;
    EXPECT_EQ(device.reset(true), FactoryResetResultRebooting);

    EXPECT_EQ(out.text(), "Performing factory reset...\r\n"
                          "Resetting BLE pairing...\r\n"
                          "BLE pairing reset done\r\n"
                          "Resetting Matter pairing...\r\n"
                          "Matter pairing reset done\r\n"
                          "Formatting EMMC...\r\n"
                          "EMMC was successfully formatted\r\n"
                          "Resetting firmware to factory default...\r\n"
                          "Preparation for the installation is complete, device will reboot...\r\n");
    // Checked before the wipe, prepared again on the fresh partition, then
    // applied.
    EXPECT_EQ(device.stand_ins.calls,
              (std::vector<std::string>{"prepare " + Recovery + " data", "prepare " + Recovery + " wiped", "apply"}));
    EXPECT_EQ(device.stand_ins.ble_forgets, 1);
    EXPECT_EQ(device.stand_ins.matter_resets, 1);
    EXPECT_FALSE(storage_file_exists(device.service.storage(), UserFile));
    // The format covers only "/ext"; the second prepare depends on the manifest surviving it.
    EXPECT_TRUE(storage_file_exists(device.service.storage(), FACTORY_RESET_RECOVERY_MANIFEST));
    // Reset first (the Debug flag is gone), then the shipping-mode flag.
    EXPECT_TRUE(rova_hal_nvm_is_valid());
    EXPECT_FALSE(rova_hal_nvm_is_flag_set(RovaHalNvmFlagDebug));
    EXPECT_TRUE(rova_hal_nvm_is_flag_set(RovaHalNvmFlagRebootIntoShippingMode));
}

TEST(FactoryReset, SkipsRadioServicesThatDoNotRun) {
    Device device;
    StdoutCapture out;
    device.reset(false);

    const std::string text = out.text();
    EXPECT_NE(text.find("Resetting BLE pairing...\r\nBLE not ready, skipping\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Resetting Matter pairing...\r\nMatter not ready, skipping\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("EMMC was successfully formatted\r\n"), std::string::npos) << text;
    EXPECT_FALSE(storage_file_exists(device.service.storage(), UserFile));
    EXPECT_FALSE(rova_hal_nvm_is_flag_set(RovaHalNvmFlagDebug));
    EXPECT_FALSE(rova_hal_nvm_is_flag_set(RovaHalNvmFlagRebootIntoShippingMode));
    // Skipped pairings do not stop the reset: it still goes through to the install.
    EXPECT_EQ(device.stand_ins.calls.back(), "apply");
}

TEST(FactoryReset, WithoutARecoveryBundleNothingIsWiped) {
    Device device(false);
    // The radios run here, so the zero counts below show that the reset stopped before asking
    // them, not that they refused.
    device.start_radio_services();
    StdoutCapture out;
    EXPECT_EQ(device.reset(true), FactoryResetResultNothingErased);

    EXPECT_EQ(out.text(), "Performing factory reset...\r\n"
                          "Factory reset prepare install failed: Manifest not found\r\n");
    EXPECT_EQ(device.stand_ins.calls, std::vector<std::string>{"prepare " + Recovery + " data"});
    EXPECT_EQ(device.stand_ins.ble_forgets, 0);
    EXPECT_EQ(device.stand_ins.matter_resets, 0);
    EXPECT_EQ(storage_test::read_file(device.service.storage(), UserFile), "keep me");
    EXPECT_TRUE(rova_hal_nvm_is_flag_set(RovaHalNvmFlagDebug));
    EXPECT_FALSE(rova_hal_nvm_is_flag_set(RovaHalNvmFlagRebootIntoShippingMode));
}

TEST(FactoryReset, APreparationFailingAfterTheWipeIsReportedAndNotApplied) {
    Device device;
    device.stand_ins.second_prepare = "Failed to write pointer file";
    StdoutCapture out;
    EXPECT_EQ(device.reset(false), FactoryResetResultFailedAfterErase);

    const std::string text = out.text();
    const std::string tail = "Resetting firmware to factory default...\r\n"
                             "Factory reset prepare install failed: Failed to write pointer file\r\n";
    // Guards the subtraction below: with a shorter text the unsigned difference would wrap and
    // substr would throw instead of giving a readable failure.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(device.stand_ins.calls.size(), 2u); // no apply
}

// An install that comes back did not start: a failure after the wipe, not
// a reboot under way.
TEST(FactoryReset, AnInstallThatDoesNotStartIsAFailureAfterTheWipe) {
    Device device;
    device.stand_ins.apply_error = "Unknown failure";
    StdoutCapture out;
    EXPECT_EQ(device.reset(false), FactoryResetResultFailedAfterErase);

    const std::string text = out.text();
    const std::string tail = "Preparation for the installation is complete, device will reboot...\r\n"
                             "Factory reset install failed: Unknown failure\r\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // The wipe comes before apply, so the data is gone even though no install started; the result
    // has to tell the caller so.
    EXPECT_FALSE(storage_file_exists(device.service.storage(), UserFile));
}

} // namespace
