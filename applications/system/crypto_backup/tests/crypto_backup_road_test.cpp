// The "crypto_backup" command over the intercom link to the simulated
// co-processor and a card of the test's own: a backup, a verify against a
// changed area, a restore that brings it back, and the refusals that must
// leave the area and the file as they were.
#include "intercom_protocol/crypto_backup_frame.h"

#include "cli/testing/command_output.h"
#include "coprocessor/coprocessor.h"
#include "coprocessor/coprocessor_crypto_backup.h"
#include "intercom/intercom.h"
#include "rova/testing/log_capture.h"
#include "storage/testing/storage_test_support.h"
#include "board/testing/serial_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

extern "C" void crypto_backup_client_command(PipeSide* pipe, RovaString* args, void* context);

namespace {

constexpr const char* FileVolumePath = "bkp/crypto_backup.bin";
const std::string Ok = "RET: 0\r\n";
const std::string Failed = "RET: 1\r\n";

std::string run(const char* args) {
    return cli_command_output(crypto_backup_client_command, args);
}

std::vector<uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

std::vector<uint8_t> pattern(uint8_t salt) {
    std::vector<uint8_t> area(CRYPTO_BACKUP_USER_DATA_SIZE);
    for(size_t i = 0; i < area.size(); i++)
        area[i] = uint8_t(i * 7 + salt + i / 512);
    return area;
}

void start_link() {
    serial_board_once();
    Coprocessor& peer = Coprocessor::install();
    rova_thread_start(rova_thread_alloc_service("IntercomSrv", 2048, intercom_srv, nullptr));
    ASSERT_TRUE(peer.wait_linked(10000));
}

class CryptoBackupRoadTest : public testing::Test {
  protected:
    void SetUp() override {
        start_link();
        // The host tool unlocks the backup partition before a backup.
        storage_backup_set_readonly(storage.storage(), false);
    }

    storage_test::StorageService storage;
};

TEST_F(CryptoBackupRoadTest, BackupVerifyRestoreAndRefusals) {
    LogCapture log;
    const std::vector<uint8_t> original = pattern(1);
    coprocessor_crypto_backup_set_area(original);

    // Usage for a missing or unknown subcommand.
    const std::string usage = "Usage:\r\ncrypto_backup <cmd> <args>\r\nCmd list:\r\n"
                              "\tcreate\t\t - create user_data NWP\r\n\tremove\t\t - remove user_data NWP\r\n"
                              "\trestore\t\t - restore user_data NWP\r\n\tverify\t\t - verify user_data NWP\r\n";
    EXPECT_EQ(run(""), usage);
    EXPECT_EQ(run("backup"), usage);

    std::string out = run("create");
    EXPECT_TRUE(out.ends_with("\rProgress: 100% \r\r\n\033[32mData successfully created to /bkp/crypto_backup.bin\r\n"
                              "\033[0m" +
                              Ok))
        << out;
    EXPECT_NE(out.find("\rProgress: "), std::string::npos);
    ASSERT_EQ(bytes_of(storage.card().read(FileVolumePath)), original);

    // An existing backup is never replaced.
    coprocessor_crypto_backup_set_area(pattern(2));
    out = run("create");
    EXPECT_TRUE(out.ends_with("\033[31mError: Failed to create to /bkp/crypto_backup.bin\r\n\033[0m" + Failed)) << out;
    EXPECT_NE(log.text().find("File already exists"), std::string::npos);
    EXPECT_EQ(bytes_of(storage.card().read(FileVolumePath)), original);

    out = run("verify");
    EXPECT_TRUE(out.ends_with("\033[31mError: Data verification failed to /bkp/crypto_backup.bin\r\n\033[0m" + Failed))
        << out;

    out = run("restore");
    EXPECT_NE(out.find("\rProgress: 5%, write: 512 bytes "), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("\rProgress: 100%, write: 20480 bytes\r\n"
                              "\033[32mData successfully restored to /bkp/crypto_backup.bin\r\n\033[0m" +
                              Ok))
        << out;
    EXPECT_EQ(coprocessor_crypto_backup_area(), original);

    out = run("verify");
    EXPECT_TRUE(out.ends_with("\033[32mData verification successful to /bkp/crypto_backup.bin\r\n\033[0m" + Ok)) << out;

    // Without the exact "Yes" nothing is deleted.
    for(const char* args : {"remove", "remove yes", "remove Yes please", "remove YES"}) {
        out = run(args);
        EXPECT_EQ(out, "\033[31mDeleting this file in the future may result in the device not functioning "
                       "properly.\r\n\033[0m" +
                           Failed)
            << args;
    }
    EXPECT_TRUE(storage.card().exists(FileVolumePath));
}

TEST_F(CryptoBackupRoadTest, RestoreOfAWrongSizedFileChangesNothing) {
    const std::vector<uint8_t> area = pattern(3);
    coprocessor_crypto_backup_set_area(area);
    for(size_t size : {size_t(0), size_t(CRYPTO_BACKUP_USER_DATA_SIZE - 1), size_t(CRYPTO_BACKUP_USER_DATA_SIZE + 1)}) {
        const std::string content(size, '\x5a');
        ASSERT_TRUE(storage.card().write(FileVolumePath, content));
        const std::string out = run("restore");
        EXPECT_EQ(out, "\033[31mError: Failed to read data from /bkp/crypto_backup.bin\r\n\033[0m" + Failed) << size;
        EXPECT_EQ(coprocessor_crypto_backup_area(), area) << size;
        EXPECT_EQ(storage.card().read(FileVolumePath), content) << size;
    }
    EXPECT_EQ(run("remove Yes"), "\033[32mFile /bkp/crypto_backup.bin removed successfully\r\n\033[0m" + Ok);
    EXPECT_FALSE(storage.card().exists(FileVolumePath));
    // Removing what is not there is no failure.
    EXPECT_EQ(run("remove Yes"), "\033[32mFile /bkp/crypto_backup.bin removed successfully\r\n\033[0m" + Ok);
    EXPECT_EQ(run("restore"), "\033[31mError: Failed to read data from /bkp/crypto_backup.bin\r\n\033[0m" + Failed);
    EXPECT_EQ(coprocessor_crypto_backup_area(), area);
}

// A backup that cannot be stored whole leaves no file behind: the locked
// backup partition refuses it, and a refused create is reported as such.
TEST_F(CryptoBackupRoadTest, ABackupThatCannotBeStoredLeavesNoFile) {
    storage_backup_set_readonly(storage.storage(), true);
    const std::string out = run("create");
    EXPECT_TRUE(out.ends_with("\033[31mError: Failed to create to /bkp/crypto_backup.bin\r\n\033[0m" + Failed)) << out;
    EXPECT_FALSE(storage.card().exists(FileVolumePath));
}

// A backup partition with room for half the area: the short write leaves
// no partial copy that a later restore would take for whole.
TEST(CryptoBackupFullPartition, AShortWriteLeavesNoFile) {
    storage_test::ServiceOptions options;
    options.backup_sectors = 512;
    storage_test::StorageService storage(options);
    start_link();
    storage_backup_set_readonly(storage.storage(), false);
    uint64_t total = 0;
    uint64_t free = 0;
    bool read_only = false;
    ASSERT_EQ(storage_common_fs_info(storage.storage(), "/bkp", &total, &free, &read_only), FSE_OK);
    ASSERT_GT(free, uint64_t(CRYPTO_BACKUP_USER_DATA_SIZE));
    ASSERT_TRUE(storage.card().write("bkp/filler.bin", std::string(free - CRYPTO_BACKUP_USER_DATA_SIZE / 2, 'f')));
    LogCapture log;
    const std::string out = run("create");
    EXPECT_TRUE(out.ends_with("\033[31mError: Failed to create to /bkp/crypto_backup.bin\r\n\033[0m" + Failed)) << out;
    EXPECT_NE(log.text().find("Failed to write data to file"), std::string::npos) << log.text();
    EXPECT_FALSE(storage.card().exists(FileVolumePath));
}

} // namespace
