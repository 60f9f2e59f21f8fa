// Which opens of one path may coexist, how a blocked open waits for the
// close, and what a refused or failed open leaves behind.
#include "storage/testing/storage_test_support.h"

#include "rova/testing/test_support.h"

#include <atomic>
#include <string>

using namespace storage_test;

namespace {

// Counts close events by kind. The counters are atomic because the callback may run on another
// thread than the test that reads them.
struct CloseEvents {
    std::atomic<int> file_closes{0};
    std::atomic<int> dir_closes{0};
    // Static, so that it can be passed as a plain function pointer; the counting object comes back
    // through the context. Events of other types are ignored.
    static void callback(const void* message, void* context) {
        auto* self = static_cast<CloseEvents*>(context);
        const auto* event = static_cast<const StorageEvent*>(message);
        if(event->type == StorageEventTypeFileClose) self->file_closes++;
        if(event->type == StorageEventTypeDirClose) self->dir_closes++;
    }
};

} // namespace

// Two readers may hold one path together, while a writer needs it alone. Both orders are tried: a
// writer after readers, then a reader after a writer.
TEST(StorageOpenRules, ReadersShareAPathAndEveryOtherMixConflicts) {
    StorageService service;
    Storage* storage = service.storage();
    ASSERT_TRUE(write_file(storage, "/ext/shared.txt", "content"));

    File* reader1 = storage_file_alloc(storage);
    File* reader2 = storage_file_alloc(storage);
    File* writer = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(reader1, "/ext/shared.txt", FSAM_READ, FSOM_OPEN_EXISTING));
    ASSERT_TRUE(storage_file_open(reader2, "/ext/shared.txt", FSAM_READ, FSOM_OPEN_EXISTING));

    // FSOM_NONBLOCKING matters here: without it the open would wait for readers that this same
    // thread closes further down, and the test would hang.
    EXPECT_FALSE(storage_file_open(writer, "/ext/shared.txt", FSAM_WRITE, FSOM_OPEN_EXISTING | FSOM_NONBLOCKING));
    EXPECT_EQ(storage_file_get_error(writer), FSE_ALREADY_OPEN);
    EXPECT_EQ(storage_common_remove(storage, "/ext/shared.txt"), FSE_ALREADY_OPEN);

    // Freeing a handle also closes its file. Both readers have to go before the path is free for
    // the writer.
    storage_file_free(reader1);
    storage_file_free(reader2);
    EXPECT_TRUE(storage_file_open(writer, "/ext/shared.txt", FSAM_READ_WRITE, FSOM_OPEN_EXISTING | FSOM_NONBLOCKING));
    File* late_reader = storage_file_alloc(storage);
    EXPECT_FALSE(storage_file_open(late_reader, "/ext/shared.txt", FSAM_READ, FSOM_OPEN_EXISTING | FSOM_NONBLOCKING));
    EXPECT_EQ(storage_file_get_error(late_reader), FSE_ALREADY_OPEN);
    storage_file_free(late_reader);
    storage_file_free(writer);
    EXPECT_EQ(storage_common_remove(storage, "/ext/shared.txt"), FSE_OK);
}

// FAT finds one file under all of these names, so they must conflict too.
TEST(StorageOpenRules, NamesOfOneFileConflictWhateverTheirSpelling) {
    StorageService service;
    Storage* storage = service.storage();
    File* writer = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(writer, "/ext/Log.TXT", FSAM_WRITE, FSOM_CREATE_ALWAYS));

    // The spellings differ in case, in a doubled slash, and in a trailing dot or space, which
    // FatFs drops from a name. Each is tried with an open and with a remove, as both have to find
    // the writer's record.
    for(const char* other : {"/ext/log.txt", "/ext/LOG.txt", "/ext//log.txt", "/ext/log.txt.", "/ext/log.txt "}) {
        SCOPED_TRACE(other);
        File* reader = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_open(reader, other, FSAM_READ, FSOM_OPEN_EXISTING | FSOM_NONBLOCKING));
        EXPECT_EQ(storage_file_get_error(reader), FSE_ALREADY_OPEN);
        storage_file_free(reader);
        EXPECT_EQ(storage_common_remove(storage, other), FSE_ALREADY_OPEN);
    }
    storage_file_free(writer);

    File* dir = storage_file_alloc(storage);
    ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/Folder"));
    ASSERT_TRUE(storage_dir_open(dir, "/ext/Folder"));
    // Directories follow the same rule, with a trailing slash as one more spelling. Once the
    // handle is freed, the very same call succeeds.
    EXPECT_EQ(storage_common_remove(storage, "/ext/folder/"), FSE_ALREADY_OPEN);
    storage_file_free(dir);
    EXPECT_EQ(storage_common_remove(storage, "/ext/folder/"), FSE_OK);
}

// The holder writes, a second thread opens the same path and waits, and the holder's close lets it
// go on. What the waiter then reads shows that it sees the finished write.
TEST(StorageOpenRules, BlockingOpenReturnsOnlyAfterTheHolderCloses) {
    StorageService service;
    Storage* storage = service.storage();
    File* holder = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(holder, "/ext/held.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
    ASSERT_EQ(storage_file_write(holder, "held", 4), 4u);

    std::atomic<bool> opened{false};
    // A plain string is enough, since the test reads it after the worker has finished.
    std::string seen;
    Worker waiter([&] {
        File* file = storage_file_alloc(storage);
        opened = storage_file_open(file, "/ext/held.bin", FSAM_READ, FSOM_OPEN_EXISTING);
        char buffer[8] = {};
        storage_file_read(file, buffer, sizeof(buffer) - 1);
        seen = buffer;
        storage_file_free(file);
    });
    // Without this wait, the check below could pass just because the worker had not reached its
    // open yet.
    ASSERT_TRUE(waiter.wait_blocked());
    // Gives a waiter that was woken too early the time to finish and be noticed.
    rova_delay_tick(50);
    EXPECT_FALSE(waiter.finished());

    EXPECT_TRUE(storage_file_close(holder));
    ASSERT_TRUE(waiter.wait_finished());
    EXPECT_TRUE(opened);
    EXPECT_EQ(seen, "held");
    storage_file_free(holder);
}

// Two handles on one directory conflict, unlike two readers of one file, so the second open waits
// until the first is closed.
TEST(StorageOpenRules, BlockingDirectoryOpenWaitsForTheOtherDirectoryHandle) {
    StorageService service;
    Storage* storage = service.storage();
    ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/d"));
    File* first = storage_file_alloc(storage);
    ASSERT_TRUE(storage_dir_open(first, "/ext/d"));

    Worker waiter([&] {
        File* second = storage_file_alloc(storage);
        // Spelled in the other case, so the waiting open also has to match names as FAT does.
        EXPECT_TRUE(storage_dir_open(second, "/ext/D"));
        storage_file_free(second);
    });
    ASSERT_TRUE(waiter.wait_blocked());
    rova_delay_tick(50);
    EXPECT_FALSE(waiter.finished());
    EXPECT_TRUE(storage_dir_close(first));
    EXPECT_TRUE(waiter.wait_finished());
    storage_file_free(first);
}

// A refused open keeps no identity: closing that handle must not reach the
// record of another handle, whatever the handle was used for before.
TEST(StorageOpenRules, ClosingARefusedOpenLeavesTheHolderOpen) {
    StorageService service;
    Storage* storage = service.storage();
    // Opened and closed once first, so the handle has a past identity that a later close could
    // wrongly use.
    File* reused = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(reused, "/ext/before.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
    ASSERT_TRUE(storage_file_close(reused));

    File* holder = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(holder, "/ext/held.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));

    // Three refusals: a path held by another handle, one on the other partition and one outside
    // the known volumes.
    for(const char* path : {"/ext/held.txt", "/bkp/denied.txt", "/nowhere/x"}) {
        SCOPED_TRACE(path);
        // The first path is held by this same thread, so a blocking open would not return.
        EXPECT_FALSE(storage_file_open(reused, path, FSAM_WRITE, FSOM_CREATE_ALWAYS | FSOM_NONBLOCKING));
        // The handle counts as open even after a refusal, so this call does not tell whether the
        // open worked. The service has no record for it, and the close therefore fails.
        EXPECT_TRUE(storage_file_is_open(reused));
        EXPECT_FALSE(storage_file_close(reused));
        EXPECT_EQ(storage_file_get_error(reused), FSE_INVALID_PARAMETER);
    }

    // Had one of the closes above reached the holder's record, this write would fail.
    EXPECT_EQ(storage_file_write(holder, "still mine", 10), 10u);
    EXPECT_TRUE(storage_file_close(holder));
    EXPECT_EQ(read_file(storage, "/ext/held.txt"), "still mine");
    storage_file_free(holder);
    storage_file_free(reused);
}

// A back-end failure leaves the record registered: the handle counts as
// open, its close removes the record and frees the path again.
TEST(StorageOpenRules, FailedOpenStaysRegisteredUntilClosed) {
    StorageService service;
    Storage* storage = service.storage();
    CloseEvents events;
    RovaPubSubSubscription* subscription =
        rova_pubsub_subscribe(storage_get_pubsub(storage), CloseEvents::callback, &events);

    File* file = storage_file_alloc(storage);
    EXPECT_FALSE(storage_file_open(file, "/ext/missing.txt", FSAM_READ, FSOM_OPEN_EXISTING));
    EXPECT_EQ(storage_file_get_error(file), FSE_NOT_EXIST);
    EXPECT_TRUE(storage_file_is_open(file));
    // The file does not exist, yet the path is registered by the failed open, and that is checked
    // first. After the close the same call gets through and reports FSE_NOT_EXIST.
    EXPECT_EQ(storage_common_remove(storage, "/ext/missing.txt"), FSE_ALREADY_OPEN);
    // FatFs refuses to close an object it never opened, but the record goes.
    EXPECT_FALSE(storage_file_close(file));
    EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_PARAMETER);
    EXPECT_FALSE(storage_file_is_open(file));
    // The event is published although the close returned false, because the record was removed.
    EXPECT_EQ(events.file_closes, 1);
    EXPECT_EQ(storage_common_remove(storage, "/ext/missing.txt"), FSE_NOT_EXIST);

    File* dir = storage_file_alloc(storage);
    EXPECT_FALSE(storage_dir_open(dir, "/ext/no-dir"));
    EXPECT_TRUE(storage_file_is_dir(dir));
    // Freed without a close of its own: the free does it, and the event shows it was closed as a
    // directory.
    storage_file_free(dir);
    EXPECT_EQ(events.dir_closes, 1);
    storage_file_free(file);
    // The subscription holds a pointer to events, which is destroyed before the service, so it has
    // to end here.
    rova_pubsub_unsubscribe(storage_get_pubsub(storage), subscription);
}

// A handle that was not opened is unknown to the service: transfers give 0 and the other calls
// false, with the reason in the error code.
TEST(StorageOpenRules, UnknownHandlesAreInvalidParameters) {
    StorageService service;
    Storage* storage = service.storage();
    File* file = storage_file_alloc(storage);
    char buffer[4];
    // A count of 0 is also what a read at the end of a file gives; the error code tells them
    // apart.
    EXPECT_EQ(storage_file_read(file, buffer, sizeof(buffer)), 0u);
    EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_PARAMETER);
    EXPECT_EQ(storage_file_write(file, buffer, sizeof(buffer)), 0u);
    EXPECT_FALSE(storage_file_seek(file, 0, true));
    EXPECT_EQ(storage_file_size(file), 0u);
    EXPECT_FALSE(storage_file_close(file));
    EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_PARAMETER);
    EXPECT_STREQ(storage_file_get_error_desc(file), "invalid parameter");
    storage_file_free(file);
}
