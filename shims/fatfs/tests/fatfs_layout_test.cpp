// The volumes written are ones the standard tools accept: a table of
// file-system operations on each FAT type and exFAT, the checker run on the
// image after every one, and the contents read back after a new mount.
#include "fatfs/testing/fatfs_image_support.h"

#include <functional>

namespace {

// One volume to test: its size, the f_mkfs option, and in type the file system that the mount must
// then report. The name becomes the suffix of the test.
struct Kind {
    const char* name;
    uint32_t sectors;
    BYTE opt;
    BYTE type;
};

class FatfsLayout : public ImageTest, public ::testing::WithParamInterface<Kind> {};

// The bytes repeat every 251, which does not divide a sector, so a misplaced sector shows: with
// seed 'a' offset 0 holds 'a', while offset 512 holds 'k', as 512 % 251 = 10.
std::string pattern(size_t n, char seed) {
    std::string out(n, '\0');
    for(size_t i = 0; i < n; i++)
        out[i] = char(seed + char(i % 251));
    return out;
}

// The steps build on one another, each using names left by those before, so their order matters.
// The checker runs while the volume is still mounted, which means every step must leave the image
// complete when its calls return.
TEST_P(FatfsLayout, EveryOperationLeavesAVolumeTheCheckerAccepts) {
    const Kind kind = GetParam();
    format_whole(kind.sectors, kind.opt);
    ASSERT_EQ(vol0.fs_type, kind.type);
    ASSERT_EQ(fsck(kind.type), "") << "fresh volume";

    const std::string big = pattern(150000, 'a');
    struct Step {
        const char* what;
        std::function<void()> run;
    };
    // "rename in place" changes nothing but the case, so the new name folds to the entry being
    // renamed; that must not count as FR_EXIST.
    const std::vector<Step> steps = {
        {"directory", [&] { ASSERT_EQ(f_mkdir("0:/Logs"), FR_OK); }},
        {"short name", [&] { ASSERT_EQ(write_file("0:/Logs/TODAY.TXT", "hello"), FR_OK); }},
        {"long name", [&] { ASSERT_EQ(write_file("0:/a rather long name, with spaces.json", "{}"), FR_OK); }},
        {"lower case", [&] { ASSERT_EQ(write_file("0:/notes.txt", "n"), FR_OK); }},
        {"non-ASCII name",
         [&] {
             // The literal is split because "e" is a hexadecimal digit and would otherwise be read
             // as part of the \x9f escape.
             ASSERT_EQ(write_file("0:/Gr\xc3\xbc\xc3\x9f"
                                  "e \xd0\xb6.txt",
                                  "g"),
                       FR_OK);
         }},
        {"directory grows",
         [&] {
             ASSERT_EQ(f_mkdir("0:/many"), FR_OK);
             // On FAT each of these names takes two long-name entries and a short one, 96 bytes,
             // so the directory needs 90 * 96 = 8640 bytes and has to grow beyond its first
             // sectors.
             for(int i = 0; i < 90; i++) {
                 const std::string path = "0:/many/entry number " + std::to_string(i) + ".settings";
                 ASSERT_EQ(write_file(path.c_str(), std::to_string(i)), FR_OK);
             }
         }},
        {"many clusters", [&] { ASSERT_EQ(write_file("0:/Logs/big.bin", big), FR_OK); }},
        {"append",
         [&] {
             FIL file;
             ASSERT_EQ(f_open(&file, "0:/Logs/big.bin", FA_WRITE | FA_OPEN_APPEND), FR_OK);
             UINT written = 0;
             ASSERT_EQ(f_write(&file, "tail", 4, &written), FR_OK);
             ASSERT_EQ(f_close(&file), FR_OK);
         }},
        {"truncate",
         [&] {
             FIL file;
             ASSERT_EQ(f_open(&file, "0:/Logs/big.bin", FA_WRITE), FR_OK);
             // 70000 lies well inside the 150004 bytes, so the appended tail goes and the clusters
             // past the cut must be freed.
             ASSERT_EQ(f_lseek(&file, 70000), FR_OK);
             ASSERT_EQ(f_truncate(&file), FR_OK);
             ASSERT_EQ(f_close(&file), FR_OK);
         }},
        {"remove files",
         [&] {
             // Removing every second file leaves holes all through the directory; the 45 odd
             // numbers stay.
             for(int i = 0; i < 90; i += 2) {
                 const std::string path = "0:/many/entry number " + std::to_string(i) + ".settings";
                 ASSERT_EQ(f_unlink(path.c_str()), FR_OK);
             }
         }},
        {"rename in place", [&] { ASSERT_EQ(f_rename("0:/notes.txt", "0:/Notes.TXT"), FR_OK); }},
        {"move a file", [&] { ASSERT_EQ(f_rename("0:/Notes.TXT", "0:/Logs/notes moved.txt"), FR_OK); }},
        {"move a directory",
         [&] {
             ASSERT_EQ(f_mkdir("0:/Logs/inner"), FR_OK);
             ASSERT_EQ(write_file("0:/Logs/inner/x", "x"), FR_OK);
             // The directory moves with its contents. On FAT its ".." entry has to name the new
             // parent, which the checker would otherwise report.
             ASSERT_EQ(f_rename("0:/Logs/inner", "0:/many/inner moved"), FR_OK);
         }},
        {"label", [&] { ASSERT_EQ(f_setlabel("0:Quorrel SD"), FR_OK); }},
        {"empty file and empty directory",
         [&] {
             ASSERT_EQ(write_file("0:/empty", ""), FR_OK);
             ASSERT_EQ(f_mkdir("0:/gone"), FR_OK);
             ASSERT_EQ(f_unlink("0:/gone"), FR_OK);
         }},
        {"rewrite", [&] { ASSERT_EQ(write_file("0:/Logs/TODAY.TXT", "hello again"), FR_OK); }},
    };
    for(const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.run();
        // A failed ASSERT inside a lambda leaves only that lambda, so the test has to stop here
        // itself.
        if(HasFatalFailure()) return;
        ASSERT_EQ(fsck(kind.type), "") << step.what;
    }

    // Mounting anew makes the reads below come from the image and not from state kept in memory.
    ASSERT_EQ(f_mount(&vol0, "0:", 1), FR_OK);
    EXPECT_EQ(read_file("0:/logs/today.txt"), "hello again");
    EXPECT_EQ(read_file("0:/A RATHER LONG NAME, WITH SPACES.JSON"), "{}");
    // The u with diaeresis and the Cyrillic letter are given as capitals; C3 9F, the sharp s, has
    // no single Latin-1 capital and stays as it is.
    EXPECT_EQ(read_file("0:/GR\xc3\x9c\xc3\x9f"
                        "E \xd0\x96.TXT"),
              "g");
    EXPECT_EQ(read_file("0:/Logs/big.bin"), big.substr(0, 70000));
    EXPECT_EQ(read_file("0:/Logs/notes moved.txt"), "n");
    EXPECT_EQ(read_file("0:/many/inner moved/x"), "x");
    EXPECT_EQ(read_file("0:/many/entry number 89.settings"), "89");
    EXPECT_EQ(read_file("0:/many/entry number 88.settings"), "<none>");
    // 45 files left after the removal, and the directory moved in.
    EXPECT_EQ(list("0:/many").size(), 46u);
    // Creation order again: the moved notes file and the removed directory are gone, and the
    // volume label does not appear as an entry.
    EXPECT_EQ(list("0:/"), (std::vector<std::string>{"Logs", "a rather long name, with spaces.json",
                                                     "Gr\xc3\xbc\xc3\x9f"
                                                     "e \xd0\xb6.txt",
                                                     "many", "empty"}));
    char label[34];
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    // FAT keeps labels in upper case, exFAT as they were given.
    EXPECT_STREQ(label, kind.type == FS_EXFAT ? "Quorrel SD" : "QUORREL SD");
}

// FAT12 and FAT16 use the same option, so the size alone decides between them. FAT32 needs at
// least 65525 clusters, which 70000 sectors allow only with one sector a cluster.
INSTANTIATE_TEST_SUITE_P(Types, FatfsLayout,
                         ::testing::Values(Kind{"FAT12", 4096, FM_FAT, FS_FAT12},
                                           Kind{"FAT16", 32768, FM_FAT, FS_FAT16},
                                           Kind{"FAT32", 70000, FM_FAT32, FS_FAT32},
                                           Kind{"exFAT", 16384, FM_EXFAT, FS_EXFAT}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the standard tools make, this volume reads and extends, and the
// tools still accept the result.
TEST_F(ImageTest, VolumesOfTheStandardToolsReadAndGrow) {
    struct Tool {
        const char* make;
        BYTE type;
    };
    for(const Tool& tool : {Tool{"mkfs.fat -F 16 -n TOOLS", FS_FAT16}, Tool{"mkfs.fat -F 32 -s 1", FS_FAT32},
                            Tool{"mkfs.exfat -L tools", FS_EXFAT}}) {
        SCOPED_TRACE(tool.make);
        std::filesystem::remove(image);
        {
            // resize_file needs an existing file, so an empty one is made first and then extended
            // to 80 MiB.
            std::ofstream(image).close();
            std::filesystem::resize_file(image, 80ull << 20);
        }
        int status = 0;
        const std::string made = run(std::string(tool.make) + " " + image, status);
        ASSERT_EQ(status, 0) << made;
        // The mtools programs handle FAT only, so on exFAT the exchange of files is left out.
        if(tool.type != FS_EXFAT) {
            std::ofstream(dir + "/from tool.txt") << "written by mtools";
            const std::string copied =
                run("MTOOLS_SKIP_CHECK=1 mcopy -i " + image + " '" + dir + "/from tool.txt' ::", status);
            ASSERT_EQ(status, 0) << copied;
        }
        // The tools format the whole image without a partition table, and partition 0 stands for
        // the whole drive.
        VolToPart[0] = {0, 0};
        // 80 MiB again, in sectors: 80 * 2048 = 163840.
        ASSERT_TRUE(image_attach(image, 80u << 11));
        ASSERT_EQ(f_mount(&vol0, "0:", 1), FR_OK);
        EXPECT_EQ(vol0.fs_type, tool.type);
        if(tool.type != FS_EXFAT) {
            EXPECT_EQ(read_file("0:/FROM TOOL.TXT"), "written by mtools");
        }
        ASSERT_EQ(f_mkdir("0:/ours"), FR_OK);
        ASSERT_EQ(write_file("0:/ours/settings.json", pattern(9000, 'x')), FR_OK);
        EXPECT_EQ(fsck(tool.type), "");
        if(tool.type != FS_EXFAT) {
            // The other direction: a foreign reader follows the cluster chain written here and
            // must get the same 9000 bytes.
            const std::string copied =
                run("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + image + " ::/ours/settings.json " + dir + "/back", status);
            ASSERT_EQ(status, 0) << copied;
            std::ifstream back(dir + "/back", std::ios::binary);
            // Comparing inside EXPECT_TRUE keeps two strings of 9000 bytes out of the message when
            // they differ.
            EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(back), {}) == pattern(9000, 'x'));
        }
        f_mount(nullptr, "0:", 0);
        image_detach();
    }
}

} // namespace
