// The file stream over storage: seeking within bounds, whole-stream copies
// and delete-and-insert through the scratch file.
#include "storage_api/file_stream.h"
#include "stream/stream_implementation.h"

#include "storage/testing/storage_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using storage_test::StorageService;

// The caller frees the stream. A failed open is reported but the stream is still returned, so the
// test goes on with it.
Stream* open_stream(Storage* storage, const char* path, FS_AccessMode access, FS_OpenMode mode) {
    Stream* stream = file_stream_alloc(storage);
    EXPECT_TRUE(file_stream_open(stream, path, access, mode)) << path;
    return stream;
}

bool scratch_files_left(StorageService& service) {
    // rfind with position 0 matches only at the start of the name, which makes this a prefix test.
    for(const std::string& name : service.card().list("ext"))
        if(name.rfind(".scratch", 0) == 0) return true;
    return false;
}

TEST(FileStream, SeekStaysWithinTheFile) {
    StorageService service;
    ASSERT_TRUE(storage_test::write_file(service.storage(), "/ext/f", std::string(100, 'x')));
    Stream* stream = open_stream(service.storage(), "/ext/f", FSAM_READ, FSOM_OPEN_EXISTING);
    // The rows run in order on one stream, so those relative to the current position build on the
    // row before: 50, then +10 gives 60. Position 100, just after the last byte, is a valid
    // target; 110 is not and stops at 100. The last row uses a value outside the enum, which must
    // fail and leave the position at 0.
    struct Case {
        int32_t offset;
        StreamOffset type;
        bool result;
        size_t position;
    } cases[] = {
        {50, StreamOffsetFromStart, true, 50},     {10, StreamOffsetFromCurrent, true, 60},
        {-10, StreamOffsetFromEnd, true, 90},      {10, StreamOffsetFromEnd, false, 100},
        {-1, StreamOffsetFromStart, false, 0},     {100, StreamOffsetFromStart, true, 100},
        {-101, StreamOffsetFromCurrent, false, 0}, {5, StreamOffset(3), false, 0},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(stream_seek(stream, c.offset, c.type), c.result) << c.offset << " " << int(c.type);
        EXPECT_EQ(stream_tell(stream), c.position) << c.offset << " " << int(c.type);
    }
    EXPECT_TRUE(stream_rewind(stream));
    EXPECT_EQ(stream_size(stream), 100u);
    stream_free(stream);
}

TEST(FileStream, CopiesWholeAndPartialStreams) {
    StorageService service;
    Storage* storage = service.storage();
    // 1300 bytes need three pieces in stream_copy. The 26-letter pattern does not divide 512
    // evenly, so a lost, doubled or swapped piece would change the text.
    std::string content;
    for(int i = 0; i < 1300; i++)
        content.push_back(char('a' + i % 26));
    ASSERT_TRUE(storage_test::write_file(storage, "/ext/src", content));

    Stream* from = open_stream(storage, "/ext/src", FSAM_READ, FSOM_OPEN_EXISTING);
    Stream* to = open_stream(storage, "/ext/dst", FSAM_READ_WRITE, FSOM_CREATE_NEW);
    // Leaves `to` at position 4 with old content, so the copy is right only if it rewinds and
    // overwrites.
    stream_write(to, "junk", 4);
    EXPECT_EQ(stream_copy_full(from, to), content.size());
    // Asking for more than is left copies what there is, and says so.
    ASSERT_TRUE(stream_seek(from, 600, StreamOffsetFromStart));
    stream_clean(to);
    EXPECT_EQ(stream_size(to), 0u);
    // 700 bytes are left after position 600: one full piece of 512, then a short read of 188 that
    // is still written before the loop ends.
    EXPECT_EQ(stream_copy(from, to, 5000), content.size() - 600);
    stream_free(from);
    stream_free(to);
    // The file was 1300 bytes long before, so the exact match also shows that stream_clean removed
    // the old tail.
    EXPECT_EQ(storage_test::read_file(storage, "/ext/dst"), content.substr(600));

    // A zero length answers false, but the file is created empty.
    storage_simply_write_entire_file(storage, "/ext/empty", "", 0);
    Stream* empty = open_stream(storage, "/ext/empty", FSAM_READ, FSOM_OPEN_EXISTING);
    Stream* out = open_stream(storage, "/ext/out", FSAM_WRITE, FSOM_CREATE_ALWAYS);
    EXPECT_EQ(stream_copy_full(empty, out), 0u);
    // stream_copy_full also returns 0 when a rewind fails, so the error code is checked as well.
    EXPECT_EQ(file_stream_get_error(out), FSE_OK);
    stream_free(empty);
    stream_free(out);
}

TEST(FileStream, DeleteAndInsert) {
    StorageService service;
    Storage* storage = service.storage();
    // Deleting 100 bytes at position 3 removes just the 7 that exist, and position 10 is the end,
    // where inserting appends. A NULL `insert` passes no callback, while "" passes one that writes
    // nothing.
    struct Case {
        size_t position;
        size_t delete_size;
        const char* insert; // NULL: no callback
        const char* result;
    } cases[] = {
        {3, 100, "ab", "012ab"},     {0, 0, "xy", "xy0123456789"}, {10, 5, "zz", "0123456789zz"},
        {4, 2, nullptr, "01236789"}, {5, 1, "", "012346789"},
    };
    for(const Case& c : cases) {
        ASSERT_TRUE(storage_test::write_file(storage, "/ext/d", "0123456789"));
        Stream* stream = open_stream(storage, "/ext/d", FSAM_READ_WRITE, FSOM_OPEN_EXISTING);
        ASSERT_TRUE(stream_seek(stream, int32_t(c.position), StreamOffsetFromStart));
        // Captures nothing, so it converts to the plain function pointer that StreamWriteCB is;
        // the text arrives through `context`.
        StreamWriteCB write = [](Stream* destination, const void* context) {
            const std::string text = static_cast<const char*>(context);
            return stream_write(destination, text.data(), text.size()) == text.size();
        };
        EXPECT_TRUE(stream_delete_and_insert(stream, c.delete_size, c.insert ? write : nullptr, c.insert)) << c.result;
        // The position ends after the inserted text: 3 + 2 = 5 in the first row.
        EXPECT_EQ(stream_tell(stream), c.position + (c.insert ? strlen(c.insert) : 0)) << c.result;
        // Freed before the file is read back, so the comparison sees the finished content.
        stream_free(stream);
        EXPECT_EQ(storage_test::read_file(storage, "/ext/d"), c.result);
        EXPECT_FALSE(scratch_files_left(service)) << c.result;
    }

    // A callback that gives up leaves the stream as it was and no scratch file.
    ASSERT_TRUE(storage_test::write_file(storage, "/ext/d", "0123456789"));
    Stream* stream = open_stream(storage, "/ext/d", FSAM_READ_WRITE, FSOM_OPEN_EXISTING);
    // The callback refuses before writing anything, and the file must still hold the two bytes
    // that were to be deleted.
    EXPECT_FALSE(stream_delete_and_insert(
        stream, 2, [](Stream*, const void*) { return false; }, nullptr));
    stream_free(stream);
    EXPECT_EQ(storage_test::read_file(storage, "/ext/d"), "0123456789");
    EXPECT_FALSE(scratch_files_left(service));
}

TEST(FileStream, OpenErrorsAndKinds) {
    StorageService service;
    Stream* stream = file_stream_alloc(service.storage());
    EXPECT_FALSE(file_stream_open(stream, "/ext/missing", FSAM_READ, FSOM_OPEN_EXISTING));
    EXPECT_EQ(file_stream_get_error(stream), FSE_NOT_EXIST);
    // The same stream opens again after a failure.
    EXPECT_TRUE(file_stream_open(stream, "/ext/new", FSAM_WRITE, FSOM_CREATE_NEW));
    EXPECT_EQ(stream_write(stream, "abc", 3), 3u);
    // Opens the stream again without freeing it first; the size of 3 shows that the bytes written
    // before have reached the file.
    EXPECT_TRUE(file_stream_open(stream, "/ext/new", FSAM_READ, FSOM_OPEN_EXISTING));
    EXPECT_EQ(stream_size(stream), 3u);
    stream_free(stream);

    // An empty table differs from the file stream's own, so the file-specific call must refuse
    // this stream. The last check needs no table at all: a NULL stream stops in vtable_of.
    static const StreamVTable other_kind{};
    Stream other{&other_kind};
    EXPECT_DEATH(file_stream_get_error(&other), "rova_check failed");
    EXPECT_DEATH(stream_tell(nullptr), "rova_check failed");
}

} // namespace
