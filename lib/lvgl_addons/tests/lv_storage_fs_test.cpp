// LVGL's drive 'C' over the storage service. Each case starts the service,
// so each runs in a process of its own.
#include "lvgl_addons.h"
#include "rova.h"
#include "storage_test_support.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using storage_test::StorageService;

class LvStorageFsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        lv_init();
        lv_storage_driver_init();
    }
    void TearDown() override { lv_deinit(); }
    StorageService service;
};

TEST_F(LvStorageFsTest, DriverIsDriveC) {
    lv_fs_drv_t* drv = lv_fs_get_drv('C');
    ASSERT_NE(drv, nullptr);
    EXPECT_EQ(drv->cache_size, 5120u);
    EXPECT_EQ(drv->ready_cb, nullptr);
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
    const Case cases[] = {
        {2, LV_FS_SEEK_SET, 2}, {1, LV_FS_SEEK_CUR, 3}, {1, LV_FS_SEEK_END, 3},
        {4, LV_FS_SEEK_END, 0}, {10, LV_FS_SEEK_END, 0}, {0, lv_fs_whence_t(3), 0},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(lv_fs_seek(&file, c.pos, c.whence), LV_FS_RES_OK);
        uint32_t pos = 99;
        EXPECT_EQ(lv_fs_tell(&file, &pos), LV_FS_RES_OK);
        EXPECT_EQ(pos, c.expected) << c.pos << " from " << int(c.whence);
    }
    lv_fs_seek(&file, 1, LV_FS_SEEK_SET);
    char buf[8] = {};
    uint32_t read = 0;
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
    EXPECT_FALSE(service.card().exists("ext/missing.bin"));

    ASSERT_TRUE(storage_test::write_file(service.storage(), "/ext/rw.bin", "xxxx"));
    ASSERT_EQ(lv_fs_open(&file, "/ext/rw.bin", lv_fs_mode_t(LV_FS_MODE_WR | LV_FS_MODE_RD)), LV_FS_RES_OK);
    uint32_t written = 0;
    EXPECT_EQ(lv_fs_write(&file, "ab", 2, &written), LV_FS_RES_OK);
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(lv_fs_close(&file), LV_FS_RES_OK);
    EXPECT_EQ(storage_test::read_file(service.storage(), "/ext/rw.bin"), "abxx");

    // A read-only open leaves the file to other readers.
    lv_fs_file_t first, second;
    ASSERT_EQ(lv_fs_open(&first, "/ext/rw.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
    ASSERT_EQ(lv_fs_open(&second, "/ext/rw.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
    lv_fs_close(&second);
    lv_fs_close(&first);
}

TEST_F(LvStorageFsTest, DirectoryListsNames) {
    ASSERT_TRUE(storage_simply_mkdir(service.storage(), "/ext/dir"));
    ASSERT_TRUE(storage_test::write_file(service.storage(), "/ext/dir/a.font", "1"));
    ASSERT_TRUE(storage_test::write_file(service.storage(), "/ext/dir/b.image", "2"));
    lv_fs_dir_t dir;
    ASSERT_EQ(lv_fs_dir_open(&dir, "/ext/dir"), LV_FS_RES_OK);
    std::set<std::string> names;
    char name[64];
    while(lv_fs_dir_read(&dir, name, sizeof(name)) == LV_FS_RES_OK && name[0]) names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"a.font", "b.image"}));
    EXPECT_EQ(lv_fs_dir_close(&dir), LV_FS_RES_OK);
    EXPECT_NE(lv_fs_dir_open(&dir, "/ext/nodir"), LV_FS_RES_OK);
}

} // namespace
