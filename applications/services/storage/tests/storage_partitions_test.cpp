// The partitions: start-up mounting and its checks, the read-only backup
// partition, formatting and partitioning, a full volume, and the shutdown.
#include "storage/testing/storage_test_support.h"

#include "rova/testing/log_capture.h"
#include "rova/testing/test_support.h"

#include <fstream>
#include <regex>
#include <string>

using namespace storage_test;

// Each test starts its own StorageService over a card of chosen partition sizes and drives it
// through the client calls, comparing the returned errors with what the card then holds. The
// backup partition comes up read-only, so a test that needs to write it or repartition the device
// first clears that flag with storage_backup_set_readonly. Log text is captured before the service
// is built, because the mount checks run and report during start-up. Some results are read from
// the card image itself, past the service, to prove what was really stored.
TEST(StoragePartitions, BackupIsReadOnlyAfterStartUpUntilCleared) {
    StorageService service;
    Storage* storage = service.storage();
    bool read_only = false;
    EXPECT_EQ(storage_common_fs_info(storage, "/bkp", nullptr, nullptr, &read_only), FSE_OK);
    EXPECT_TRUE(read_only);

    File* file = storage_file_alloc(storage);
    EXPECT_FALSE(storage_file_open(file, "/bkp/cal.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
    EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
    storage_file_free(file);
    EXPECT_EQ(storage_common_mkdir(storage, "/bkp/dir"), FSE_DENIED);
    // Formatting /bkp and repartitioning the whole device would both erase the backup, so the
    // read-only flag has to refuse them like any other write.
    EXPECT_EQ(storage_sd_format(storage, "/bkp"), FSE_DENIED);
    EXPECT_EQ(storage_sd_make_filesystem(storage, "/"), FSE_DENIED);

    storage_backup_set_readonly(storage, false);
    EXPECT_TRUE(write_file(storage, "/bkp/cal.bin", "calibration"));
    EXPECT_TRUE(storage_simply_mkdir(storage, "/bkp/dir"));
    // This handle is opened while /bkp is still writable and outlives the switch back, so the
    // refusals below come from a check on each request and not from the one made at open.
    File* writer = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(writer, "/bkp/cal.bin", FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
    storage_backup_set_readonly(storage, true);

    // Write-type requests on an open handle are refused too; reading works.
    EXPECT_EQ(storage_file_write(writer, "x", 1), 0u);
    EXPECT_EQ(storage_file_get_error(writer), FSE_DENIED);
    EXPECT_FALSE(storage_file_truncate(writer));
    EXPECT_EQ(storage_file_get_error(writer), FSE_DENIED);
    char buffer[12] = {};
    // "calibration" is 11 bytes, and the twelfth byte of the zeroed buffer ends the string.
    // Reading all of it also shows that the refused write did not move the position and the
    // refused truncate, made at offset 0, did not empty the file.
    EXPECT_EQ(storage_file_read(writer, buffer, 11), 11u);
    EXPECT_STREQ(buffer, "calibration");
    storage_file_free(writer);
    EXPECT_EQ(storage_common_remove(storage, "/bkp/cal.bin"), FSE_DENIED);
    EXPECT_FALSE(storage_simply_remove_recursive(storage, "/bkp/dir"));
    EXPECT_TRUE(storage_dir_exists(storage, "/bkp/dir"));
    EXPECT_EQ(read_file(storage, "/bkp/cal.bin"), "calibration");
    // The flag belongs to /bkp alone; /ext stays writable while the backup is locked.
    EXPECT_EQ(storage_common_fs_info(storage, "/ext", nullptr, nullptr, &read_only), FSE_OK);
    EXPECT_FALSE(read_only);
}

// An old partition table's backup partition is bigger than 513 MiB: nothing
// is mounted, and every request is refused as not ready.
TEST(StoragePartitions, OversizedBackupLeavesBothPartitionsUnmounted) {
    // Must exist before the service, since the partition size is checked and logged while the
    // service starts.
    LogCapture log;
    // 520 MiB: the file system's own areas take some of it.
    StorageService service({.backup_sectors = 0x104000, .external_sectors = ExternalSectors});
    Storage* storage = service.storage();
    // The pattern accepts 514 to 519 MiB: over the 513 MiB limit, yet under the raw 520 MiB of the
    // partition.
    EXPECT_TRUE(std::regex_search(
        log.text(), std::regex("Backup partition is too big, probably old partition table, size: 51[4-9]MiB")))
        << log.text();
    // Both roots, a file below one of them and an app alias are tried, because the alias leads to
    // a directory on /ext and must report the same error.
    for(const char* path : {"/bkp", "/ext", "/ext/x", "/data/x"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(storage_sd_status(storage, path), FSE_NOT_READY);
        EXPECT_EQ(storage_common_stat(storage, path, nullptr), FSE_NOT_READY);
        File* file = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_get_error(file), FSE_NOT_READY);
        storage_file_free(file);
    }
    // The name is judged before the mount state: a path that names no partition is an invalid name
    // even when nothing is mounted.
    EXPECT_EQ(storage_sd_status(storage, "/nowhere"), FSE_INVALID_NAME);
}

TEST(StoragePartitions, DeadCardStartsTheServiceWithNothingMounted) {
    LogCapture log;
    StorageService service({.dead_card = true});
    Storage* storage = service.storage();
    // Only the fixed start of the message is matched, as the reason after it depends on the card
    // driver.
    EXPECT_NE(log.text().find("Storage bsp init failed: "), std::string::npos) << log.text();
    EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY);
    EXPECT_EQ(storage_sd_status(storage, "/bkp"), FSE_NOT_READY);
    EXPECT_FALSE(write_file(storage, "/ext/x", "x"));
}

// A format makes every open object stale: the handle fails instead of
// reaching the new volume, and its close still frees the path.
TEST(StoragePartitions, FormatLeavesStaleHandlesThatStillClose) {
    StorageService service;
    Storage* storage = service.storage();
    ASSERT_TRUE(write_file(storage, "/ext/old.txt", "old"));
    File* stale = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(stale, "/ext/old.txt", FSAM_READ_WRITE, FSOM_OPEN_EXISTING));

    EXPECT_EQ(storage_sd_format(storage, "/ext"), FSE_OK);
    EXPECT_FALSE(storage_common_exists(storage, "/ext/old.txt"));
    char buffer[4];
    // The old handle must not read from or write to the new volume, where its former clusters may
    // belong to other files.
    EXPECT_EQ(storage_file_read(stale, buffer, sizeof(buffer)), 0u);
    EXPECT_EQ(storage_file_get_error(stale), FSE_INVALID_PARAMETER);
    EXPECT_EQ(storage_file_write(stale, "new", 3), 0u);
    // The close reports failure because the object is stale, but it still ends the handle, so
    // is_open turns false and the free below has nothing left to close.
    EXPECT_FALSE(storage_file_close(stale));
    EXPECT_FALSE(storage_file_is_open(stale));
    storage_file_free(stale);

    // Creating the same path again works only if the stale handle no longer holds it.
    EXPECT_TRUE(write_file(storage, "/ext/old.txt", "new"));
    EXPECT_EQ(read_file(storage, "/ext/old.txt"), "new");
    SDInfo info{};
    EXPECT_EQ(storage_sd_info(storage, "/ext", &info), FSE_OK);
    EXPECT_STRCASEEQ(info.label, "Quorrel SD"); // FAT keeps labels in upper case
    EXPECT_GT(info.kb_total, 0u);
    EXPECT_EQ(info.sector_size, 512);
}

TEST(StoragePartitions, MakeFilesystemRepartitionsTheWholeDevice) {
    // The backup starts at 0x1000 sectors, 2 MiB, far from the 256 MiB it must have afterwards, so
    // an unchanged table cannot pass. The 1 GiB external part gives the device room for the new
    // layout.
    StorageService service({.backup_sectors = 0x1000, .external_sectors = 0x200000});
    Storage* storage = service.storage();
    // Repartitioning concerns the whole device, so it takes "/" only; a single partition is
    // refused as a name.
    EXPECT_EQ(storage_sd_make_filesystem(storage, "/ext"), FSE_INVALID_NAME);
    EXPECT_EQ(storage_sd_make_filesystem(storage, "/"), FSE_DENIED);
    storage_backup_set_readonly(storage, false);
    ASSERT_TRUE(write_file(storage, "/ext/gone.txt", "x"));
    EXPECT_EQ(storage_sd_make_filesystem(storage, "/"), FSE_OK);

    EXPECT_FALSE(storage_common_exists(storage, "/ext/gone.txt"));
    SDInfo info{};
    EXPECT_EQ(storage_sd_info(storage, "/bkp", &info), FSE_OK);
    EXPECT_EQ(info.fs_type, FST_EXFAT);
    EXPECT_STREQ(storage_sd_fs_type_get_text(info.fs_type), "EXFAT");
    uint64_t total = 0;
    bool read_only = true;
    EXPECT_EQ(storage_common_fs_info(storage, "/bkp", &total, nullptr, &read_only), FSE_OK);
    // 0x80000 sectors of 512 bytes are 268435456 bytes. The file system keeps some for its own
    // tables, so the reported total may be lower, but must stay above nine tenths, 241591910
    // bytes.
    EXPECT_LE(total, uint64_t(0x80000) * 512);
    EXPECT_GT(total, uint64_t(0x80000) * 512 * 9 / 10);
    EXPECT_TRUE(write_file(storage, "/ext/after.txt", "y"));
    // The partition table's first entry: exactly 256 MiB.
    uint8_t mbr[512] = {};
    std::ifstream(service.card().image(), std::ios::binary).read(reinterpret_cast<char*>(mbr), sizeof(mbr));
    // The partition table of a master boot record starts at byte 446, and bytes 12 to 15 of an
    // entry hold its sector count, lowest byte first: 00 00 08 00 reads as 0x80000. The last byte
    // is widened before its shift because a value of 0x80 or more would not fit a signed int.
    const uint8_t* first = mbr + 446;
    EXPECT_EQ(uint32_t(first[12] | first[13] << 8 | first[14] << 16 | uint32_t(first[15]) << 24), 0x80000u);
}

// A full volume takes what fits: no whole-file write, copy or rename may
// report that as success, and a rename keeps its source.
TEST(StoragePartitions, FullVolumeFailsWritesCopiesAndRenames) {
    // 256 sectors of 512 bytes make a 128 KiB volume, small enough to fill quickly.
    StorageService service({.backup_sectors = BackupSectors, .external_sectors = 256});
    Storage* storage = service.storage();
    uint64_t total = 0, free = 0;
    bool read_only = true;
    ASSERT_EQ(storage_common_fs_info(storage, "/ext", &total, &free, &read_only), FSE_OK);
    ASSERT_GT(free, 0u);
    ASSERT_LE(free, total);
    ASSERT_LE(total, 128u * 1024);

    // 4096 bytes more than the whole volume, so the write cannot fit whatever the file system's
    // overhead is.
    const std::string big(size_t(total) + 4096, 'b');
    EXPECT_FALSE(write_file(storage, "/ext/big.bin", big));
    File* file = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(file, "/ext/big.bin", FSAM_WRITE, FSOM_OPEN_APPEND));
    // The low-level write reports a short count, and callers have to compare it with what they
    // asked for.
    EXPECT_LT(storage_file_write(file, big.data(), big.size()), big.size());
    storage_file_free(file);
    ASSERT_TRUE(storage_simply_remove(storage, "/ext/big.bin"));

    // Five eighths of the volume: one such file fits, but two would need ten eighths. With a total
    // of 96 KiB that is 60 KiB each, 120 KiB together.
    const std::string half(size_t(total) * 5 / 8, 'h');
    ASSERT_TRUE(write_file(storage, "/ext/source.bin", half));
    EXPECT_EQ(storage_common_copy(storage, "/ext/source.bin", "/ext/copy.bin"), FSE_DENIED);
    // Whatever the failed copy left is removed, so that the rename below starts with the same free
    // space.
    ASSERT_TRUE(storage_simply_remove(storage, "/ext/copy.bin"));
    // A rename needs room for source and target at once, since the source goes only after a
    // complete copy.
    EXPECT_EQ(storage_common_rename(storage, "/ext/source.bin", "/ext/moved.bin"), FSE_DENIED);
    EXPECT_EQ(read_file(storage, "/ext/source.bin"), half);

    // A tree is copied before its removal too.
    ASSERT_TRUE(storage_simply_remove(storage, "/ext/moved.bin"));
    ASSERT_TRUE(storage_simply_remove(storage, "/ext/source.bin"));
    ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/tree"));
    ASSERT_TRUE(write_file(storage, "/ext/tree/source.bin", half));
    EXPECT_EQ(storage_common_rename(storage, "/ext/tree", "/ext/tree2"), FSE_DENIED);
    EXPECT_EQ(read_file(storage, "/ext/tree/source.bin"), half);
}

// The shutdown syncs what is open for writing before the event's publish
// returns; from then on no request completes.
TEST(StoragePartitions, ShutdownSyncsAndThenServesNothing) {
    LogCapture log;
    StorageService service;
    Storage* storage = service.storage();
    File* writer = storage_file_alloc(storage);
    // The handle is never closed, so the bytes found on the card later come from the shutdown's
    // sync and not from a close.
    ASSERT_TRUE(storage_file_open(writer, "/ext/journal.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
    ASSERT_EQ(storage_file_write(writer, "entry", 5), 5u);

    service.shutdown();
    EXPECT_NE(log.text().find("Storage shutdown done"), std::string::npos);
    EXPECT_EQ(storage_file_get_error(writer), FSE_OK); // the sync's own result
    // Read straight from the card, because the service no longer answers requests.
    EXPECT_EQ(service.card().read("ext/journal.txt"), "entry");

    // The request runs on a thread of its own, as it is expected never to return. Waiting until
    // that thread blocks, and then 100 ticks more, tells a request that stays unanswered from one
    // that has not started yet.
    Worker late([&] { storage_common_exists(storage, "/ext/journal.txt"); });
    ASSERT_TRUE(late.wait_blocked());
    rova_delay_tick(100);
    EXPECT_FALSE(late.finished());
}
