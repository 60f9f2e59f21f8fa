// The framework's file table over a storage service on a test card. The
// service exists once a process, so each case runs in one of its own (as
// ctest runs them).
#include "network/mongoose_glue.h"

#include "rova/testing/log_capture.h"
#include "storage/testing/storage_test_support.h"
#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using storage_test::read_file;
using storage_test::StorageService;
using storage_test::write_file;

// Checks the file table from http_fs_get against the storage service, preparing files through one
// side and inspecting them through the other. Each test builds its StorageService before it uses
// the table, whose operations block until the service answers. This helper reads in 16-byte pieces
// from the handle's current position until rd returns 0, so it also shows where a seek left the
// handle.
std::string read_all(struct mg_fs* fs, void* fd) {
    std::string content;
    char buffer[16];
    for(size_t got; (got = fs->rd(fd, buffer, sizeof(buffer))) > 0;)
        content.append(buffer, got);
    return content;
}

TEST(HttpFs, StatListAndRead) {
    StorageService service;
    Storage* storage = service.storage();
    struct mg_fs* fs = http_fs_get();
    // All parents are made.
    ASSERT_TRUE(fs->mkd("/ext/web/assets/img"));
    ASSERT_TRUE(write_file(storage, "/ext/web/index.html", "hello, web"));

    size_t size = 0;
    time_t mtime = 0;
    EXPECT_EQ(fs->st("/ext/web/index.html", &size, &mtime), MG_FS_READ | MG_FS_WRITE);
    EXPECT_EQ(size, 10u);
    uint32_t timestamp = 0;
    ASSERT_EQ(storage_common_timestamp(storage, "/ext/web/index.html", &timestamp), FSE_OK);
    EXPECT_EQ(mtime, time_t(timestamp));
    // Size and time are optional outputs: null is accepted for both.
    EXPECT_EQ(fs->st("/ext/web/assets", nullptr, nullptr), MG_FS_READ | MG_FS_WRITE | MG_FS_DIR);
    EXPECT_EQ(fs->st("/ext/web/missing.html", &size, &mtime), 0);

    std::vector<std::string> names;
    // The callback is a plain function pointer, so the lambda captures nothing and the vector
    // travels through the context argument.
    fs->ls(
        "/ext/web",
        [](const char* name, void* context) { static_cast<std::vector<std::string>*>(context)->push_back(name); },
        &names);
    // Sorted so that the comparison does not depend on the order in which ls reports entries.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"assets", "index.html"}));

    void* fd = fs->op("/ext/web/index.html", MG_FS_READ);
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(read_all(fs, fd), "hello, web");
    // The first read left the handle at the end. Offset 7 skips "hello, " and leaves "web".
    EXPECT_EQ(fs->sk(fd, 7), 7u);
    EXPECT_EQ(read_all(fs, fd), "web");
    fs->cl(fd);
}

TEST(HttpFs, OpenFailuresLeaveNothingOpen) {
    StorageService service;
    Storage* storage = service.storage();
    struct mg_fs* fs = http_fs_get();
    EXPECT_EQ(fs->op("/ext/nothing.txt", MG_FS_READ), nullptr);
    {
        LogCapture log;
        EXPECT_EQ(fs->op("/ext", MG_FS_READ | MG_FS_DIR), nullptr);
        EXPECT_NE(log.text().find("TODO: fs_open MG_FS_DIR"), std::string::npos) << log.text();
    }

    // A path another handle holds fails at once instead of waiting for it.
    ASSERT_TRUE(write_file(storage, "/ext/busy.txt", "kept"));
    File* holder = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(holder, "/ext/busy.txt", FSAM_READ, FSOM_OPEN_EXISTING));
    // Starts as a non-null dummy, so the null seen later must have come from op itself.
    void* writer = reinterpret_cast<void*>(1);
    // The open runs on another thread while this one keeps the file held, so a blocked open shows
    // up as an unfinished worker.
    Worker attempt([&] { writer = fs->op("/ext/busy.txt", MG_FS_WRITE); });
    ASSERT_TRUE(attempt.wait_finished());
    EXPECT_EQ(writer, nullptr);
    storage_file_close(holder);
    storage_file_free(holder);

    // The failed opens hold nothing: the path can be written now.
    void* fd = fs->op("/ext/busy.txt", MG_FS_WRITE);
    ASSERT_NE(fd, nullptr);
    // The 9 bytes land after the existing "kept": opening for write appends and does not truncate.
    EXPECT_EQ(fs->wr(fd, " and more", 9), 9u);
    fs->cl(fd);
    EXPECT_EQ(read_file(storage, "/ext/busy.txt"), "kept and more");
    EXPECT_TRUE(storage_simply_remove(storage, "/ext/nothing.txt"));
}

TEST(HttpFs, RenameAndRemove) {
    StorageService service;
    Storage* storage = service.storage();
    struct mg_fs* fs = http_fs_get();
    ASSERT_TRUE(write_file(storage, "/ext/upload.tmp", "data"));
    EXPECT_TRUE(fs->mv("/ext/upload.tmp", "/ext/upload.bin"));
    EXPECT_EQ(read_file(storage, "/ext/upload.bin"), "data");
    EXPECT_FALSE(storage_common_exists(storage, "/ext/upload.tmp"));
    // The first rename took the source away, so repeating it must report failure.
    EXPECT_FALSE(fs->mv("/ext/upload.tmp", "/ext/other.bin"));
    EXPECT_TRUE(fs->rm("/ext/upload.bin"));
    EXPECT_FALSE(storage_common_exists(storage, "/ext/upload.bin"));
}

} // namespace
