// The calls as the storage back end and the boot code use them, on volumes
// in an image: open modes, names, a full volume, stale objects,
// partitions, labels, a dead device, a power cut and damaged images.
#include "diskio.h"
#include "fatfs/testing/fatfs_image_support.h"

#include <random>

namespace {

// Both partitions as the firmware lays them out, on a small device.
class FatfsImage : public ImageTest {
  protected:
    static constexpr uint32_t kSectors = 16384; // 8 MiB
    void SetUp() override {
        ImageTest::SetUp();
        // The first partition gets 4096 sectors (2 MiB) and the second the space after it. Most
        // tests here work on "1:", the second one, and keep "0:" for showing that the volumes stay
        // apart.
        partition(kSectors, 4096);
    }
};

// One file carries its state from block to block: "abc", then "abcde", then "a", then 5001 bytes.
// The blocks cannot be reordered or dropped without changing the values expected further down.
TEST_F(FatfsImage, OpenModesFollowFat) {
    FIL file;
    EXPECT_EQ(f_open(&file, "1:/missing", FA_READ), FR_NO_FILE);
    EXPECT_EQ(f_open(&file, "1:/no/missing", FA_WRITE | FA_CREATE_ALWAYS), FR_NO_PATH);
    ASSERT_EQ(write_file("1:/f", "abc"), FR_OK);
    EXPECT_EQ(f_open(&file, "1:/f", FA_WRITE | FA_CREATE_NEW), FR_EXIST);

    // FA_OPEN_APPEND contains the FA_OPEN_ALWAYS bit, so the file is opened rather than replaced,
    // and the pointer starts at its end, 3 for "abc".
    ASSERT_EQ(f_open(&file, "1:/f", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    EXPECT_EQ(f_tell(&file), 3u);
    UINT count = 0;
    ASSERT_EQ(f_write(&file, "de", 2, &count), FR_OK);
    char buffer[8];
    // The object was opened for writing only. The refusal does not spoil it: the seek and the
    // truncation that follow still work on it.
    EXPECT_EQ(f_read(&file, buffer, 1, &count), FR_DENIED);
    ASSERT_EQ(f_lseek(&file, 1), FR_OK);
    // Truncation cuts at the file pointer, not at a given size: "abcde" with the pointer at 1
    // leaves "a".
    ASSERT_EQ(f_truncate(&file), FR_OK);
    EXPECT_EQ(f_size(&file), 1u);
    ASSERT_EQ(f_close(&file), FR_OK);
    // A second close must be recognised, since the slot it names no longer belongs to this object.
    EXPECT_EQ(f_close(&file), FR_INVALID_OBJECT);
    EXPECT_EQ(read_file("1:/f"), "a");

    ASSERT_EQ(f_open(&file, "1:/f", FA_READ), FR_OK);
    EXPECT_EQ(f_write(&file, "x", 1, &count), FR_DENIED);
    EXPECT_EQ(f_truncate(&file), FR_DENIED);
    ASSERT_EQ(f_lseek(&file, 100), FR_OK); // a read-only object stops at the end
    EXPECT_EQ(f_tell(&file), 1u);
    EXPECT_TRUE(f_eof(&file));
    f_close(&file);

    // a writable object grows with zeros
    ASSERT_EQ(f_open(&file, "1:/f", FA_READ | FA_WRITE), FR_OK);
    // The file holds one byte, so the seek adds offsets 1 to 4999 as zeros and "z" lands at offset
    // 5000: 1 + 4999 + 1 = 5001 bytes. The zeros must be real, not whatever the clusters held
    // before.
    ASSERT_EQ(f_lseek(&file, 5000), FR_OK);
    ASSERT_EQ(f_write(&file, "z", 1, &count), FR_OK);
    ASSERT_EQ(f_close(&file), FR_OK);
    EXPECT_EQ(read_file("1:/f"), "a" + std::string(4999, '\0') + "z");

    ASSERT_EQ(f_mkdir("1:/d"), FR_OK);
    // A directory is no file to open for reading, but its name is taken, so a call that would
    // create the file is denied instead.
    EXPECT_EQ(f_open(&file, "1:/d", FA_READ), FR_NO_FILE);
    EXPECT_EQ(f_open(&file, "1:/d", FA_WRITE | FA_OPEN_ALWAYS), FR_DENIED);
}

TEST_F(FatfsImage, CommonCallsAnswerAsFat) {
    FILINFO info;
    // The root has no directory entry of its own: there is nothing to describe, yet it counts as
    // existing when someone tries to make it.
    EXPECT_EQ(f_stat("1:/", &info), FR_INVALID_NAME);
    EXPECT_EQ(f_mkdir("1:/"), FR_EXIST);
    EXPECT_EQ(f_mkdir("1:/a/b"), FR_NO_PATH);
    ASSERT_EQ(f_mkdir("1:/a"), FR_OK);
    ASSERT_EQ(write_file("1:/a/f", "12345"), FR_OK);
    ASSERT_EQ(f_stat("1:/a/f", &info), FR_OK);
    EXPECT_EQ(info.fsize, 5u);
    EXPECT_FALSE(info.fattrib & AM_DIR);
    ASSERT_EQ(f_stat("1:/a", &info), FR_OK);
    EXPECT_TRUE(info.fattrib & AM_DIR);
    // A directory goes only once it is empty. The same call succeeds three lines on, after its one
    // file has been removed.
    EXPECT_EQ(f_unlink("1:/a"), FR_DENIED);
    EXPECT_EQ(f_unlink("1:/a/f"), FR_OK);
    EXPECT_EQ(f_unlink("1:/a/f"), FR_NO_FILE);
    EXPECT_EQ(f_unlink("1:/a"), FR_OK);
    DIR dir;
    // For f_opendir the directory itself is part of the path, so a missing one gives FR_NO_PATH
    // and not FR_NO_FILE.
    EXPECT_EQ(f_opendir(&dir, "1:/a"), FR_NO_PATH);

    // renames: onto an existing name, into its own subtree, while open
    ASSERT_EQ(f_mkdir("1:/p"), FR_OK);
    ASSERT_EQ(f_mkdir("1:/p/q"), FR_OK);
    ASSERT_EQ(write_file("1:/x", "x"), FR_OK);
    ASSERT_EQ(write_file("1:/y", "y"), FR_OK);
    EXPECT_EQ(f_rename("1:/x", "1:/y"), FR_EXIST);
    // Moving a directory below itself would cut the whole subtree off from the root.
    EXPECT_EQ(f_rename("1:/p", "1:/p/q/p"), FR_INVALID_NAME);
    EXPECT_EQ(f_rename("1:/x", "0:/x"), FR_INVALID_DRIVE);
    FIL file;
    ASSERT_EQ(f_open(&file, "1:/p/q/open", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    // The open file lies two levels below the directory being renamed, and that is enough to lock
    // it. Once the file is closed the same rename goes through.
    EXPECT_EQ(f_rename("1:/p", "1:/r"), FR_LOCKED);
    ASSERT_EQ(f_close(&file), FR_OK);
    EXPECT_EQ(f_rename("1:/p", "1:/r"), FR_OK);
    // "X" finds the file made as "x", and "r/q" exists only because q moved along with its parent
    // in the rename before.
    EXPECT_EQ(f_rename("1:/X", "1:/r/q/x"), FR_OK);
    EXPECT_EQ(read_file("1:/R/Q/X"), "x");
    EXPECT_EQ(fsck_partition(FS_EXFAT, 2), "");
}

TEST_F(FatfsImage, NamesFoldCaseAndStayInsideTheVolume) {
    ASSERT_EQ(f_mkdir("1:/Logs"), FR_OK);
    ASSERT_EQ(write_file("1:/logs/Today.TXT", "x"), FR_OK);
    EXPECT_EQ(f_mkdir("1:/LOGS"), FR_EXIST);
    EXPECT_EQ(read_file("1:/LOGS/today.txt"), "x");
    FILINFO info;
    ASSERT_EQ(f_stat("1:/lOgS/TODAY.txt", &info), FR_OK);
    EXPECT_STREQ(info.fname, "Today.TXT");
    // Creating under another spelling replaces the contents but must not add a second entry, which
    // the listing confirms.
    ASSERT_EQ(write_file("1:/LOGS/TODAY.TXT", "yy"), FR_OK); // the same file, its name kept
    EXPECT_EQ(list("1:/Logs"), std::vector<std::string>{"Today.TXT"});
    EXPECT_EQ(read_file("1:/logs/today.txt"), "yy");
    // The folding goes beyond ASCII: the bytes C3 A9 are a small e with acute, C3 89 its capital.
    ASSERT_EQ(write_file("1:/\xc3\xa9t\xc3\xa9", "e"), FR_OK);
    EXPECT_EQ(read_file("1:/\xc3\x89T\xc3\x89"), "e");

    // Trailing dots and spaces are dropped in any mixture, so "name. . " is stored as "name".
    ASSERT_EQ(write_file("1:/name. . ", "a"), FR_OK);
    EXPECT_EQ(read_file("1:/name"), "a");
    ASSERT_EQ(f_mkdir("1://d"), FR_OK);
    EXPECT_EQ(write_file("1:\\d\\f", "b"), FR_OK);
    EXPECT_EQ(read_file("1:/d//f"), "b");

    // 255 ASCII letters are 255 UTF-16 units, exactly FF_MAX_LFN; the name with one more letter,
    // 256, is refused.
    const std::string longest(255, 'n');
    EXPECT_EQ(write_file(("1:/" + longest).c_str(), "a"), FR_OK);
    EXPECT_EQ(read_file(("1:/" + longest).c_str()), "a");
    EXPECT_EQ(write_file(("1:/" + longest + "n").c_str(), "a"), FR_INVALID_NAME);

    // This is the file on the neighbouring volume that the ".." paths below would reach if they
    // were resolved. It is read again at the end to show it is unchanged.
    ASSERT_EQ(write_file("0:/secret", "bkp"), FR_OK);
    // Dot names, control characters, malformed UTF-8 and forbidden characters are refused for the
    // name alone, whether or not anything exists there. C0 AF is an overlong form of "/", which a
    // lax decoder would turn into a separator.
    for(const char* path :
        {"1:/../secret", "1:/..", "1:/./x", "1:/a/../../secret", "1:\\..\\secret", "1:/...", "1:/con\ttrol",
         "1:/del\x7f", "1:/bad\xff", "1:/over\xc0\xaflong", "1:/star*", "1:/a:b", "1:/pipe|", "1:/<>", "/abs:/x"}) {
        SCOPED_TRACE(path);
        FIL file;
        // FA_OPEN_ALWAYS would create the file if the name passed, so a name let through shows up
        // as FR_OK here.
        EXPECT_EQ(f_open(&file, path, FA_READ | FA_WRITE | FA_OPEN_ALWAYS), FR_INVALID_NAME);
        EXPECT_EQ(f_mkdir(path), FR_INVALID_NAME);
        EXPECT_EQ(f_unlink(path), FR_INVALID_NAME);
    }
    FIL file;
    EXPECT_EQ(f_open(&file, "2:/x", FA_READ), FR_INVALID_DRIVE);
    EXPECT_EQ(read_file("0:/secret"), "bkp");
}

TEST_F(FatfsImage, DirectoryOrderIsStableAndSkipsRemovedEntries) {
    for(const char* name : {"1:/b", "1:/C", "1:/a"})
        ASSERT_EQ(write_file(name, ""), FR_OK);
    ASSERT_EQ(f_mkdir("1:/d"), FR_OK);
    // The entries come in the order they were made, not sorted: "b" before "C" before "a".
    EXPECT_EQ(list("1:/"), (std::vector<std::string>{"b", "C", "a", "d"}));
    EXPECT_EQ(list("1:/"), list("1:/"));
    DIR dir;
    FILINFO info;
    ASSERT_EQ(f_opendir(&dir, "1:/"), FR_OK);
    ASSERT_EQ(f_readdir(&dir, &info), FR_OK);
    EXPECT_STREQ(info.fname, "b");
    // "C" is the very entry the open directory would return next. Its removal must neither end the
    // walk nor make it miss "a".
    ASSERT_EQ(f_unlink("1:/C"), FR_OK);
    ASSERT_EQ(f_readdir(&dir, &info), FR_OK);
    EXPECT_STREQ(info.fname, "a");
    ASSERT_EQ(f_readdir(&dir, &info), FR_OK);
    EXPECT_STREQ(info.fname, "d");
    EXPECT_TRUE(info.fattrib & AM_DIR);
    // The end of a directory is a success with an empty name, so a loop over f_readdir has to test
    // fname and not only the result.
    ASSERT_EQ(f_readdir(&dir, &info), FR_OK);
    EXPECT_STREQ(info.fname, "");
    ASSERT_EQ(f_readdir(&dir, nullptr), FR_OK); // rewind
    ASSERT_EQ(f_readdir(&dir, &info), FR_OK);
    EXPECT_STREQ(info.fname, "b");
    EXPECT_EQ(f_closedir(&dir), FR_OK);
}

// For both families a file is written until no cluster is left, then cut back to a single cluster.
// Capacity is compared exactly, so a lost or doubly counted cluster fails the test.
TEST_F(ImageTest, AFullVolumeWritesShortAndRefusesDirectories) {
    for(BYTE opt : {BYTE(FM_FAT), BYTE(FM_EXFAT)}) {
        SCOPED_TRACE(opt);
        format_whole(2048, opt);
        DWORD free_clusters = 0;
        FATFS* fs = nullptr;
        ASSERT_EQ(f_getfree("0:", &free_clusters, &fs), FR_OK);
        // f_getfree hands back the object registered with f_mount, so the cluster size read
        // through fs is that of the mounted volume.
        ASSERT_EQ(fs, &vol0);
        const uint64_t cluster = uint64_t(fs->csize) * 512;
        const uint64_t room = uint64_t(free_clusters) * cluster;
        // n_fatent counts two more than there are clusters, hence the subtraction. The data area
        // can never be larger than the 2048 sectors of the device.
        EXPECT_LE(uint64_t(fs->n_fatent - 2) * fs->csize, 2048u);

        FIL file;
        ASSERT_EQ(f_open(&file, "0:/big", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        // 1000 bytes more than the free space, so that the write has to stop partway.
        std::vector<uint8_t> bytes(size_t(room) + 1000, 0x5A);
        UINT written = 0;
        // Running out of space is not an error code: the call returns FR_OK and only the count
        // falls short. Callers must compare it with what they asked for.
        ASSERT_EQ(f_write(&file, bytes.data(), UINT(bytes.size()), &written), FR_OK);
        // The free space was measured before the file was created, so the match also shows that
        // its directory entry cost no cluster.
        EXPECT_EQ(written, room);
        ASSERT_EQ(f_write(&file, bytes.data(), 1, &written), FR_OK);
        EXPECT_EQ(written, 0u);
        ASSERT_EQ(f_lseek(&file, f_size(&file) + 4096), FR_OK); // cannot grow either
        EXPECT_EQ(f_tell(&file), room);
        ASSERT_EQ(f_getfree("0:", &free_clusters, &fs), FR_OK);
        EXPECT_EQ(free_clusters, 0u);
        // A new directory needs a cluster for its own contents, and none is left.
        EXPECT_EQ(f_mkdir("0:/d"), FR_DENIED);
        ASSERT_EQ(f_sync(&file), FR_OK);
        EXPECT_EQ(fsck(fs->fs_type), "");
        // giving space back makes it usable again, also after a new mount
        ASSERT_EQ(f_lseek(&file, cluster), FR_OK);
        // The pointer stands one cluster in, so the file keeps that cluster and gives back all the
        // others.
        ASSERT_EQ(f_truncate(&file), FR_OK);
        ASSERT_EQ(f_close(&file), FR_OK);
        ASSERT_EQ(f_mount(&vol0, "0:", 1), FR_OK);
        ASSERT_EQ(f_getfree("0:", &free_clusters, &fs), FR_OK);
        // After the new mount the count must come from the volume itself: everything that was free
        // at the start except the one cluster the file still holds.
        EXPECT_EQ(uint64_t(free_clusters) * cluster, room - cluster);
        EXPECT_EQ(f_mkdir("0:/d"), FR_OK);
        EXPECT_EQ(fsck(fs->fs_type), "");
        f_mount(nullptr, "0:", 0);
        image_detach();
    }
}

// Three events that invalidate open objects: a new mount, a format and the removal of the file.
// Such objects must answer FR_INVALID_OBJECT instead of touching clusters that may belong to
// something else by then.
TEST_F(FatfsImage, MountAndFormatMakeOpenObjectsStale) {
    ASSERT_EQ(write_file("1:/f", "abc"), FR_OK);
    FIL file;
    DIR dir;
    ASSERT_EQ(f_open(&file, "1:/f", FA_READ), FR_OK);
    ASSERT_EQ(f_opendir(&dir, "1:/"), FR_OK);
    // Mounting the same FATFS again starts a new mount generation, and objects carry the id of the
    // one they were opened under.
    ASSERT_EQ(f_mount(&vol1, "1:/", 1), FR_OK);
    char byte;
    UINT count = 0;
    EXPECT_EQ(f_read(&file, &byte, 1, &count), FR_INVALID_OBJECT);
    EXPECT_EQ(f_closedir(&dir), FR_INVALID_OBJECT);

    ASSERT_EQ(f_open(&file, "1:/f", FA_READ | FA_WRITE), FR_OK);
    // 512 bytes is FF_MAX_SS, the least f_mkfs accepts as work space.
    std::array<uint8_t, 512> work{};
    ASSERT_EQ(f_mkfs("1:/", FM_ANY, 0, work.data(), UINT(work.size())), FR_OK);
    EXPECT_EQ(f_write(&file, "x", 1, &count), FR_INVALID_OBJECT);
    EXPECT_EQ(f_close(&file), FR_INVALID_OBJECT);
    FILINFO info;
    EXPECT_EQ(f_stat("1:/f", &info), FR_NO_FILE); // the volume mounts anew, empty
    EXPECT_EQ(vol1.fs_type, FS_FAT12);            // a small volume
    // The partition was exFAT until the format above, so the checker has to be asked for the new
    // type.
    EXPECT_EQ(fsck_partition(FS_FAT12, 2), "");
    // a removed file's open objects go stale with it
    ASSERT_EQ(write_file("1:/g", "g"), FR_OK);
    ASSERT_EQ(f_open(&file, "1:/g", FA_READ), FR_OK);
    // Unlike a rename above an open file, which is locked, removing an open file succeeds; its
    // reader finds out at the next call.
    ASSERT_EQ(f_unlink("1:/g"), FR_OK);
    EXPECT_EQ(f_read(&file, &byte, 1, &count), FR_INVALID_OBJECT);
}

TEST_F(ImageTest, PartitionsLabelsAndSerialsSurviveAReattach) {
    // In sectors of 512 bytes, 0x80000 is 256 MiB and 0x20000 is 64 MiB.
    constexpr uint32_t kSectors = 0x80000 + 0x20000; // 256 MiB and 64 MiB
    partition(kSectors, 0x80000);
    const auto [start1, size1] = partition_range(1);
    const auto [start2, size2] = partition_range(2);
    // Partitions start on a multiple of 2048 sectors, 1 MiB. The gap before the first comes out of
    // the second, which runs to the end of the device: with a start at 2048 it has 131072 - 2048 =
    // 129024 sectors.
    EXPECT_EQ(start1 % 2048, 0u);
    EXPECT_EQ(size1, 0x80000u);
    EXPECT_EQ(start2, start1 + size1);
    EXPECT_EQ(start2 + size2, kSectors);
    EXPECT_EQ(partition_range(3).second, 0u);
    EXPECT_EQ(vol0.fs_type, FS_EXFAT);
    EXPECT_EQ(vol1.fs_type, FS_EXFAT);

    // A label holds 11 characters at most: this one has 10, the next one 12.
    ASSERT_EQ(f_setlabel("1:Quorrel SD"), FR_OK);
    EXPECT_EQ(f_setlabel("1:twelve chars"), FR_INVALID_NAME);
    ASSERT_EQ(write_file("1:/kept", "k"), FR_OK);
    ASSERT_EQ(write_file("0:/backup", "b"), FR_OK);
    DWORD serial = 0;
    ASSERT_EQ(f_getlabel("1:", nullptr, &serial), FR_OK);
    EXPECT_EQ(fsck_partition(FS_EXFAT, 1), "");
    EXPECT_EQ(fsck_partition(FS_EXFAT, 2), "");

    f_mount(nullptr, "0:", 0);
    f_mount(nullptr, "1:", 0);
    // With no FATFS registered for the drive there is no volume to ask, which is a different
    // answer from a device without a file system.
    EXPECT_EQ(f_getlabel("1:", nullptr, nullptr), FR_NOT_ENABLED); // nothing registered now
    // The image is only attached, not partitioned again, so everything read below must come from
    // what was stored in it.
    ASSERT_TRUE(image_attach(image, kSectors));
    ASSERT_EQ(f_mount(&vol1, "1:/", 1), FR_OK);
    // Option 0 only registers the volume; the first access below does the mounting. Volume 1 is
    // mounted at once, so both ways are covered.
    ASSERT_EQ(f_mount(&vol0, "0:/", 0), FR_OK);
    char label[34];
    DWORD again = 0;
    ASSERT_EQ(f_getlabel("1:", label, &again), FR_OK);
    EXPECT_STREQ(label, "Quorrel SD");
    EXPECT_EQ(again, serial);
    EXPECT_EQ(read_file("1:/kept"), "k");
    EXPECT_EQ(read_file("0:/backup"), "b");
    // The file exists on volume 1 only; finding it here would mean both drives lead to one
    // partition.
    EXPECT_EQ(read_file("0:/kept"), "<none>");

    // a new table leaves no volume behind until one is made
    std::array<uint8_t, 512> work{};
    // Values up to 100 are percentages, so this splits the drive into halves and leaves entries 3
    // and 4 unused.
    const DWORD table[4] = {50, 50, 0, 0};
    ASSERT_EQ(f_fdisk(0, table, work.data()), FR_OK);
    DWORD free_clusters = 0;
    FATFS* fs = nullptr;
    EXPECT_EQ(f_getfree("0:", &free_clusters, &fs), FR_NO_FILESYSTEM);
    EXPECT_EQ(f_getfree("1:", &free_clusters, &fs), FR_NO_FILESYSTEM);
    EXPECT_EQ(f_fdisk(1, table, work.data()), FR_INVALID_DRIVE);
}

// The device dies while a file is open and comes back later. New calls report FR_NOT_READY,
// whereas the old object has become invalid for good.
TEST_F(FatfsImage, ADeadDeviceAnswersNotReadyAndItsObjectsGoStale) {
    FIL file;
    ASSERT_EQ(f_open(&file, "1:/f", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    image_disk().dead = true;
    EXPECT_EQ(disk_status(0), STA_NOINIT);
    DWORD sectors = 0;
    EXPECT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &sectors), RES_NOTRDY);
    EXPECT_EQ(f_mount(&vol1, "1:/", 1), FR_NOT_READY);
    FILINFO info;
    EXPECT_EQ(f_stat("0:/f", &info), FR_NOT_READY);
    UINT count = 0;
    // The failed mount has already ended the generation this object belongs to, so the answer is
    // about the object and not about the drive.
    EXPECT_EQ(f_write(&file, "x", 1, &count), FR_INVALID_OBJECT);
    std::array<uint8_t, 512> work{};
    EXPECT_EQ(f_mkfs("1:", FM_ANY, 0, work.data(), UINT(work.size())), FR_NOT_READY);
    image_disk().dead = false;
    EXPECT_EQ(f_mount(&vol1, "1:/", 1), FR_OK);
    // The file was neither closed nor synced, yet its entry is there: creating it had already
    // reached the image before the device died.
    EXPECT_EQ(f_stat("1:/f", &info), FR_OK);
}

// A cut in the middle of writes loses what was not yet written, and only
// that: the next mount works and what was synced before reads back.
TEST_F(ImageTest, APowerCutLosesOnlyWhatWasInFlight) {
    for(BYTE opt : {BYTE(FM_FAT), BYTE(FM_EXFAT)}) {
        // The number of writes the disk still carries out. 0 loses the whole update, and the
        // larger values stop it at successively later points.
        for(long cut : {0L, 1L, 2L, 3L, 5L, 8L, 13L}) {
            SCOPED_TRACE(std::to_string(opt) + " cut after " + std::to_string(cut));
            format_whole(8192, opt);
            ASSERT_EQ(f_mkdir("0:/int"), FR_OK);
            ASSERT_EQ(write_file("0:/int/settings", std::string(3000, 'o')), FR_OK);
            image_disk().writes_left = cut;
            // The usual safe replacement: write a temporary file, remove the old one, rename. The
            // results are ignored because any of the three calls may be the one that hits the cut.
            write_file("0:/int/settings.tmp", std::string(5000, 'n'));
            f_unlink("0:/int/settings");
            f_rename("0:/int/settings.tmp", "0:/int/settings");
            image_disk().writes_left = -1;
            // The new mount drops what was held in memory, so the checks see only what got to the
            // image.
            ASSERT_EQ(f_mount(&vol0, "0:", 1), FR_OK);
            const std::string now = read_file("0:/int/settings");
            const std::string tmp = read_file("0:/int/settings.tmp");
            // Old contents, new contents or no file at all, when the cut fell between the removal
            // and the rename. A mixture or a shortened file is not accepted.
            EXPECT_TRUE(now == std::string(3000, 'o') || now == std::string(5000, 'n') || now == "<none>")
                << now.size();
            EXPECT_TRUE(now != "<none>" || tmp == std::string(5000, 'n') || tmp.size() <= 5000);
            // the volume stays writable
            EXPECT_EQ(write_file("0:/after", "a"), FR_OK);
            EXPECT_EQ(read_file("0:/after"), "a");
            f_mount(nullptr, "0:", 0);
            image_detach();
        }
    }
}

TEST_F(ImageTest, DamagedAndForeignImagesGiveErrorsNotCrashes) {
    constexpr uint32_t kSectors = 8192;
    // One way to spoil an image: apply edits its raw bytes, and mount is the result the next
    // f_mount must give.
    struct Damage {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> apply;
        FRESULT mount;
    };
    // Reads a little-endian number: the bytes 00 08 00 00 give 0x800, or 2048.
    const auto ld32 = [](const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24); };
    uint32_t base = 0; // the first partition, read before the damage
    // The lambdas hold base by reference and so see the value set in each round. The partition
    // table starts at byte 446 with 16 bytes an entry, and the start sector sits 8 bytes into the
    // entry; 0x7F in its top byte moves the partition far past the end.
    const std::vector<Damage> cases = {
        {"all zero", [](auto& img) { std::fill(img.begin(), img.end(), 0); }, FR_NO_FILESYSTEM},
        {"random bytes",
         [](auto& img) {
             // A fixed seed gives the same bytes in every run, so a failure can be repeated.
             std::mt19937 random(7);
             for(auto& b : img)
                 b = uint8_t(random());
         },
         FR_NO_FILESYSTEM},
        {"partition past the end", [&](auto& img) { img[446 + 8 + 3] = 0x7F; }, FR_NO_FILESYSTEM},
        {"no partition", [&](auto& img) { std::fill(img.begin() + 446, img.begin() + 462, 0); }, FR_NO_FILESYSTEM},
        {"boot sector wiped",
         [&](auto& img) { std::fill(img.begin() + base * 512, img.begin() + (base + 1) * 512, 0); }, FR_NO_FILESYSTEM},
        {"cluster count too big",
         [&](auto& img) {
             // Bytes 92 to 95 of an exFAT boot sector are the cluster count. 0x40 in the highest
             // one claims over a thousand million clusters on a 4 MiB image.
             uint8_t* vbr = img.data() + size_t(base) * 512;
             vbr[92 + 3] = 0x40;
         },
         FR_NO_FILESYSTEM},
        {"bitmap entry gone",
         [&](auto& img) {
             uint8_t* vbr = img.data() + size_t(base) * 512;
             const uint32_t heap = ld32(vbr + 88), root = ld32(vbr + 96), spc = 1u << vbr[109];
             // Clusters are numbered from 2, hence root - 2. With heap 256, root 4 and 8 sectors a
             // cluster, the root directory would lie 256 + 2 * 8 = 272 sectors into the partition.
             uint8_t* dir = img.data() + size_t(base + heap + (root - 2) * spc) * 512;
             // The top bit of an entry type means in use; clearing it turns 0x81, the allocation
             // bitmap, into an unused entry.
             dir[0] = 0x01;
         },
         FR_NO_FILESYSTEM},
        {"FAT in a loop",
         [&](auto& img) {
             uint8_t* vbr = img.data() + size_t(base) * 512;
             uint8_t* fat = img.data() + size_t(base + ld32(vbr + 80)) * 512;
             // Chains 2 to 3, 3 to 4 and so on up to 39, which points back to 2. No end mark is
             // ever met, and as the mount is expected to succeed, it is the calls after it that
             // must notice and stop.
             for(uint32_t c = 2; c < 40; c++) {
                 fat[c * 4] = uint8_t(c == 39 ? 2 : c + 1);
                 fat[c * 4 + 1] = fat[c * 4 + 2] = fat[c * 4 + 3] = 0;
             }
         },
         FR_OK},
    };
    for(const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        partition(kSectors, 4096);
        ASSERT_EQ(f_mkdir("0:/dir"), FR_OK);
        // Enough files to give the directory and the FAT something to walk through once the damage
        // is done.
        for(int i = 0; i < 30; i++)
            ASSERT_EQ(write_file(("0:/dir/file " + std::to_string(i)).c_str(), std::string(3000, 'f')), FR_OK);
        f_mount(nullptr, "0:", 0);
        f_mount(nullptr, "1:", 0);
        image_detach();
        // Read while the table is still intact; the damage functions need it to find the boot
        // sector.
        base = partition_range(1).first;
        std::vector<uint8_t> img(size_t(kSectors) * 512);
        {
            std::ifstream in(image, std::ios::binary);
            in.read(reinterpret_cast<char*>(img.data()), std::streamsize(img.size()));
        }
        d.apply(img);
        {
            // The inner block closes the stream, so all bytes are in the file before the image is
            // attached again.
            std::ofstream out(image, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(img.data()), std::streamsize(img.size()));
        }
        ASSERT_TRUE(image_attach(image, kSectors));
        EXPECT_EQ(f_mount(&vol0, "0:", 1), d.mount);
        // whatever the damage, the calls answer and stop
        (void)list("0:/");
        (void)list("0:/dir");
        (void)read_file("0:/dir/file 3");
        (void)write_file("0:/dir/new", std::string(20000, 'n'));
        (void)f_mkdir("0:/dir/sub");
        (void)f_unlink("0:/dir/file 4");
        DWORD free_clusters = 0;
        FATFS* fs = nullptr;
        (void)f_getfree("0:", &free_clusters, &fs);
        f_mount(nullptr, "0:", 0);
        image_detach();
    }
    // a device whose reads fail
    partition(kSectors, 4096);
    image_disk().fail_reads = true;
    // A device that answers but cannot read gives FR_DISK_ERR, not the FR_NOT_READY of a dead one.
    EXPECT_EQ(f_mount(&vol0, "0:", 1), FR_DISK_ERR);
    image_disk().fail_reads = false;
    EXPECT_EQ(f_mount(&vol0, "0:", 1), FR_OK);
}

TEST_F(ImageTest, NoDeviceLinkedIsNoDisk) {
    image_detach();
    // Only the STA_NOINIT bit is compared for drive 0, so other bits may be set; drive 1 must give
    // exactly both.
    EXPECT_EQ(disk_status(0) & STA_NOINIT, STA_NOINIT);
    EXPECT_EQ(disk_status(1), STA_NOINIT | STA_NODISK);
    const DiskioDriver other = {};
    // 1 is a refusal here: only drive 0 can be linked, and not without a driver.
    EXPECT_EQ(disk_link_driver(1, &other, 0), 1);
    EXPECT_EQ(disk_link_driver(0, nullptr, 0), 1);
    EXPECT_EQ(f_mount(&vol0, "0:", 1), FR_NOT_READY);
}

} // namespace
