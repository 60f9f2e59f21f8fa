// Files, capacity, stale objects, formatting, partitions, labels and a dead card.
#include "diskio.h"
#include "fatfs_test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <vector>

namespace {

using FatfsVolume = FatfsCard;

// Checks what the f_ and disk_ calls answer, and what state they leave, when files are opened,
// volumes fill up, are formatted or mounted again, and the card is swapped, damaged or dead. Each
// test starts from the fixture's two empty mounted volumes, and its steps build on one another, so
// their order matters. Some tests change the card's directory behind the calls' back and then look
// at how these answer.
TEST_F(FatfsVolume, OpenModesFollowFat) {
    FIL file;
    EXPECT_EQ(f_open(&file, "1:/missing", FA_READ), FR_NO_FILE);
    EXPECT_EQ(f_open(&file, "1:/no/missing", FA_WRITE | FA_CREATE_ALWAYS), FR_NO_PATH);
    ASSERT_EQ(write_file("1:/f", "abc"), FR_OK);
    EXPECT_EQ(f_open(&file, "1:/f", FA_WRITE | FA_CREATE_NEW), FR_EXIST);

    // Appending starts at the end, here 3 for "abc"; the two bytes written next make "abcde".
    ASSERT_EQ(f_open(&file, "1:/f", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    EXPECT_EQ(f_tell(&file), 3u);
    UINT count = 0;
    ASSERT_EQ(f_write(&file, "de", 2, &count), FR_OK);
    char buffer[8];
    EXPECT_EQ(f_read(&file, buffer, 1, &count), FR_DENIED);
    ASSERT_EQ(f_lseek(&file, 1), FR_OK);
    // The cut falls at the current position: after the seek to 1, only "a" of "abcde" is left.
    ASSERT_EQ(f_truncate(&file), FR_OK);
    EXPECT_EQ(f_size(&file), 1u);
    ASSERT_EQ(f_close(&file), FR_OK);
    // The first close ends the object's life, so a second one is refused and not taken as a
    // success.
    EXPECT_EQ(f_close(&file), FR_INVALID_OBJECT);
    EXPECT_EQ(read_file("1:/f"), "a");

    ASSERT_EQ(f_open(&file, "1:/f", FA_READ), FR_OK);
    EXPECT_EQ(f_write(&file, "x", 1, &count), FR_DENIED);
    EXPECT_EQ(f_truncate(&file), FR_DENIED);
    ASSERT_EQ(f_lseek(&file, 100), FR_OK); // a read-only object stops at the end
    EXPECT_EQ(f_tell(&file), 1u);
    EXPECT_TRUE(f_eof(&file));
    f_close(&file);

    ASSERT_EQ(f_mkdir("1:/d"), FR_OK);
    EXPECT_EQ(f_open(&file, "1:/d", FA_READ), FR_NO_FILE);
    // The name is taken by a directory, so opening cannot create a file there: the answer is a
    // refusal, while the plain read above finds no file.
    EXPECT_EQ(f_open(&file, "1:/d", FA_WRITE | FA_OPEN_ALWAYS), FR_DENIED);
}

TEST_F(FatfsVolume, CommonCallsAnswerAsFat) {
    FILINFO info;
    EXPECT_EQ(f_stat("1:/", &info), FR_INVALID_NAME);
    EXPECT_EQ(f_mkdir("1:/"), FR_EXIST);
    EXPECT_EQ(f_mkdir("1:/a/b"), FR_NO_PATH);
    ASSERT_EQ(f_mkdir("1:/a"), FR_OK);
    ASSERT_EQ(write_file("1:/a/f", "12345"), FR_OK);
    ASSERT_EQ(f_stat("1:/a/f", &info), FR_OK);
    EXPECT_EQ(info.fsize, 5u);
    // A directory goes only once it is empty: it is refused while it holds f and removed after f
    // is gone.
    EXPECT_EQ(f_unlink("1:/a"), FR_DENIED);
    EXPECT_EQ(f_unlink("1:/a/f"), FR_OK);
    EXPECT_EQ(f_unlink("1:/a/f"), FR_NO_FILE);
    EXPECT_EQ(f_unlink("1:/a"), FR_OK);
    DIR dir;
    EXPECT_EQ(f_opendir(&dir, "1:/a"), FR_NO_PATH);
}

TEST_F(FatfsVolume, AFullVolumeWritesShortAndRefusesDirectories) {
    DWORD free_clusters = 0;
    FATFS* fs = nullptr;
    ASSERT_EQ(f_getfree("0:/", &free_clusters, &fs), FR_OK);
    ASSERT_EQ(fs, &bkp);
    const uint64_t cluster = uint64_t(fs->csize) * 512;
    // Two entries of n_fatent stand for no cluster, hence the - 2. The clusters left must add up
    // to the volume's full size, 2048 * 512 = 1048576 bytes.
    EXPECT_EQ(uint64_t(fs->n_fatent - 2) * cluster, uint64_t(kBkpSectors) * 512);
    EXPECT_EQ(free_clusters, fs->n_fatent - 2);

    FIL file;
    ASSERT_EQ(f_open(&file, "0:/big", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    // 1000 bytes more than the volume holds: 1049576 are offered and 1048576 taken. The call still
    // answers FR_OK, so only the count shows that the volume is full.
    std::vector<uint8_t> bytes(kBkpSectors * 512 + 1000, 0x5A);
    UINT written = 0;
    ASSERT_EQ(f_write(&file, bytes.data(), UINT(bytes.size()), &written), FR_OK);
    EXPECT_EQ(written, kBkpSectors * 512u);
    ASSERT_EQ(f_write(&file, bytes.data(), 1, &written), FR_OK);
    EXPECT_EQ(written, 0u);
    // In a writable file a seek past the end asks for more space. With none left, the position
    // stops at the old end.
    ASSERT_EQ(f_lseek(&file, f_size(&file) + 4096), FR_OK); // cannot grow either
    EXPECT_EQ(f_tell(&file), kBkpSectors * 512u);
    ASSERT_EQ(f_getfree("0:", &free_clusters, &fs), FR_OK);
    EXPECT_EQ(free_clusters, 0u);
    EXPECT_EQ(f_mkdir("0:/d"), FR_DENIED);
    // Giving space back makes it usable again, also after a new mount.
    ASSERT_EQ(f_lseek(&file, cluster), FR_OK);
    // Cutting at one cluster's length leaves the file holding exactly one cluster, so n_fatent - 2
    // - 1 are free below.
    ASSERT_EQ(f_truncate(&file), FR_OK);
    ASSERT_EQ(f_close(&file), FR_OK);
    ASSERT_EQ(f_mount(&bkp, "0:/", 1), FR_OK);
    ASSERT_EQ(f_getfree("0:", &free_clusters, &fs), FR_OK);
    EXPECT_EQ(free_clusters, fs->n_fatent - 3);
    EXPECT_EQ(f_mkdir("0:/d"), FR_OK);
    // The other volume was never touched.
    ASSERT_EQ(f_getfree("1:", &free_clusters, &fs), FR_OK);
    EXPECT_EQ(free_clusters, fs->n_fatent - 2);
}

TEST_F(FatfsVolume, MountAndFormatMakeOpenObjectsStale) {
    ASSERT_EQ(write_file("1:/f", "abc"), FR_OK);
    FIL file;
    DIR dir;
    ASSERT_EQ(f_open(&file, "1:/f", FA_READ), FR_OK);
    ASSERT_EQ(f_opendir(&dir, "1:/"), FR_OK);
    // Mounting again, even into the same FATFS, cuts off every object opened before it. Both the
    // file and the directory must be refused, although 1:/f still exists.
    ASSERT_EQ(f_mount(&ext, "1:/", 1), FR_OK);
    char byte;
    UINT count = 0;
    EXPECT_EQ(f_read(&file, &byte, 1, &count), FR_INVALID_OBJECT);
    EXPECT_EQ(f_closedir(&dir), FR_INVALID_OBJECT);

    // Opened anew, so this object is valid until the format below, and its refusal can only come
    // from that.
    ASSERT_EQ(f_open(&file, "1:/f", FA_READ | FA_WRITE), FR_OK);
    std::array<uint8_t, 512> work{};
    ASSERT_EQ(f_mkfs("1:/", FM_ANY, 0, work.data(), UINT(work.size())), FR_OK);
    EXPECT_EQ(f_write(&file, "x", 1, &count), FR_INVALID_OBJECT);
    EXPECT_EQ(f_close(&file), FR_INVALID_OBJECT);
    FILINFO info;
    EXPECT_EQ(f_stat("1:/f", &info), FR_NO_FILE); // the volume mounts anew, empty
    EXPECT_EQ(ext.fs_type, FS_FAT12);
    EXPECT_EQ(read_file("0:/missing"), "<none>");
}

TEST_F(FatfsVolume, PartitionsLabelsAndIdentitySurviveAReinsert) {
    DWORD sectors = 0;
    ASSERT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &sectors), RES_OK);
    ASSERT_EQ(sectors, kBkpSectors + kExtSectors);
    std::array<uint8_t, 512> work{};
    // Sizes in sectors: of the 2048 + 4096 = 6144 on the card, the first partition gets 1024 and
    // the second the remaining 5120.
    const DWORD table[4] = {1024, sectors - 1024, 0, 0};
    ASSERT_EQ(f_fdisk(0, table, work.data()), FR_OK);
    DWORD free_clusters = 0;
    FATFS* fs = nullptr;
    // Partitioning leaves no file system behind; each volume needs its own f_mkfs before it can be
    // used.
    EXPECT_EQ(f_getfree("0:", &free_clusters, &fs), FR_NO_FILESYSTEM);
    ASSERT_EQ(f_mkfs("0:/", FM_EXFAT, 0, work.data(), UINT(work.size())), FR_OK);
    ASSERT_EQ(f_mkfs("1:/", FM_EXFAT, 0, work.data(), UINT(work.size())), FR_OK);
    ASSERT_EQ(f_getfree("0:", &free_clusters, &fs), FR_OK);
    EXPECT_EQ(fs->fs_type, FS_EXFAT);
    EXPECT_EQ(uint64_t(fs->n_fatent - 2) * fs->csize, 1024u);

    ASSERT_EQ(f_setlabel("1:Quorrel SD"), FR_OK);
    // A label holds at most 11 characters: "Quorrel SD" has 10, this one 12.
    EXPECT_EQ(f_setlabel("1:twelve chars"), FR_INVALID_NAME);
    ASSERT_EQ(write_file("1:/kept", "k"), FR_OK);
    // Taken before the card goes in again, to compare the serial number afterwards.
    const FfHostCardIdentity identity = ff_host_card_identity();

    ASSERT_TRUE(ff_host_card_insert(root, 1, 1));                  // sizes only count for a new card
    // Inserting drops the mounts, so "1:" has to be mounted again before its label and files can
    // be read.
    EXPECT_EQ(f_getlabel("1:", nullptr, nullptr), FR_NOT_ENABLED); // nothing registered now
    ASSERT_EQ(f_mount(&ext, "1:/", 1), FR_OK);
    char label[34];
    DWORD serial = 0;
    ASSERT_EQ(f_getlabel("1:", label, &serial), FR_OK);
    EXPECT_STREQ(label, "Quorrel SD");
    EXPECT_EQ(read_file("1:/kept"), "k");
    EXPECT_EQ(ff_host_card_identity().product_serial_number, identity.product_serial_number);
    ASSERT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &sectors), RES_OK);
    EXPECT_EQ(sectors, kBkpSectors + kExtSectors);
}

TEST_F(FatfsVolume, ACardWithAnUnreadableDescriptionIsRefusedAndKeepsItsFiles) {
    ASSERT_EQ(write_file("1:/kept", "k"), FR_OK);
    ff_host_card_remove();
    {
        // The inner block closes the stream, so the damaged text is in the file before the card is
        // inserted again.
        std::ofstream card(root + "/card", std::ios::trunc);
        card << "garbage\n";
    }
    EXPECT_FALSE(ff_host_card_insert(root, kBkpSectors, kExtSectors));
    // A refused card leaves the drive as if it were empty, not half inserted.
    EXPECT_EQ(disk_status(0), STA_NOINIT | STA_NODISK);
    EXPECT_TRUE(std::filesystem::exists(root + "/ext/kept"));
}

TEST_F(FatfsVolume, ADeadCardAnswersNotReady) {
    FIL file;
    // Left open on purpose, to see what an object from before the failure answers.
    ASSERT_EQ(f_open(&file, "1:/f", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ff_host_card_set_dead(true);
    EXPECT_EQ(disk_status(0), STA_NOINIT);
    DWORD sectors = 0;
    EXPECT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &sectors), RES_NOTRDY);
    EXPECT_EQ(f_mount(&ext, "1:/", 1), FR_NOT_READY);
    FILINFO info;
    EXPECT_EQ(f_stat("0:/f", &info), FR_NOT_READY);
    UINT count = 0;
    // An object already open is reported as invalid, whereas calls that take a path answer
    // FR_NOT_READY.
    EXPECT_EQ(f_write(&file, "x", 1, &count), FR_INVALID_OBJECT);
    ff_host_card_set_dead(false);
    // Once the card answers again, a new mount is enough; it need not be inserted again.
    EXPECT_EQ(f_mount(&ext, "1:/", 1), FR_OK);
}

} // namespace

// A file the host lets us only read (a read-only font or CA bundle copied
// onto the card) still opens to read; writing it is refused, not an error of
// the disk. Root reads and writes everything, so the check runs as nobody.
TEST_F(FatfsVolume, AReadOnlyHostFileOpensToRead) {
    ASSERT_EQ(write_file("1:/ro", "font"), FR_OK);
    namespace fs = std::filesystem;
    // mkdtemp makes the directory for its owner alone, so another user could not even reach the
    // file below it.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    // The empty name stands for root itself. Others get the right to list and enter both
    // directories.
    for(const char* dir : {"ext", ""}) {
        std::error_code ignored;
        fs::permissions(fs::path(root) / dir, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add,
                        ignored);
    }
    fs::permissions(fs::path(root) / "ext" / "ro",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Changing the user cannot be undone by an unprivileged process, so it happens in a child,
    // which inherits the mounted volumes.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if(child == 0) {
        // Each exit code names the step that failed: 10 changing the user, 1 opening, 2 reading, 3
        // a write that was not refused. _exit leaves without the test's TearDown, which would
        // delete the directory under the parent.
        if(geteuid() == 0 && setuid(65534) != 0) _exit(10);
        FIL file;
        if(f_open(&file, "1:/ro", FA_READ) != FR_OK) _exit(1);
        char bytes[8];
        UINT count = 0;
        if(f_read(&file, bytes, sizeof(bytes), &count) != FR_OK || std::string(bytes, count) != "font") _exit(2);
        f_close(&file);
        if(f_open(&file, "1:/ro", FA_WRITE) != FR_DENIED) _exit(3);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this is settled before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
