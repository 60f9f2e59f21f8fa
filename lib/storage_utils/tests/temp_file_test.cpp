// Temporary files: parents made on create, exclusive opens, removal of only
// what the handle created.
#include "storage_utils/temp_file.h"

#include "storage/testing/storage_test_support.h"

#include <gtest/gtest.h>

namespace {

using storage_test::StorageService;

TEST(TempFile, CreatesParentsAndKeepsTheFileOnFree) {
    StorageService service;
    Storage* storage = service.storage();
    TempFile* temp = temp_file_alloc(storage);
    EXPECT_FALSE(temp_file_write(temp, "x", 1)); // nothing created yet
    ASSERT_TRUE(temp_file_create(temp, "/ext/a/b/c.bin"));
    EXPECT_TRUE(storage_dir_exists(storage, "/ext/a"));
    EXPECT_TRUE(storage_dir_exists(storage, "/ext/a/b"));
    EXPECT_TRUE(temp_file_write(temp, "hello", 5));
    EXPECT_TRUE(temp_file_write(temp, " there", 6));
    temp_file_free(temp);
    EXPECT_EQ(storage_test::read_file(storage, "/ext/a/b/c.bin"), "hello there");

    // A create over an existing file starts it again.
    temp = temp_file_alloc(storage);
    ASSERT_TRUE(temp_file_create(temp, "/ext/a/b/c.bin"));
    ASSERT_TRUE(temp_file_write(temp, "new", 3));
    temp_file_free(temp);
    EXPECT_EQ(storage_test::read_file(storage, "/ext/a/b/c.bin"), "new");
}

TEST(TempFile, SecondCreateFailsAtOnceAndLeavesTheOtherFileAlone) {
    StorageService service;
    Storage* storage = service.storage();
    TempFile* first = temp_file_alloc(storage);
    TempFile* second = temp_file_alloc(storage);
    ASSERT_TRUE(temp_file_create(first, "/ext/dl/part.bin"));
    ASSERT_TRUE(temp_file_write(first, "kept", 4));

    EXPECT_FALSE(temp_file_create(second, "/ext/dl/part.bin"));
    EXPECT_FALSE(temp_file_write(second, "x", 1));
    // The second handle created nothing, so it removes nothing.
    EXPECT_TRUE(temp_file_remove(second));
    temp_file_free(first);
    EXPECT_TRUE(temp_file_remove(second));
    EXPECT_EQ(storage_test::read_file(storage, "/ext/dl/part.bin"), "kept");

    // Once the path is free the same handle can create it.
    ASSERT_TRUE(temp_file_create(second, "/ext/dl/part.bin"));
    EXPECT_TRUE(temp_file_remove(second));
    EXPECT_FALSE(storage_common_exists(storage, "/ext/dl/part.bin"));
    temp_file_free(second);
}

TEST(TempFile, RemoveTakesOnlyWhatWasCreated) {
    StorageService service;
    Storage* storage = service.storage();
    TempFile* temp = temp_file_alloc(storage);
    EXPECT_TRUE(temp_file_remove(temp)); // never created

    ASSERT_TRUE(temp_file_create(temp, "/ext/one.bin"));
    // A second create closes the first file, which stays.
    ASSERT_TRUE(temp_file_create(temp, "/ext/two.bin"));
    EXPECT_TRUE(temp_file_remove(temp));
    EXPECT_TRUE(storage_file_exists(storage, "/ext/one.bin"));
    EXPECT_FALSE(storage_common_exists(storage, "/ext/two.bin"));

    // A file someone else makes later at that path is not the handle's.
    ASSERT_TRUE(storage_test::write_file(storage, "/ext/two.bin", "theirs"));
    EXPECT_TRUE(temp_file_remove(temp));
    EXPECT_EQ(storage_test::read_file(storage, "/ext/two.bin"), "theirs");

    // A parent that cannot be made fails the create: "/bkp" is read-only.
    EXPECT_FALSE(temp_file_create(temp, "/bkp/x/y.bin"));
    EXPECT_TRUE(temp_file_remove(temp));
    temp_file_free(temp);
}

} // namespace
