// Replacing writes: a write that falls short at any step leaves the old
// file, and a write cut off midway is finished or undone before a read.
#include "json_config/json_file.h"

#include "storage/testing/storage_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using storage_test::StorageService;

constexpr const char* Old = R"({"old":true})";

uint64_t free_bytes(Storage* storage) {
    uint64_t free_space = 0;
    bool read_only = false;
    EXPECT_EQ(storage_common_fs_info(storage, "/ext", nullptr, &free_space, &read_only), FSE_OK);
    return free_space;
}

TEST(JsonFileReplace, AWriteThatRunsOutOfSpaceAtAnyStepKeepsTheOldFile) {
    StorageService service({.external_sectors = 8192});
    Storage* storage = service.storage();
    SDInfo info{};
    ASSERT_EQ(storage_sd_info(storage, "/ext", &info), FSE_OK);
    const size_t cluster = size_t(info.cluster_size) * info.sector_size;
    ASSERT_GT(cluster, 0u);
    // The new text takes two clusters, the old file one: a tmp file, a backup
    // and then the copy into place each need their own room.
    const std::string text = "{\"new\":\"" + std::string(cluster + cluster / 2, 'n') + "\"}";

    struct Room {
        size_t clusters;
        JsonFileWriteResult result;
    };
    const std::vector<Room> rooms = {
        {1, JsonFileWriteFailed}, // the tmp file falls short
        {2, JsonFileWriteFailed}, // the backup does not fit
        {3, JsonFileWriteFailed}, // the copy into place falls short
        {5, JsonFileWriteOk},
    };
    for(const Room& room : rooms) {
        SCOPED_TRACE(room.clusters);
        ASSERT_TRUE(storage_simply_remove(storage, "/ext/filler.bin"));
        ASSERT_TRUE(storage_test::write_file(storage, "/ext/c.json", Old));
        const uint64_t filler = free_bytes(storage) - room.clusters * cluster;
        if(filler) {
            ASSERT_TRUE(storage_test::write_file(storage, "/ext/filler.bin", std::string(filler, 'f')));
        }
        ASSERT_EQ(free_bytes(storage), room.clusters * cluster);

        EXPECT_EQ(json_file_write(storage, "/ext/c.json", text.data(), text.size()), room.result);
        EXPECT_EQ(storage_test::read_file(storage, "/ext/c.json"), room.result == JsonFileWriteOk ? text : Old);
        EXPECT_FALSE(storage_common_exists(storage, "/ext/c.json.tmp"));
        EXPECT_FALSE(storage_common_exists(storage, "/ext/c.json.bak"));
    }
}

TEST(JsonFileReplace, ACutOffWriteIsUndoneOrFinishedBeforeARead) {
    StorageService service;
    Storage* storage = service.storage();
    constexpr const char* New = R"({"new":1})";
    struct Leftover {
        const char* what;
        const char* file;      // nullptr: none
        const char* backup;    // nullptr: none (the write was the file's first)
        const char* temporary; // nullptr: none
        const char* expected;  // nullptr: no file
    };
    const std::vector<Leftover> cases = {
        {"cut before the copy into place", nullptr, Old, New, Old},
        {"cut during the copy into place", R"({"new":)", Old, New, Old},
        {"cut before the backup went", New, Old, nullptr, New},
        {"cut while the backup was made", Old, R"({"ol)", New, Old},
        {"first write cut before the copy into place", nullptr, nullptr, New, New},
        {"first write cut during the copy into place", R"({"n)", nullptr, New, New},
        {"first write cut before its new text went", New, nullptr, New, New},
        {"first write cut while its new text was written", nullptr, nullptr, R"({"ne)", nullptr},
        {"write cut while its new text was written", Old, nullptr, R"({"ne)", Old},
        // Without a backup or a new text nothing is touched, even a broken file.
        {"a broken file alone", "{broken", nullptr, nullptr, "{broken"},
    };
    for(const Leftover& c : cases) {
        SCOPED_TRACE(c.what);
        storage_simply_remove(storage, "/ext/c.json");
        const std::vector<std::pair<const char*, const char*>> files = {
            {"/ext/c.json", c.file}, {"/ext/c.json.bak", c.backup}, {"/ext/c.json.tmp", c.temporary}};
        for(const auto& [path, text] : files) {
            if(text) {
                ASSERT_TRUE(storage_test::write_file(storage, path, text));
            }
        }
        json_file_recover(storage, "/ext/c.json");
        if(c.expected) {
            EXPECT_EQ(storage_test::read_file(storage, "/ext/c.json"), c.expected);
        } else {
            EXPECT_FALSE(storage_common_exists(storage, "/ext/c.json"));
        }
        EXPECT_FALSE(storage_common_exists(storage, "/ext/c.json.bak"));
        EXPECT_FALSE(storage_common_exists(storage, "/ext/c.json.tmp"));
    }
}

} // namespace
