// The factory reset's steps, their output and their order, against a
// storage service on a temporary card and stand-ins for the BLE, Matter and
// updater services.
#include "factory_reset.h"

#include "ble.h"
#include "matter.h"
#include "rova_hal_nvm.h"
#include "storage_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// The updater as the reset sees it: prepare finds the manifest or not and
// can be told to fail; every call is noted with what "/ext" held then.
struct Updater {
    Storage* storage = nullptr;
    std::vector<std::string> calls;
    UpdaterStatus second_prepare = UpdaterStatusOk;
    int prepares = 0;
};

struct Ble {
    int forgets = 0;
};

struct Matter {
    std::vector<MatterReboot> resets;
};

namespace {

constexpr const char* UserFile = "/ext/user_data.txt";

std::string ext_state(Storage* storage) {
    return storage_file_exists(storage, UserFile) ? "data" : "wiped";
}

} // namespace

UpdaterStatus updater_installation_prepare(Updater* updater, const char* manifest_path, bool do_wait) {
    updater->calls.push_back(std::string("prepare ") + manifest_path + (do_wait ? " wait " : " ") +
                             ext_state(updater->storage));
    if(!storage_file_exists(updater->storage, manifest_path)) return UpdaterStatusInstallationPrepareManifestNotFound;
    return ++updater->prepares == 2 ? updater->second_prepare : UpdaterStatusOk;
}

UpdaterStatus updater_installation_apply(Updater* updater, bool do_wait) {
    updater->calls.push_back(std::string("apply") + (do_wait ? " wait" : ""));
    return UpdaterStatusOk;
}

const char* updater_get_status_string(UpdaterStatus status) {
    switch(status) {
    case UpdaterStatusInstallationPrepareManifestNotFound:
        return "Manifest not found";
    case UpdaterStatusInstallationPreparePointerSetupFailure:
        return "Failed to write pointer file";
    default:
        return "Other";
    }
}

bool ble_forget(Ble* ble) {
    ble->forgets++;
    return false; // nothing paired: the reset goes on all the same
}

MatterStatus matter_factory_reset(Matter* matter, MatterReboot reboot) {
    matter->resets.push_back(reboot);
    return MatterStatusOk;
}

namespace {

using storage_test::StorageService;

class StdoutCapture {
  public:
    StdoutCapture() {
        rova_thread_set_stdout_callback(write, this);
    }
    ~StdoutCapture() {
        rova_thread_set_stdout_callback(nullptr, nullptr);
    }
    std::string text() {
        fflush(stdout);
        return text_;
    }

  private:
    static void write(const char* data, size_t size, void* context) {
        static_cast<StdoutCapture*>(context)->text_.append(data, size);
    }
    std::string text_;
};

// A device with user data, a valid NVM record with the Debug flag, and the
// recovery bundle on the backup partition unless told otherwise.
class Device {
  public:
    explicit Device(bool with_recovery = true) {
        updater.storage = service.storage();
        EXPECT_TRUE(storage_test::write_file(service.storage(), UserFile, "keep me"));
        if(with_recovery) {
            const std::string dir = service.card().host("bkp/recovery");
            std::filesystem::create_directories(dir);
            std::ofstream(dir + "/update.json") << "{}";
        }
        rova_hal_nvm_reset();
        rova_hal_nvm_set_flag(RovaHalNvmFlagDebug);
    }
    void start_radio_services() {
        rova_record_create(RECORD_BLE, &ble);
        rova_record_create(RECORD_MATTER, &matter);
        radios_ = true;
    }
    ~Device() {
        if(radios_) {
            rova_record_destroy(RECORD_BLE);
            rova_record_destroy(RECORD_MATTER);
        }
    }

    StorageService service;
    Updater updater;
    Ble ble;
    Matter matter;

  private:
    bool radios_ = false;
};

const std::string Recovery = FACTORY_RESET_RECOVERY_MANIFEST;

TEST(FactoryReset, WipesEverythingThenReinstallsTheRecoveryFirmware) {
    Device device;
    device.start_radio_services();
    StdoutCapture out;
    factory_reset_perform(&device.updater, true);

    EXPECT_EQ(out.text(), "Performing factory reset...\r\n"
                          "Resetting BLE pairing...\r\n"
                          "BLE pairing reset done\r\n"
                          "Resetting Matter pairing...\r\n"
                          "Matter pairing reset done\r\n"
                          "Formatting EMMC...\r\n"
                          "EMMC was successfully formatted\r\n"
                          "Resetting firmware to factory default...\r\n"
                          "Preparation for the installation is complete, device will reboot...\r\n");
    // Checked before the wipe, prepared again on the fresh partition, applied
    // without waiting (the device reboots).
    EXPECT_EQ(device.updater.calls, (std::vector<std::string>{"prepare " + Recovery + " wait data",
                                                              "prepare " + Recovery + " wait wiped", "apply"}));
    EXPECT_EQ(device.ble.forgets, 1);
    EXPECT_EQ(device.matter.resets, std::vector<MatterReboot>{MatterRebootManually});
    EXPECT_FALSE(storage_file_exists(device.service.storage(), UserFile));
    EXPECT_TRUE(storage_file_exists(device.service.storage(), FACTORY_RESET_RECOVERY_MANIFEST));
    // Reset first (the Debug flag is gone), then the shipping-mode flag.
    EXPECT_TRUE(rova_hal_nvm_is_valid());
    EXPECT_FALSE(rova_hal_nvm_is_flag_set(RovaHalNvmFlagDebug));
    EXPECT_TRUE(rova_hal_nvm_is_flag_set(RovaHalNvmFlagRebootIntoShippingMode));
}

TEST(FactoryReset, SkipsRadioServicesThatDoNotRun) {
    Device device;
    StdoutCapture out;
    factory_reset_perform(&device.updater, false);

    const std::string text = out.text();
    EXPECT_NE(text.find("Resetting BLE pairing...\r\nBLE not ready, skipping\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Resetting Matter pairing...\r\nMatter not ready, skipping\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("EMMC was successfully formatted\r\n"), std::string::npos) << text;
    EXPECT_FALSE(storage_file_exists(device.service.storage(), UserFile));
    EXPECT_FALSE(rova_hal_nvm_is_flag_set(RovaHalNvmFlagDebug));
    EXPECT_FALSE(rova_hal_nvm_is_flag_set(RovaHalNvmFlagRebootIntoShippingMode));
    EXPECT_EQ(device.updater.calls.back(), "apply");
}

TEST(FactoryReset, WithoutARecoveryBundleNothingIsWiped) {
    Device device(false);
    device.start_radio_services();
    StdoutCapture out;
    factory_reset_perform(&device.updater, true);

    EXPECT_EQ(out.text(), "Performing factory reset...\r\n"
                          "Factory reset prepare install failed: Manifest not found\r\n");
    EXPECT_EQ(device.updater.calls, std::vector<std::string>{"prepare " + Recovery + " wait data"});
    EXPECT_EQ(device.ble.forgets, 0);
    EXPECT_TRUE(device.matter.resets.empty());
    EXPECT_EQ(storage_test::read_file(device.service.storage(), UserFile), "keep me");
    EXPECT_TRUE(rova_hal_nvm_is_flag_set(RovaHalNvmFlagDebug));
    EXPECT_FALSE(rova_hal_nvm_is_flag_set(RovaHalNvmFlagRebootIntoShippingMode));
}

TEST(FactoryReset, APreparationFailingAfterTheWipeIsReportedAndNotApplied) {
    Device device;
    device.updater.second_prepare = UpdaterStatusInstallationPreparePointerSetupFailure;
    StdoutCapture out;
    factory_reset_perform(&device.updater, false);

    const std::string text = out.text();
    const std::string tail = "Resetting firmware to factory default...\r\n"
                             "Factory reset prepare install failed: Failed to write pointer file\r\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(device.updater.calls.size(), 2u); // no apply
}

} // namespace
