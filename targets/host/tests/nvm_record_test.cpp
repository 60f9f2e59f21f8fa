// The NVM record in nvm.bin: rebuilt, migrated or kept across resets.
#include "peripherals/host_backup_sram.h"
#include "rova_hal/rova_hal_flash.h"
#include "rova_hal/rova_hal_nvm.h"
#include "board/testing/temporary_state_dir.h"

#include "rova/testing/log_capture.h"
#include "rova/rova.h"
#include "version/version.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Builds the raw bytes of a record so that a test can plant headers and values the API would not
// write itself.
std::vector<uint8_t> record_bytes(uint32_t magic, uint32_t version, uint32_t flags, uint8_t boot_mode,
                                  uint32_t fault_data, uint32_t switch_pos, uint32_t version_address) {
    // Members not set below stay zero, which keeps the planted file the same from run to run.
    NvmData data = {};
    data.header = {magic, version};
    data.flags = flags;
    data.boot_mode = boot_mode;
    data.fault_data = fault_data;
    data.switch_pos = switch_pos;
    data.version = version_address;
    std::vector<uint8_t> bytes(sizeof(data));
    memcpy(bytes.data(), &data, sizeof(data));
    return bytes;
}

NvmData file_record(const TemporaryStateDir& state) {
    auto bytes = state.read("nvm.bin");
    NvmData data = {};
    // A size mismatch fails the test but does not end it, so the copy below is guarded and the
    // caller gets a zeroed record instead of a read past the buffer.
    EXPECT_EQ(bytes.size(), sizeof(data));
    if(bytes.size() == sizeof(data)) memcpy(&data, bytes.data(), sizeof(data));
    return data;
}

// The record has only 32 bits for the version address, so the expected value is the distance of
// the version structure from the flash base, which fits where a 64-bit host pointer would not.
uint32_t version_offset() {
    return uint32_t(reinterpret_cast<uintptr_t>(version_get()) - rova_hal_flash_get_base());
}

// The core is initialised once for the suite, while every test has its own state directory. A
// reset is played by detaching the backup SRAM and calling boot() again: what survives is what
// reached nvm.bin.
class NvmRecord : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        rova_init();
    }
    void TearDown() override {
        // TearDown runs before the fixture's members are destroyed, so the SRAM lets go of its
        // file while the state directory still exists.
        host_backup_sram_detach();
    }

    // One boot of the device: early init, then the report on "Init".
    std::string boot() {
        // The capture has to start before the early init so that lines from both steps are in the
        // returned text.
        LogCapture log;
        rova_hal_nvm_init_early();
        rova_hal_nvm_init();
        return log.text();
    }

    TemporaryStateDir state;
};

TEST_F(NvmRecord, MissingFileIsRebuiltWithDefaults) {
    std::string log = boot();
    EXPECT_NE(log.find("[W][RovaHalNvm] \033[0mData was reset"), std::string::npos) << log;
    EXPECT_NE(log.find("[I][RovaHalNvm] \033[0mInit OK"), std::string::npos) << log;
    // The reset must be reported ahead of Init OK, and the two checks above make sure that neither
    // position is npos.
    EXPECT_LT(log.find("Data was reset"), log.find("Init OK"));

    NvmData data = file_record(state);
    EXPECT_EQ(data.header.magic, 0xB00B0005u);
    EXPECT_EQ(data.header.version, 2u);
    EXPECT_EQ(data.flags, 0u);
    EXPECT_EQ(data.boot_mode, RovaHalNvmBootModeNormal);
    EXPECT_EQ(data.fault_data, 0u);
    EXPECT_EQ(data.switch_pos, 0u);
    EXPECT_EQ(data.version, version_offset());
    EXPECT_EQ(rova_log_get_level(), RovaLogLevelInfo); // the Default level
}

TEST_F(NvmRecord, InvalidRecordsAreRebuiltAndNewerOnesKept) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool rebuilt;
    };
    // Flags 1, boot mode 1 and fault data 5 are markers: they read back as 0 after a rebuild and
    // unchanged if the record was kept. The wrong magic is off by one in its last digit only.
    // Version 3 is newer than the current 2 and is left as it is.
    const Case cases[] = {
        {"zeroed SRAM", std::vector<uint8_t>(28, 0), true},
        {"wrong magic", record_bytes(0xB00B0004, 2, 1, 1, 5, 0, 0), true},
        {"version 0", record_bytes(0xB00B0005, 0, 1, 1, 5, 0, 0), true},
        {"version 3", record_bytes(0xB00B0005, 3, 1, 1, 5, 0, 0), false},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state.write("nvm.bin", c.bytes);
        std::string log = boot();
        EXPECT_EQ(log.find("Data was reset") != std::string::npos, c.rebuilt) << log;
        NvmData data = file_record(state);
        EXPECT_EQ(data.header.magic, 0xB00B0005u);
        EXPECT_EQ(data.header.version, c.rebuilt ? 2u : 3u);
        EXPECT_EQ(data.flags, c.rebuilt ? 0u : 1u);
        EXPECT_EQ(data.fault_data, c.rebuilt ? 0u : 5u);
        // The version address is refreshed on every boot, even in a kept record of a newer
        // version; the planted value was 0.
        EXPECT_EQ(data.version, version_offset());
        // Without the detach the next round would not start from the file it writes.
        host_backup_sram_detach();
    }
}

TEST_F(NvmRecord, VersionOneIsMigratedKeepingItsData) {
    // Each field gets a distinct non-zero value so that migration cannot drop or swap one
    // unnoticed. Only the header version and the version address, planted as 0, are expected to
    // change.
    state.write("nvm.bin", record_bytes(0xB00B0005, 1, 0b1001, RovaHalNvmBootModeUpdate, 0x1234, 7, 0));
    std::string log = boot();
    EXPECT_EQ(log.find("Data was reset"), std::string::npos) << log;
    NvmData data = file_record(state);
    EXPECT_EQ(data.header.version, 2u);
    EXPECT_EQ(data.flags, 0b1001u);
    EXPECT_EQ(data.boot_mode, RovaHalNvmBootModeUpdate);
    EXPECT_EQ(data.fault_data, 0x1234u);
    EXPECT_EQ(data.switch_pos, 7u);
    EXPECT_EQ(data.version, version_offset());
    // The Debug flag of the migrated record takes effect at once.
    EXPECT_EQ(rova_log_get_level(), RovaLogLevelDebug);
    // The log level is process-wide and outlives the fixture, so Debug is taken back for the tests
    // that follow.
    rova_log_set_level(RovaLogLevelDefault);
}

TEST_F(NvmRecord, FileOfTheWrongSizeIsKeptAsideAndTheRecordRebuilt) {
    // One size is shorter and one longer than the record. Even 10 bytes leave room for the 8-byte
    // header copied in below.
    for(size_t size : {size_t(10), size_t(40)}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> bad(size, 0xA5);
        // A valid-looking header must not make a short file trusted.
        memcpy(bad.data(), record_bytes(0xB00B0005, 2, 0, 0, 0, 0, 0).data(), 8);
        state.write("nvm.bin", bad);
        std::string log = boot();
        EXPECT_NE(log.find("[E][HostBackupSram]"), std::string::npos) << log;
        EXPECT_NE(log.find("Data was reset"), std::string::npos) << log;
        // The rejected file must survive byte for byte under the new name, while nvm.bin itself
        // gets a fresh record.
        EXPECT_EQ(state.read("nvm.bin.bad"), bad);
        EXPECT_EQ(file_record(state).header.version, 2u);
        host_backup_sram_detach();
    }
}

TEST_F(NvmRecord, BootModeFlagsAndFaultDataSurviveAReset) {
    boot();
    rova_hal_nvm_set_boot_mode(RovaHalNvmBootModeUpdate);
    rova_hal_nvm_set_flag(RovaHalNvmFlagRebootIntoShippingMode);
    rova_hal_nvm_set_flag(RovaHalNvmFlagDebug);
    rova_hal_nvm_set_fault_data(0xCAFE);
    // Nothing is saved explicitly here, so the setters must already have stored their values by
    // the time of the detach.
    host_backup_sram_detach();

    std::string log = boot();
    EXPECT_EQ(log.find("Data was reset"), std::string::npos) << log;
    EXPECT_EQ(rova_hal_nvm_get_boot_mode(), RovaHalNvmBootModeUpdate);
    EXPECT_TRUE(rova_hal_nvm_is_flag_set(RovaHalNvmFlagRebootIntoShippingMode));
    EXPECT_TRUE(rova_hal_nvm_is_flag_set(RovaHalNvmFlagDebug));
    // This flag was never set; the check catches flags that are stored or tested as a group
    // instead of bit by bit.
    EXPECT_FALSE(rova_hal_nvm_is_flag_set(RovaHalNvmFlagDetailedFilename));
    EXPECT_EQ(rova_hal_nvm_get_fault_data(), 0xCAFEu);
    EXPECT_EQ(rova_log_get_level(), RovaLogLevelDebug);

    // main clears the boot mode before the update attempt.
    rova_hal_nvm_set_boot_mode(RovaHalNvmBootModeNormal);
    rova_hal_nvm_reset_flag(RovaHalNvmFlagDebug);
    host_backup_sram_detach();
    boot();
    EXPECT_EQ(rova_hal_nvm_get_boot_mode(), RovaHalNvmBootModeNormal);
    EXPECT_FALSE(rova_hal_nvm_is_flag_set(RovaHalNvmFlagDebug));
    // Clearing Debug must leave the other flag bits alone.
    EXPECT_TRUE(rova_hal_nvm_is_flag_set(RovaHalNvmFlagRebootIntoShippingMode));
    EXPECT_EQ(rova_log_get_level(), RovaLogLevelInfo); // the Default level
}

TEST_F(NvmRecord, ResetRewritesDefaultsAndIsReportedOnce) {
    boot();
    rova_hal_nvm_set_flag(RovaHalNvmFlagDebug);
    rova_hal_nvm_set_boot_mode(RovaHalNvmBootModeUpdate);
    rova_hal_nvm_set_fault_data(99);
    // The reset takes effect in the file at once, without a boot, as the read below shows.
    rova_hal_nvm_reset();
    NvmData data = file_record(state);
    EXPECT_EQ(data.header.magic, 0xB00B0005u);
    EXPECT_EQ(data.header.version, 2u);
    EXPECT_EQ(data.flags, 0u);
    EXPECT_EQ(data.boot_mode, 0u);
    EXPECT_EQ(data.fault_data, 0u);
    // A reset leaves the version address at 0; the next boot fills it in, as the last check of
    // this test confirms.
    EXPECT_EQ(data.version, 0u);

    // A valid record on the next boot is not reported as reset again.
    host_backup_sram_detach();
    std::string log = boot();
    EXPECT_EQ(log.find("Data was reset"), std::string::npos) << log;
    EXPECT_EQ(file_record(state).version, version_offset());
}

TEST_F(NvmRecord, MigratingVersionZeroIsRefused) {
    boot();
    // There is no path from version 0, so migration ends the process with exit code 75. The exit
    // happens in a child process and leaves this one running.
    EXPECT_EXIT(rova_hal_nvm_migrate(0), testing::ExitedWithCode(75), "");
}

} // namespace
