// FAT's name rules, case handling and the confinement of every path.
#include "fatfs_test_support.h"

#include <unistd.h>

#include <vector>

namespace {

using FatfsNames = FatfsCard;

TEST_F(FatfsNames, LookupIgnoresCaseAndKeepsTheCreatedCase) {
    ASSERT_EQ(f_mkdir("1:/Logs"), FR_OK);
    ASSERT_EQ(write_file("1:/logs/Today.TXT", "x"), FR_OK);
    EXPECT_EQ(f_mkdir("1:/LOGS"), FR_EXIST);
    EXPECT_EQ(read_file("1:/LOGS/today.txt"), "x");
    FILINFO info;
    ASSERT_EQ(f_stat("1:/lOgS/TODAY.txt", &info), FR_OK);
    EXPECT_STREQ(info.fname, "Today.TXT");
    EXPECT_TRUE(std::filesystem::exists(root + "/ext/Logs/Today.TXT"));
    // Creating under another case rewrites the one file, not a second one.
    ASSERT_EQ(write_file("1:/LOGS/TODAY.TXT", "yy"), FR_OK);
    EXPECT_EQ(read_file("1:/Logs/Today.TXT"), "yy");
    EXPECT_FALSE(std::filesystem::exists(root + "/ext/Logs/TODAY.TXT"));
}

// The host can hold names FAT takes for one; a lookup finds the first of
// them in the directory's order, whichever order the host lists them in.
TEST_F(FatfsNames, OfNamesThatFoldAlikeTheFirstInOrderIsFound) {
    for(const char* name : {"note", "NOTE", "Note"})
        std::ofstream(root + "/ext/" + name) << name;
    ASSERT_EQ(f_mkdir("1:/Logs"), FR_OK);
    FILINFO info;
    ASSERT_EQ(f_stat("1:/note", &info), FR_OK);
    EXPECT_STREQ(info.fname, "NOTE");
    EXPECT_EQ(read_file("1:/nOtE"), "NOTE");
    ASSERT_EQ(f_stat("1:/LOGS", &info), FR_OK);
    EXPECT_STREQ(info.fname, "Logs");
    EXPECT_EQ(f_stat("1:/no", &info), FR_NO_FILE);
}

TEST_F(FatfsNames, TrailingDotsAndSpacesAreDropped) {
    ASSERT_EQ(write_file("1:/name. . ", "a"), FR_OK);
    EXPECT_EQ(read_file("1:/name"), "a");
    EXPECT_TRUE(std::filesystem::exists(root + "/ext/name"));
    // Doubled and backward separators separate as in FAT.
    ASSERT_EQ(f_mkdir("1://d"), FR_OK);
    EXPECT_EQ(write_file("1:\\d\\f", "b"), FR_OK);
    EXPECT_EQ(read_file("1:/d//f"), "b");
}

TEST_F(FatfsNames, LongNamesStopAt255Units) {
    const std::string longest(255, 'n');
    EXPECT_EQ(write_file(("1:/" + longest).c_str(), "a"), FR_OK);
    EXPECT_EQ(write_file(("1:/" + longest + "n").c_str(), "a"), FR_INVALID_NAME);
    // The host holds 255 bytes a name: 127 two-byte characters fit, 128 not.
    std::string wide;
    for(int i = 0; i < 127; i++)
        wide += "\xc3\xa9";
    EXPECT_EQ(write_file(("1:/" + wide).c_str(), "a"), FR_OK);
    EXPECT_EQ(write_file(("1:/" + wide + "\xc3\xa9").c_str(), "a"), FR_INVALID_NAME);
}

// Every entry must be refused and must leave nothing outside the volume.
TEST_F(FatfsNames, HostilePathsStayInsideTheVolume) {
    ASSERT_EQ(write_file("0:/secret", "bkp"), FR_OK);
    std::ofstream(root + "/outside") << "host";
    std::filesystem::create_symlink(root + "/outside", root + "/ext/link");
    std::filesystem::create_directory_symlink(root + "/bkp", root + "/ext/linkdir");

    struct Case {
        const char* path;
        FRESULT expected;          // of open, mkdir and unlink
        FRESULT create = expected; // of open and mkdir when they differ
    };
    const std::vector<Case> cases = {
        {"1:/../outside", FR_INVALID_NAME},
        {"1:/..", FR_INVALID_NAME},
        {"1:/./x", FR_INVALID_NAME},
        {"1:/a/../../outside", FR_INVALID_NAME},
        {"1:\\..\\outside", FR_INVALID_NAME},
        {"1:/...", FR_INVALID_NAME},
        {"1:/con\ttrol", FR_INVALID_NAME},
        {"1:/new\nline", FR_INVALID_NAME},
        {"1:/del\x7f", FR_INVALID_NAME},
        {"1:/bad\xff", FR_INVALID_NAME},
        {"1:/over\xc0\xaflong", FR_INVALID_NAME}, // "/" in an over-long form
        {"1:/star*", FR_INVALID_NAME},
        {"1:/what?", FR_INVALID_NAME},
        {"1:/a:b", FR_INVALID_NAME},
        {"1:/pipe|", FR_INVALID_NAME},
        {"1:/\"q\"", FR_INVALID_NAME},
        {"1:/<>", FR_INVALID_NAME},
        {"2:/x", FR_INVALID_DRIVE},
        {"x:/a", FR_INVALID_DRIVE},
        {"/abs:/x", FR_INVALID_NAME},
        {"1:/link", FR_NO_FILE, FR_DENIED},
        {"1:/linkdir/secret", FR_NO_PATH},
        {"1:/linkdir", FR_NO_FILE, FR_DENIED},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.path);
        FIL file;
        EXPECT_EQ(f_open(&file, c.path, FA_READ | FA_WRITE | FA_OPEN_ALWAYS), c.create);
        EXPECT_EQ(f_mkdir(c.path), c.create);
        EXPECT_EQ(f_unlink(c.path), c.expected);
    }
    // A link is no entry of the volume: not listed, not followed, not removed.
    DIR dir;
    FILINFO info;
    ASSERT_EQ(f_opendir(&dir, "1:/"), FR_OK);
    ASSERT_EQ(f_readdir(&dir, &info), FR_OK);
    EXPECT_STREQ(info.fname, "");
    f_closedir(&dir);
    EXPECT_TRUE(std::filesystem::is_symlink(root + "/ext/link"));
    EXPECT_TRUE(std::filesystem::is_symlink(root + "/ext/linkdir"));
    EXPECT_EQ(read_file("0:/secret"), "bkp");
    std::ifstream outside(root + "/outside");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(outside), {}), "host");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root), {}), 4); // bkp ext card outside
}

TEST_F(FatfsNames, DirectoryOrderIsStableAndSkipsRemovedEntries) {
    for(const char* name : {"1:/b", "1:/C", "1:/a"})
        ASSERT_EQ(write_file(name, ""), FR_OK);
    ASSERT_EQ(f_mkdir("1:/d"), FR_OK);
    const auto list = [] {
        std::vector<std::string> names;
        DIR dir;
        FILINFO info;
        if(f_opendir(&dir, "1:/") != FR_OK) return names;
        while(f_readdir(&dir, &info) == FR_OK && info.fname[0])
            names.push_back(info.fname);
        f_closedir(&dir);
        return names;
    };
    EXPECT_EQ(list(), (std::vector<std::string>{"a", "b", "C", "d"}));
    EXPECT_EQ(list(), list());
    DIR dir;
    FILINFO info;
    ASSERT_EQ(f_opendir(&dir, "1:/"), FR_OK);
    ASSERT_EQ(f_readdir(&dir, &info), FR_OK);
    EXPECT_STREQ(info.fname, "a");
    ASSERT_EQ(f_unlink("1:/b"), FR_OK);
    ASSERT_EQ(f_readdir(&dir, &info), FR_OK);
    EXPECT_STREQ(info.fname, "C");
    ASSERT_EQ(f_readdir(&dir, &info), FR_OK);
    EXPECT_STREQ(info.fname, "d");
    EXPECT_TRUE(info.fattrib & AM_DIR);
    ASSERT_EQ(f_readdir(&dir, nullptr), FR_OK); // rewind
    ASSERT_EQ(f_readdir(&dir, &info), FR_OK);
    EXPECT_STREQ(info.fname, "a");
    EXPECT_EQ(f_closedir(&dir), FR_OK);
}

} // namespace
