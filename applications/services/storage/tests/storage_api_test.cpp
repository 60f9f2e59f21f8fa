// The callers' functions: pieces of large reads, directory reads, and the
// convenience functions built on the primitives (copy, rename, recursive
// removal, whole-file reads and writes, next free name).
#include "storage/testing/storage_test_support.h"
#include "rova/testing/log_capture.h"

#include <string>

using namespace storage_test;

// Writes 250000 bytes in one call, then reads them back in two large requests, so that the service
// has to join pieces correctly and give a short count where the file ends.
TEST(StorageApi, LargeReadsArePiecedAndStopAtTheEnd) {
    StorageService service;
    Storage* storage = service.storage();
    std::string content(250000, '\0');
    // The letters repeat every 26 bytes, so a piece lost, repeated or put at a wrong offset shows
    // in the comparison unless it is displaced by a multiple of 26. Byte 200000, for example, is
    // 'i', since 200000 % 26 is 8.
    for(size_t i = 0; i < content.size(); i++)
        content[i] = char('a' + i % 26);
    File* file = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(file, "/ext/big.bin", FSAM_READ_WRITE, FSOM_CREATE_NEW));
    ASSERT_EQ(storage_file_write(file, content.data(), content.size()), content.size());
    EXPECT_EQ(storage_file_size(file), content.size());

    // The write left the position at 250000. Without this seek the first read would start at the
    // end and return 0.
    ASSERT_TRUE(storage_file_seek(file, 0, true));
    std::string back(300000, '\0');
    EXPECT_EQ(storage_file_read(file, back.data(), 200000), 200000u);
    EXPECT_EQ(back.substr(0, 200000), content.substr(0, 200000));
    EXPECT_EQ(storage_file_tell(file), 200000u);
    // Asks for 300000 bytes at position 200000, where 250000 - 200000 = 50000 remain. The short
    // count is the normal answer at the end, not an error.
    EXPECT_EQ(storage_file_read(file, back.data(), back.size()), 50000u);
    EXPECT_TRUE(storage_file_eof(file));
    // Reading at the end gives 0 bytes with FSE_OK. A failed read gives 0 as well, so a caller has
    // to look at the error code to tell the two apart.
    EXPECT_EQ(storage_file_read(file, back.data(), 10), 0u);
    EXPECT_EQ(storage_file_get_error(file), FSE_OK);

    // Relative seeks go forward; truncate cuts at the position.
    ASSERT_TRUE(storage_file_seek(file, 1000, true));
    // With false as the last argument the offset counts from the current position: 1000 + 24 =
    // 1024, which is also the size that the truncate leaves of the 250000 bytes.
    ASSERT_TRUE(storage_file_seek(file, 24, false));
    EXPECT_EQ(storage_file_tell(file), 1024u);
    EXPECT_TRUE(storage_file_truncate(file));
    EXPECT_EQ(storage_file_size(file), 1024u);
    storage_file_free(file);
}

// Checks which error code each refused operation reports, and where the storage_simply_ functions
// accept a state that the storage_common_ ones report as an error.
TEST(StorageApi, OpenModesAndBackEndErrors) {
    StorageService service;
    Storage* storage = service.storage();
    ASSERT_TRUE(write_file(storage, "/ext/f.txt", "abc"));
    File* file = storage_file_alloc(storage);
    EXPECT_FALSE(storage_file_open(file, "/ext/f.txt", FSAM_WRITE, FSOM_CREATE_NEW));
    EXPECT_EQ(storage_file_get_error(file), FSE_EXIST);
    // A failed open keeps its path registered until the handle is closed, so this close has to
    // come before the same path is opened again.
    storage_file_close(file);
    // Append starts at the end of the three bytes already there, so "def" lands behind "abc"
    // without a seek.
    ASSERT_TRUE(storage_file_open(file, "/ext/f.txt", FSAM_WRITE, FSOM_OPEN_APPEND));
    EXPECT_EQ(storage_file_tell(file), 3u);
    EXPECT_EQ(storage_file_write(file, "def", 3), 3u);
    storage_file_close(file);
    EXPECT_EQ(read_file(storage, "/ext/f.txt"), "abcdef");
    storage_file_free(file);

    ASSERT_TRUE(storage_simply_mkpath(storage, "/ext/full/sub"));
    // A plain remove refuses a directory that still holds something, here "sub". Taking a whole
    // tree needs storage_simply_remove_recursive.
    EXPECT_EQ(storage_common_remove(storage, "/ext/full"), FSE_DENIED);
    // FatFs has no directory entry to report for the root of a volume. TestCard::copy_out
    // therefore takes "ext" and "bkp" as directories without asking for their stat.
    EXPECT_EQ(storage_common_stat(storage, "/ext", nullptr), FSE_INVALID_NAME);
    // TestCard::make_dirs counts on this code: to write a file directly under the volume it asks
    // for "/ext" itself and accepts FSE_EXIST.
    EXPECT_EQ(storage_common_mkdir(storage, "/ext"), FSE_EXIST);
    // One call makes one level. Missing parents are made by storage_simply_mkpath, as used above.
    EXPECT_EQ(storage_common_mkdir(storage, "/ext/no/parent"), FSE_NOT_EXIST);
    // The storage_simply_ calls ask for an end state: a directory that is already there, or a file
    // that is already gone, counts as success.
    EXPECT_TRUE(storage_simply_mkdir(storage, "/ext/full"));
    EXPECT_TRUE(storage_simply_remove(storage, "/ext/never-there"));
    EXPECT_TRUE(storage_dir_exists(storage, "/ext/full/sub"));
    EXPECT_FALSE(storage_file_exists(storage, "/ext/full/sub"));
    // 42 is cast to the enum to reach the fallback text given for a code without a description.
    EXPECT_STREQ(storage_error_get_desc(FS_Error(42)), "unknown error");
    EXPECT_STREQ(storage_error_get_desc(FSE_ALREADY_OPEN), "file is already open");
}

TEST(StorageApi, DirectoryReadsEndWithNotExistAndCutNames) {
    StorageService service;
    Storage* storage = service.storage();
    ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/d"));
    ASSERT_TRUE(write_file(storage, "/ext/d/longname.txt", "12345"));
    File* dir = storage_file_alloc(storage);
    ASSERT_TRUE(storage_dir_open(dir, "/ext/d"));
    FileInfo info{};
    // Room for three characters and the closing zero, so "longname.txt" is cut to "lon". The read
    // still succeeds, and the size in info is that of the whole file.
    char name[4];
    EXPECT_TRUE(storage_dir_read(dir, &info, name, sizeof(name)));
    EXPECT_STREQ(name, "lon");
    EXPECT_EQ(info.size, 5u);
    EXPECT_FALSE(file_info_is_dir(&info));
    EXPECT_FALSE(storage_dir_read(dir, &info, name, sizeof(name)));
    // The end of a directory comes as a false return with FSE_NOT_EXIST. A loop over the entries
    // has to take that code as its normal end, not as a failure.
    EXPECT_EQ(storage_file_get_error(dir), FSE_NOT_EXIST);
    storage_file_free(dir);
}

// Rename replaces an existing file but refuses a directory as the source when the target is
// itself, a file or a place inside it. The refusals come first, so the later steps also show that
// they changed nothing.
TEST(StorageApi, RenameCases) {
    StorageService service;
    Storage* storage = service.storage();
    ASSERT_TRUE(write_file(storage, "/ext/a.txt", "A"));
    ASSERT_TRUE(write_file(storage, "/ext/b.txt", "B"));
    ASSERT_TRUE(storage_simply_mkpath(storage, "/ext/dir/sub"));
    ASSERT_TRUE(write_file(storage, "/ext/dir/sub/f.txt", "F"));

    // Both targets are the source file under another spelling. Handled like the replacement of
    // b.txt below, the file could be lost; the read that follows shows its content is still there.
    EXPECT_EQ(storage_common_rename(storage, "/ext/a.txt", "/ext/A.TXT"), FSE_OK);
    EXPECT_EQ(storage_common_rename(storage, "/ext/a.txt", "/ext//a.txt"), FSE_OK);
    EXPECT_EQ(read_file(storage, "/ext/a.txt"), "A");
    EXPECT_EQ(storage_common_rename(storage, "/ext/dir", "/ext/dir/"), FSE_INVALID_NAME);
    EXPECT_EQ(storage_common_rename(storage, "/ext/dir", "/ext/b.txt"), FSE_INVALID_NAME);
    // A missing source gives FSE_INVALID_NAME here, whereas storage_common_move reports
    // FSE_NOT_EXIST for it.
    EXPECT_EQ(storage_common_rename(storage, "/ext/missing", "/ext/x"), FSE_INVALID_NAME);
    // Into its own subtree the copy would never end; nothing is touched.
    EXPECT_EQ(storage_common_rename(storage, "/ext/dir", "/ext/dir/sub/inner"), FSE_INVALID_PARAMETER);
    // The subtree test has to compare names as FAT does: "Dir" and "dir//" are the same directory,
    // so a plain comparison of the text would let this one through.
    EXPECT_EQ(storage_common_rename(storage, "/ext/Dir", "/ext/dir//inner"), FSE_INVALID_PARAMETER);
    EXPECT_FALSE(storage_common_exists(storage, "/ext/dir/sub/inner"));
    EXPECT_EQ(read_file(storage, "/ext/dir/sub/f.txt"), "F");

    // An existing file as the target is replaced: b.txt now holds "A", and the name a.txt is gone.
    // The same pair given to storage_common_move is refused with FSE_EXIST.
    EXPECT_EQ(storage_common_rename(storage, "/ext/a.txt", "/ext/b.txt"), FSE_OK);
    EXPECT_EQ(read_file(storage, "/ext/b.txt"), "A");
    EXPECT_FALSE(storage_common_exists(storage, "/ext/a.txt"));
    EXPECT_EQ(storage_common_rename(storage, "/ext/dir", "/ext/moved"), FSE_OK);
    EXPECT_EQ(read_file(storage, "/ext/moved/sub/f.txt"), "F");
    EXPECT_FALSE(storage_common_exists(storage, "/ext/dir"));
    // A directory next to its old name is no subtree of it.
    EXPECT_EQ(storage_common_rename(storage, "/ext/moved", "/ext/moved2"), FSE_OK);
}

// Unlike rename, move refuses a target name that is taken by another file. The refusals run before
// the successful moves, with both files read in between.
TEST(StorageApi, MoveRenamesInOneStepAndNeverOverAName) {
    StorageService service;
    Storage* storage = service.storage();
    ASSERT_TRUE(write_file(storage, "/ext/a.txt", "A"));
    ASSERT_TRUE(write_file(storage, "/ext/b.txt", "B"));
    ASSERT_TRUE(storage_simply_mkpath(storage, "/ext/dir/sub"));

    EXPECT_EQ(storage_common_move(storage, "/ext/a.txt", "/ext/b.txt"), FSE_EXIST);
    EXPECT_EQ(storage_common_move(storage, "/ext/missing", "/ext/c.txt"), FSE_NOT_EXIST);
    // The target's parent directory has to exist; move does not make it.
    EXPECT_EQ(storage_common_move(storage, "/ext/a.txt", "/ext/nowhere/c.txt"), FSE_NOT_EXIST);
    // A move stays within one partition, so going from "/ext" to "/bkp" is refused rather than
    // turned into a copy.
    EXPECT_EQ(storage_common_move(storage, "/ext/a.txt", "/bkp/a.txt"), FSE_INVALID_PARAMETER);
    // The same mistake gives FSE_INVALID_PARAMETER from rename, so callers cannot share one check
    // for both functions.
    EXPECT_EQ(storage_common_move(storage, "/ext/dir", "/ext/dir/sub/inner"), FSE_INVALID_NAME);
    {
        // An open file keeps its name
        File* open = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(open, "/ext/b.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_common_move(storage, "/ext/b.txt", "/ext/c.txt"), FSE_ALREADY_OPEN);
        // Closes the file as well. Left open, it would make the later move of b.txt fail with
        // FSE_ALREADY_OPEN too.
        storage_file_free(open);
    }
    // None of the refused moves may have changed a name or a content.
    EXPECT_EQ(read_file(storage, "/ext/a.txt"), "A");
    EXPECT_EQ(read_file(storage, "/ext/b.txt"), "B");

    EXPECT_EQ(storage_common_move(storage, "/ext/a.txt", "/ext/dir/sub/a.txt"), FSE_OK);
    EXPECT_FALSE(storage_common_exists(storage, "/ext/a.txt"));
    EXPECT_EQ(read_file(storage, "/ext/dir/sub/a.txt"), "A");
    // A new case of the same name is a new name for it
    EXPECT_EQ(storage_common_move(storage, "/ext/b.txt", "/ext/B.TXT"), FSE_OK);
    EXPECT_EQ(read_file(storage, "/ext/b.txt"), "B");
    // A directory moves with all it holds, including the a.txt that was moved into its "sub"
    // above.
    EXPECT_EQ(storage_common_move(storage, "/ext/dir", "/ext/moved"), FSE_OK);
    EXPECT_EQ(read_file(storage, "/ext/moved/sub/a.txt"), "A");
}

// Copy works on files and whole trees, but the target name has to be free. In contrast to rename,
// an existing file is not replaced and an existing directory is not merged into.
TEST(StorageApi, CopyNeverWritesOverAnExistingTarget) {
    StorageService service;
    Storage* storage = service.storage();
    ASSERT_TRUE(storage_simply_mkpath(storage, "/ext/src/deep/er"));
    ASSERT_TRUE(write_file(storage, "/ext/src/top.txt", "top"));
    ASSERT_TRUE(write_file(storage, "/ext/src/deep/er/leaf.txt", "leaf"));
    ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/existing"));

    EXPECT_EQ(storage_common_copy(storage, "/ext/src", "/ext/existing"), FSE_EXIST);
    EXPECT_FALSE(storage_common_exists(storage, "/ext/existing/top.txt"));
    EXPECT_EQ(storage_common_copy(storage, "/ext/src/top.txt", "/ext/src/deep/er/leaf.txt"), FSE_EXIST);
    EXPECT_EQ(read_file(storage, "/ext/src/deep/er/leaf.txt"), "leaf");
    EXPECT_EQ(storage_common_copy(storage, "/ext/nothing", "/ext/x"), FSE_NOT_EXIST);
    // Onto itself, in any spelling: refused at once rather than waiting on its own handle.
    EXPECT_EQ(storage_common_copy(storage, "/ext/src/top.txt", "/ext/SRC//Top.TXT"), FSE_EXIST);
    EXPECT_EQ(read_file(storage, "/ext/src/top.txt"), "top");

    // The leaf lies two directories down, so reading it from the copy shows that the walk goes
    // below the first level. The source has to remain as well.
    EXPECT_EQ(storage_common_copy(storage, "/ext/src", "/ext/copy"), FSE_OK);
    EXPECT_EQ(read_file(storage, "/ext/copy/top.txt"), "top");
    EXPECT_EQ(read_file(storage, "/ext/copy/deep/er/leaf.txt"), "leaf");
    EXPECT_EQ(read_file(storage, "/ext/src/top.txt"), "top");
}

TEST(StorageApi, RecursiveRemovalTakesTheWholeTree) {
    StorageService service;
    Storage* storage = service.storage();
    ASSERT_TRUE(storage_simply_mkpath(storage, "/ext/t/a/b/c"));
    // Puts one file at each depth. Its path serves as its content, because the write helper
    // returns false for empty content and would stop the test here.
    for(const char* path : {"/ext/t/1", "/ext/t/a/2", "/ext/t/a/b/3", "/ext/t/a/b/c/4"})
        ASSERT_TRUE(write_file(storage, path, path));
    ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/t/empty"));
    EXPECT_TRUE(storage_simply_remove_recursive(storage, "/ext/t"));
    EXPECT_FALSE(storage_common_exists(storage, "/ext/t"));
    // Removing a tree that is already gone succeeds, so cleanup code can be run twice.
    EXPECT_TRUE(storage_simply_remove_recursive(storage, "/ext/t"));

    // An open file stops the removal, and what was not reached stays.
    ASSERT_TRUE(storage_simply_mkpath(storage, "/ext/u/v"));
    ASSERT_TRUE(write_file(storage, "/ext/u/v/held", "x"));
    File* held = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(held, "/ext/u/v/held", FSAM_READ, FSOM_OPEN_EXISTING));
    EXPECT_FALSE(storage_simply_remove_recursive(storage, "/ext/u"));
    EXPECT_TRUE(storage_file_exists(storage, "/ext/u/v/held"));
    storage_file_free(held);
}

TEST(StorageApi, WholeFileHelpers) {
    StorageService service;
    Storage* storage = service.storage();
    const std::string hundred(100, 'z');
    ASSERT_TRUE(write_file(storage, "/ext/100.bin", hundred));
    char buffer[10];
    // Filled with 'x' so that the zero found at buffer[9] must have come from the call and not
    // from the memory's earlier state.
    memset(buffer, 'x', sizeof(buffer));
    // One of the ten bytes is kept for the closing zero, so 9 of the 100 bytes are read and the
    // rest is left out without an error.
    EXPECT_EQ(storage_simply_read_entire_file(storage, "/ext/100.bin", buffer, sizeof(buffer)), 9u);
    EXPECT_EQ(buffer[9], '\0');
    // A missing file gives 0 and an empty string; the 'z' left from the read before is
    // overwritten.
    EXPECT_EQ(storage_simply_read_entire_file(storage, "/ext/none", buffer, sizeof(buffer)), 0u);
    EXPECT_EQ(buffer[0], '\0');

    const std::string text(300, 't');
    ASSERT_TRUE(write_file(storage, "/ext/text.txt", text));
    // The limit cuts the text at 200 of its 300 characters and still counts as success. The
    // helper's default limit of 1 << 20 is large enough for the whole file.
    EXPECT_EQ(read_file(storage, "/ext/text.txt", 200), text.substr(0, 200));
    EXPECT_EQ(read_file(storage, "/ext/text.txt"), text);
    EXPECT_EQ(read_file(storage, "/ext/none"), "<missing>");

    // An empty write creates the file but reports that nothing was written.
    EXPECT_FALSE(storage_simply_write_entire_file(storage, "/ext/empty", "", 0));
    EXPECT_TRUE(storage_file_exists(storage, "/ext/empty"));
}

TEST(StorageApi, NextFreeFilename) {
    StorageService service;
    Storage* storage = service.storage();
    RovaString* next = rova_string_alloc();
    // The result is a bare name without directory or extension. With no log.txt on the card, the
    // plain "log" is free and gets no number.
    storage_get_next_filename(storage, "/ext", "log", ".txt", next, 10);
    EXPECT_STREQ(rova_string_get_cstr(next), "log");
    ASSERT_TRUE(write_file(storage, "/ext/log.txt", "0"));
    ASSERT_TRUE(write_file(storage, "/ext/log1.txt", "1"));
    storage_get_next_filename(storage, "/ext", "log", ".txt", next, 10);
    EXPECT_STREQ(rova_string_get_cstr(next), "log2");
    // The last argument limits the length of the name. "log2" has 4 characters, more than 3, so
    // the plain "log" comes back although log.txt exists: the result is then not a free name.
    storage_get_next_filename(storage, "/ext", "log", ".txt", next, 3);
    EXPECT_STREQ(rova_string_get_cstr(next), "log");
    rova_string_free(next);
}

TEST(StorageApi, TimestampFollowsChangesOfThePartition) {
    StorageService service;
    Storage* storage = service.storage();
    uint32_t stamp = 0;
    // No such file was made: the time asked for is that of the partition, and the path serves to
    // choose it. A path outside the known volumes is refused below.
    EXPECT_EQ(storage_common_timestamp(storage, "/ext/anything", &stamp), FSE_OK);
    EXPECT_GT(stamp, 1700000000u);
    EXPECT_EQ(storage_common_timestamp(storage, "/nowhere", &stamp), FSE_INVALID_NAME);
}

// A write that a full card cuts short says so, with the file's name.
TEST(StorageApi, AFullCardIsLoggedWithTheFile) {
    ServiceOptions options;
    // 4096 sectors of 512 bytes are 2097152 bytes, while the loop offers 40 * 60000 = 2400000, so
    // the card must fill up before the loop ends.
    options.external_sectors = 4096; // 2 MiB
    StorageService service(options);
    Storage* storage = service.storage();
    File* file = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(file, "/ext/big.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
    std::string chunk(60000, 'z');
    // Has to exist before the writes whose messages it is to hold.
    LogCapture log;
    size_t total = 0;
    for(int i = 0; i < 40; i++)
        total += storage_file_write(file, chunk.data(), chunk.size());
    // Closes the file before the log is read, so a message from the writes or from the close would
    // be found.
    storage_file_free(file);
    EXPECT_LT(total, 40 * chunk.size());
    EXPECT_NE(log.text().find("Storage full: "), std::string::npos) << log.text();
    EXPECT_NE(log.text().find(" bytes written to \"/ext/big.bin\""), std::string::npos) << log.text();
}

// A copy moves every byte of a file longer than any one piece, and one the
// card has no room for is an error, not a short file reported as done.
TEST(StorageApi, CopyMovesEveryByteAndSaysWhenTheCardIsFull) {
    ServiceOptions options;
    options.external_sectors = 4096; // 2 MiB
    StorageService service(options);
    Storage* storage = service.storage();
    // The length is odd and above 65536, so pieces of an even size cannot divide it and the last
    // one is short.
    std::string odd(70001, '\0');
    // The values run from 1 to 251 and repeat every 251 bytes. Pieces of a power-of-two size thus
    // start at different points of the pattern (512 % 251 is 10), and a swapped or repeated one
    // shows.
    for(size_t i = 0; i < odd.size(); i++)
        odd[i] = char(1 + i * 7 % 251); // no zero byte: read back as text
    ASSERT_TRUE(write_file(storage, "/ext/odd.bin", odd));
    EXPECT_EQ(storage_common_copy(storage, "/ext/odd.bin", "/ext/odd_copy.bin"), FSE_OK);
    EXPECT_EQ(read_file(storage, "/ext/odd_copy.bin"), odd);

    // This file still fits, but its copy does not: the two odd files and this one take 1340002
    // bytes, leaving at most 757150 of the 2097152 for another 1200000.
    ASSERT_TRUE(write_file(storage, "/ext/big.bin", std::string(1200000, 'b')));
    EXPECT_NE(storage_common_copy(storage, "/ext/big.bin", "/ext/big_copy.bin"), FSE_OK);
}
