// LVGL's drive 'C' over the storage service. Each case starts the service,
// so each runs in a process of its own.
#include "lvgl_addons/lvgl_addons.h"
#include "rova/rova.h"
#include "storage/testing/storage_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace {

using storage_test::StorageService;

// Drives the storage driver through LVGL's lv_fs calls and compares the outcome with files written
// and read back directly through the storage service. The service is a member, so it is running
// before SetUp registers the driver and stops only after TearDown has shut LVGL down. The cases
// cover registration, seeking, path forms, open modes, the read cache and directory listing.
class LvStorageFsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        lv_init();
        lv_storage_driver_init();
    }
    void TearDown() override {
        lv_deinit();
    }
    StorageService service;
};

TEST_F(LvStorageFsTest, DriverIsDriveC) {
    lv_fs_drv_t* drv = lv_fs_get_drv('C');
    ASSERT_NE(drv, nullptr);
    // Written as a number, so a change to LV_STORAGE_FS_CACHE_SIZE shows up here.
    EXPECT_EQ(drv->cache_size, 5120u);
    EXPECT_EQ(drv->ready_cb, nullptr);
    // The driver carries the same storage pointer that the tests use for their direct file access.
    EXPECT_EQ(drv->user_data, service.storage());
}

TEST_F(LvStorageFsTest, SeekFromEveryOrigin) {
    ASSERT_TRUE(storage_test::write_file(service.storage(), "/ext/four.bin", "abcd"));
    lv_fs_file_t file;
    ASSERT_EQ(lv_fs_open(&file, "/ext/four.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
    struct Case {
        uint32_t pos;
        lv_fs_whence_t whence;
        uint32_t expected;
    };
    // The rows share one open file and run in order: the second starts at the 2 left by the first
    // and reaches 2 + 1 = 3. From the end, the offset counts backwards, 4 - 1 = 3, and an offset
    // of 10 in a file of 4 bytes stops at 0 instead of wrapping. An origin outside the enum still
    // returns OK, with the position at 0.
    const Case cases[] = {
        {2, LV_FS_SEEK_SET, 2}, {1, LV_FS_SEEK_CUR, 3},  {1, LV_FS_SEEK_END, 3},
        {4, LV_FS_SEEK_END, 0}, {10, LV_FS_SEEK_END, 0}, {0, lv_fs_whence_t(3), 0},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(lv_fs_seek(&file, c.pos, c.whence), LV_FS_RES_OK);
        // Starts at a value no row expects, so a tell that writes nothing is noticed.
        uint32_t pos = 99;
        EXPECT_EQ(lv_fs_tell(&file, &pos), LV_FS_RES_OK);
        EXPECT_EQ(pos, c.expected) << c.pos << " from " << int(c.whence);
    }
    lv_fs_seek(&file, 1, LV_FS_SEEK_SET);
    char buf[8] = {};
    uint32_t read = 0;
    // Eight bytes are asked for and three are left after offset 1: a short read at the end of the
    // file is a success, and only the count tells.
    EXPECT_EQ(lv_fs_read(&file, buf, sizeof(buf), &read), LV_FS_RES_OK);
    EXPECT_EQ(std::string(buf, read), "bcd");
    EXPECT_EQ(lv_fs_close(&file), LV_FS_RES_OK);
}

TEST_F(LvStorageFsTest, DrivePrefixAndPlainPathAreTheSameFile) {
    ASSERT_TRUE(storage_test::write_file(service.storage(), "/ext/same.txt", "one file"));
    for(const char* path : {"C:/ext/same.txt", "/ext/same.txt"}) {
        lv_fs_file_t file;
        ASSERT_EQ(lv_fs_open(&file, path, LV_FS_MODE_RD), LV_FS_RES_OK) << path;
        char buf[16] = {};
        uint32_t read = 0;
        lv_fs_read(&file, buf, sizeof(buf), &read);
        EXPECT_EQ(std::string(buf, read), "one file") << path;
        lv_fs_close(&file);
    }
}

TEST_F(LvStorageFsTest, WriteModeNeverCreatesAndFailedOpenFreesTheFile) {
    lv_fs_file_t file;
    // Always "open existing": a missing file is not made, whatever the mode.
    EXPECT_NE(lv_fs_open(&file, "/ext/missing.bin", LV_FS_MODE_WR), LV_FS_RES_OK);
    EXPECT_NE(lv_fs_open(&file, "/ext/missing.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
    // Asks the card itself, so a file created by either failed open could not hide behind the
    // driver.
    EXPECT_FALSE(service.card().exists("ext/missing.bin"));

    ASSERT_TRUE(storage_test::write_file(service.storage(), "/ext/rw.bin", "xxxx"));
    ASSERT_EQ(lv_fs_open(&file, "/ext/rw.bin", lv_fs_mode_t(LV_FS_MODE_WR | LV_FS_MODE_RD)), LV_FS_RES_OK);
    uint32_t written = 0;
    EXPECT_EQ(lv_fs_write(&file, "ab", 2, &written), LV_FS_RES_OK);
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(lv_fs_close(&file), LV_FS_RES_OK);
    // Two bytes written over \"xxxx\" leave the last two in place, so opening for writing does not
    // truncate.
    EXPECT_EQ(storage_test::read_file(service.storage(), "/ext/rw.bin"), "abxx");

    // A read-only open leaves the file to other readers.
    lv_fs_file_t first, second;
    ASSERT_EQ(lv_fs_open(&first, "/ext/rw.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
    ASSERT_EQ(lv_fs_open(&second, "/ext/rw.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
    lv_fs_close(&second);
    lv_fs_close(&first);
}

// Drive C reads through LVGL's 5120-byte window per open file: inside it,
// across its end, before it and in reads larger than it, the bytes are the
// file's, and a write lands where the reader stands, not where the window
// left the storage file.
TEST_F(LvStorageFsTest, CachedReadsAndWritesMatchTheFile) {
    // Longer than two cache windows (2 * 5120 = 10240), so the window has to move.
    std::string content(12000, '\0');
    // Neighbouring bytes lie 31 % 26 = 5 letters apart and the pattern shifts by one every 256
    // bytes, so data taken from a wrong offset is unlikely to match.
    for(size_t i = 0; i < content.size(); i++)
        content[i] = char('a' + (i * 31 + i / 256) % 26);
    ASSERT_TRUE(storage_test::write_file(service.storage(), "/ext/big.bin", content));
    lv_fs_file_t file;
    ASSERT_EQ(lv_fs_open(&file, "/ext/big.bin", lv_fs_mode_t(LV_FS_MODE_WR | LV_FS_MODE_RD)), LV_FS_RES_OK);
    struct Step {
        lv_fs_whence_t whence;
        uint32_t pos;
        uint32_t read;
        uint32_t expect_at; /* where the read starts */
    };
    // Order matters, since each step meets the window and position left by the one before. The
    // third ends at 100 + 50 = 150, so the relative seek of 10 starts the fourth at 160.
    const Step steps[] = {
        {LV_FS_SEEK_SET, 0, 100, 0},       // fills the window 0..5119
        {LV_FS_SEEK_SET, 5000, 300, 5000}, // inside, then across its end
        {LV_FS_SEEK_SET, 100, 50, 100},    // before the window now held
        {LV_FS_SEEK_CUR, 10, 6000, 160},   // larger than the cache
        {LV_FS_SEEK_END, 10, 20, 11990},   // only 10 bytes left
    };
    for(const Step& s : steps) {
        ASSERT_EQ(lv_fs_seek(&file, s.pos, s.whence), LV_FS_RES_OK);
        uint32_t at = 0;
        lv_fs_tell(&file, &at);
        ASSERT_EQ(at, s.expect_at);
        std::string got(s.read, '\0');
        uint32_t read = 0;
        ASSERT_EQ(lv_fs_read(&file, got.data(), s.read, &read), LV_FS_RES_OK);
        // For the last step this is min(20, 12000 - 11990) = 10.
        const uint32_t expect = std::min<uint32_t>(s.read, uint32_t(content.size()) - at);
        ASSERT_EQ(read, expect) << "at " << at;
        EXPECT_EQ(got.substr(0, read), content.substr(at, read)) << "at " << at;
    }

    // Reading 10 bytes from offset 10 leaves the reader at 20 while the cache may have read far
    // beyond it, so the write must land on bytes 20 and 21.
    ASSERT_EQ(lv_fs_seek(&file, 10, LV_FS_SEEK_SET), LV_FS_RES_OK);
    char ten[10];
    uint32_t n = 0;
    ASSERT_EQ(lv_fs_read(&file, ten, sizeof(ten), &n), LV_FS_RES_OK);
    uint32_t written = 0;
    ASSERT_EQ(lv_fs_write(&file, "ZZ", 2, &written), LV_FS_RES_OK);
    ASSERT_EQ(written, 2u);
    // Reads bytes 18 to 23 through the same open file, so cached bytes from before the write would
    // show up here.
    ASSERT_EQ(lv_fs_seek(&file, 18, LV_FS_SEEK_SET), LV_FS_RES_OK);
    char around[6] = {};
    ASSERT_EQ(lv_fs_read(&file, around, sizeof(around), &n), LV_FS_RES_OK);
    EXPECT_EQ(std::string(around, 6), content.substr(18, 2) + "ZZ" + content.substr(22, 2));
    EXPECT_EQ(lv_fs_close(&file), LV_FS_RES_OK);
    // Comparing the whole file also shows that the write touched nothing else.
    content.replace(20, 2, "ZZ");
    EXPECT_EQ(storage_test::read_file(service.storage(), "/ext/big.bin"), content);
}

TEST_F(LvStorageFsTest, DirectoryListsNames) {
    ASSERT_TRUE(storage_simply_mkdir(service.storage(), "/ext/dir"));
    ASSERT_TRUE(storage_test::write_file(service.storage(), "/ext/dir/a.font", "1"));
    ASSERT_TRUE(storage_test::write_file(service.storage(), "/ext/dir/b.image", "2"));
    lv_fs_dir_t dir;
    ASSERT_EQ(lv_fs_dir_open(&dir, "/ext/dir"), LV_FS_RES_OK);
    // A set, because the order of directory entries is not part of the check.
    std::set<std::string> names;
    char name[64];
    // The end of the directory is reported as success with an empty name, so the status alone
    // would not end the loop.
    while(lv_fs_dir_read(&dir, name, sizeof(name)) == LV_FS_RES_OK && name[0])
        names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"a.font", "b.image"}));
    EXPECT_EQ(lv_fs_dir_close(&dir), LV_FS_RES_OK);
    EXPECT_NE(lv_fs_dir_open(&dir, "/ext/nodir"), LV_FS_RES_OK);
}

} // namespace
