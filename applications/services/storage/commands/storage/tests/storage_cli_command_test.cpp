// The "storage" command as a shell user sees it: usage, listings, reads and
// writes fed byte by byte, block transfers, path operations, and the
// partition commands' questions.
#include "../storage_cli.h"

#include "cli/testing/shell_harness.h"
#include "storage/testing/storage_test_support.h"
#include "tar/tar_archive.h"

#include <regex>
#include <string>

using namespace storage_test;

namespace {

// What the shell prints when a command is done. until_prompt both waits for it and cuts its five
// characters off the output.
const std::string kPrompt = "\r\n>: ";

// Runs the real command in a shell over a storage service of its own. A plain command goes through
// run; one that asks for input goes through start, then typed keys, then until_prompt.
class StorageCliTest : public ::testing::Test {
  protected:
    // The command is registered before the shell exists, and the wait for the first prompt keeps
    // that prompt out of the first command's output.
    void SetUp() override {
        registry = cli_registry_alloc();
        cli_registry_add_command_ex(registry, "storage", CliCommandFlagDefault, storage_command, nullptr, 2048);
        shell = std::make_unique<ShellHarness>(registry);
        shell->wait_ready();
    }
    void TearDown() override {
        // The shell goes first because it was built on the registry, which must outlive it.
        shell.reset();
        cli_registry_free(registry);
    }
    Storage* storage() {
        return service.storage();
    }

    // Types the line; the output up to the next prompt, without the echo.
    std::string run(const std::string& line) {
        shell->type(line + "\r");
        return until_prompt(line);
    }
    // Call it without a line after start, which has already consumed the echo. With a line, the
    // output must begin with its echo, as in run.
    std::string until_prompt(const std::string& echoed_line = "") {
        std::string out = shell->wait_for_text(kPrompt);
        // The echo is the line and its CR LF. For "storage stat /" that is 14 + 2 = 16 characters,
        // and with the 5 of the prompt taken off the end, "Storage\r\n" is left.
        size_t echo = echoed_line.empty() ? 0 : echoed_line.size() + 2;
        return out.substr(echo, out.size() - echo - kPrompt.size());
    }
    // Types the line and waits for the text that asks for input.
    void start(const std::string& line, const std::string& asks) {
        shell->type(line + "\r");
        // Waiting for the request also consumes it, so a later until_prompt returns only what
        // follows the answer.
        shell->wait_for_text(asks);
    }

    StorageService service;
    FakeLoader loader;
    CliRegistry* registry = nullptr;
    std::unique_ptr<ShellHarness> shell;
};

// Written out in full rather than built from the command's table, so a changed word, order or tab
// shows up as a failure.
std::string usage_text() {
    return "Usage:\r\n"
           "storage <cmd> <path> <args>\r\n"
           "The path must start with /bkp or /ext\r\n"
           "Cmd list:\r\n"
           "\twrite_chunk\t - read data from cli and append it to file, <args> should contain how many bytes you "
           "want to write\r\n"
           "\tread_chunks\t - read data from file and print file size and content to cli, <args> should contain how "
           "many bytes you want to read in block\r\n"
           "\tlist\t\t - list files and dirs\r\n"
           "\tmd5\t\t - md5 hash of the file\r\n"
           "\tstat\t\t - info about file or dir\r\n"
           "\tinfo\t\t - get FS info\r\n"
           "\ttree\t\t - list files and dirs, recursive\r\n"
           "\tread\t\t - read text from file and print file size and content to cli\r\n"
           "\twrite\t\t - read text from cli and append it to file, stops by ctrl+c\r\n"
           "\tcopy\t\t - copy file to new file, <args> must contain new path\r\n"
           "\tremove\t\t - delete the file or directory\r\n"
           "\trename\t\t - move file to new file, <args> must contain new path\r\n"
           "\tmkdir\t\t - creates a new directory\r\n"
           "\ttimestamp\t - last modification timestamp\r\n"
           "\textract\t\t - extract tar archive to destination\r\n"
           "\tformat\t\t - format filesystem on specified partition\r\n"
           "\tmkfs\t\t - create filesystem, path must be \"/\"\r\n";
}

// Covers the ways a line can fall short: no subcommand or path, a name that is unknown or cut
// short, a quote left open, a count that is missing or not a number, and no second path.
TEST_F(StorageCliTest, MissingOrUnknownPartsPrintTheUsage) {
    for(const char* line : {"storage", "storage list", "storage frobnicate /ext", "storage lis /ext",
                            "storage list \"/ext", "storage write_chunk /ext/f", "storage write_chunk /ext/f 12ab",
                            "storage write_chunk /ext/f -1", "storage read_chunks /ext/f x", "storage copy /ext/f",
                            "storage rename /ext/f \"/ext/g", "storage extract /ext/a.tar"}) {
        EXPECT_EQ(ShellHarness::escaped(run(line)), ShellHarness::escaped(usage_text())) << line;
    }
    // The refused write_chunk lines named this file, so their counts must have been rejected
    // before it was opened.
    EXPECT_FALSE(service.card().exists("ext/f"));
}

TEST_F(StorageCliTest, ListingsAndStat) {
    EXPECT_EQ(run("storage list /"), "\t[D] bkp\r\n\t[D] ext\r\n");
    ASSERT_TRUE(storage_simply_mkpath(storage(), "/ext/dir/sub"));
    ASSERT_TRUE(write_file(storage(), "/ext/dir/a.txt", "hello"));
    // 1500 bytes, so that the sizes printed in the listings have more than one digit.
    ASSERT_TRUE(write_file(storage(), "/ext/dir/sub/b.bin", std::string(1500, 'x')));

    std::string list = run("storage list /ext/dir");
    // Searched for one by one, as the test does not rely on the order in which a directory returns
    // its entries.
    EXPECT_NE(list.find("\t[D] sub\r\n"), std::string::npos) << list;
    EXPECT_NE(list.find("\t[F] a.txt 5b\r\n"), std::string::npos) << list;
    // A trailing slash is accepted, and with a single entry the whole output can be compared.
    EXPECT_EQ(run("storage list /ext/dir/sub/"), "\t[F] b.bin 1500b\r\n");
    ASSERT_TRUE(storage_simply_mkdir(storage(), "/ext/empty"));
    EXPECT_EQ(run("storage list /ext/empty"), "\tEmpty\r\n");
    EXPECT_EQ(run("storage tree /ext/empty"), "\tEmpty\r\n");
    EXPECT_EQ(run("storage list /ext/none"), "Storage error: file/dir not exist\r\n");
    EXPECT_EQ(run("storage list /etc"), "Storage error: invalid name/path\r\n");

    std::string tree = run("storage tree /ext/dir");
    // The tree prints full paths where list prints bare names.
    EXPECT_NE(tree.find("\t[D] /ext/dir/sub\r\n"), std::string::npos) << tree;
    EXPECT_NE(tree.find("\t[F] /ext/dir/sub/b.bin 1500b\r\n"), std::string::npos) << tree;
    EXPECT_NE(tree.find("\t[F] /ext/dir/a.txt 5b\r\n"), std::string::npos) << tree;
    std::string whole = run("storage tree /");
    // rfind with position 0 matches only at the very start, so this checks that the backup
    // partition comes first.
    EXPECT_EQ(whole.rfind("\t[D] bkp\r\n", 0), 0u) << whole;
    EXPECT_NE(whole.find("\t[D] ext\r\n"), std::string::npos) << whole;
    EXPECT_NE(whole.find("\t[F] /ext/dir/sub/b.bin 1500b\r\n"), std::string::npos) << whole;
    // Only the error line is expected, without the "Empty" that a started walk would add.
    EXPECT_EQ(run("storage tree /ext/none"), "Storage error: file/dir not exist\r\n");

    EXPECT_EQ(run("storage stat /"), "Storage\r\n");
    EXPECT_EQ(run("storage stat /ext/dir"), "Directory\r\n");
    EXPECT_EQ(run("storage stat \"/ext/dir/a.txt\""), "File, size: 5b\r\n");
    EXPECT_EQ(run("storage stat /ext/dir/none"), "Storage error: file/dir not exist\r\n");
    // The backup partition is read-only in normal use.
    std::string bkp = run("storage stat /bkp");
    // The file systems' own areas take a little of each partition.
    EXPECT_TRUE(std::regex_search(bkp, std::regex("^Storage, read-only, 26[01][0-9]{3}KiB total"))) << bkp;
    std::string ext = run("storage stat /ext");
    // The pattern allows totals from 520000 to 524999 KiB. It has no room for ", read-only", so it
    // also shows that the card is writable.
    EXPECT_TRUE(std::regex_search(ext, std::regex("^Storage, 52[0-4][0-9]{3}KiB total"))) << ext;
    EXPECT_NE(ext.find("KiB total, "), std::string::npos);

    std::string info = run("storage info /ext");
    // The label and the numbers depend on the card, so just the fixed parts of the text are
    // checked.
    EXPECT_EQ(info.rfind("Label: ", 0), 0u) << info;
    EXPECT_NE(info.find("\r\nType: EXFAT\r\nTotal: "), std::string::npos) << info;
    EXPECT_NE(info.find("\r\nSN: "), std::string::npos) << info;
    EXPECT_EQ(run("storage info /etc"), "Storage error: invalid name/path\r\n");
}

TEST_F(StorageCliTest, ReadAndMd5) {
    // 300 bytes take three reads of the command's 128 byte block: 128, 128 and 44.
    std::string content;
    for(int i = 0; i < 300; i++)
        content += char('a' + i % 26);
    // A zero in the first block would cut the output short if it were printed as text.
    content[7] = '\0';
    ASSERT_TRUE(storage_simply_write_entire_file(storage(), "/ext/r.txt", content.data(), content.size()));
    EXPECT_EQ(run("storage read /ext/r.txt"), "Size: 300\r\n" + content + "\r\n");
    EXPECT_EQ(run("storage read /ext/none.txt"), "Storage error: file/dir not exist\r\n");

    ASSERT_TRUE(write_file(storage(), "/ext/abc.txt", "abc"));
    // The well-known MD5 test value for "abc".
    EXPECT_EQ(run("storage md5 /ext/abc.txt"), "900150983cd24fb0d6963f7d28e17f72\r\n");
    EXPECT_EQ(run("storage md5 /ext/none"), "Storage error: file/dir not exist\r\n");
}

// Each part reopens the same file, so the expected content grows and shows that earlier bytes are
// kept.
TEST_F(StorageCliTest, WriteTakesBytesUntilCtrlC) {
    const std::string intro = "Just write your text data. New line by Ctrl+Enter, exit by Ctrl+C.\r\n";
    start("storage write /ext/t.txt", intro);
    shell->type("ab\x03");
    // The echo of the two letters and the closing line end; the Ctrl+C leaves no trace in the
    // output.
    EXPECT_EQ(until_prompt(), "ab\r\n");
    EXPECT_EQ(read_file(storage(), "/ext/t.txt"), "ab");

    // It appends; Ctrl+C first ends at once with nothing written.
    start("storage write /ext/t.txt", intro);
    shell->type("\x03");
    EXPECT_EQ(until_prompt(), "\r\n");
    EXPECT_EQ(read_file(storage(), "/ext/t.txt"), "ab");

    // A full buffer is written as it fills; the rest on Ctrl+C.
    std::string long_text(1300, 'z');
    start("storage write /ext/t.txt", intro);
    shell->type(long_text + "\x03");
    // 1300 bytes fill the 512 byte buffer twice and leave 276 for Ctrl+C. The echo must come back
    // whole, not only the file.
    EXPECT_EQ(until_prompt(), long_text + "\r\n");
    EXPECT_EQ(read_file(storage(), "/ext/t.txt"), "ab" + long_text);

    // The storage layer's path rules hold: no writes to the backup partition.
    EXPECT_EQ(run("storage write /bkp/t.txt"), "Storage error: access denied\r\n");
    EXPECT_FALSE(service.card().exists("bkp/t.txt"));
}

TEST_F(StorageCliTest, WriteDropsBufferedBytesWhenTheInputEnds) {
    start("storage write /ext/t.txt", "Ctrl+C.\r\n");
    shell->type("unfinished");
    // The echo proves that the command has taken all ten bytes, so the close cannot overtake them.
    shell->wait_for_text("unfinished");
    pipe_close(shell->terminal());
    // With its terminal closed the shell ends too, so there is no prompt to wait for.
    EXPECT_TRUE(shell->wait_ended());
    // Empty rather than missing: opening created the file, but ten bytes never filled the buffer
    // and were dropped.
    EXPECT_EQ(read_file(storage(), "/ext/t.txt"), "");
}

TEST_F(StorageCliTest, ChunkTransfers) {
    // Multiplying by 7 runs through all 256 byte values, so zeros, line ends and Ctrl+C are among
    // the data and must pass through unchanged.
    std::string data(3000, '\0');
    for(size_t i = 0; i < data.size(); i++)
        data[i] = char(i * 7);
    start("storage write_chunk /ext/f 3000", "Ready\r\n");
    // Sent in uneven pieces; the command takes them as 1024, 1024 and 952.
    shell->type(data.substr(0, 100));
    shell->type(data.substr(100, 1500));
    shell->type(data.substr(1600));
    // Nothing is printed after "Ready": the data is not echoed and success is silent.
    EXPECT_EQ(until_prompt(), "");
    // Read from the card itself, not through the service that wrote it.
    EXPECT_EQ(service.card().read("ext/f"), data);

    // Block size 0 gives the size and the closing line end, and asks no question.
    EXPECT_EQ(run("storage read_chunks /ext/f 0"), "Size: 3000\r\n\r\n");

    start("storage read_chunks /ext/f 1024", "Size: 3000\r\n\r\nReady?\r\n");
    std::string got;
    for(int block = 0; block < 3; block++) {
        shell->type("k");
        // Two full blocks make 2048 of the 3000 bytes, which leaves 952 for the last.
        size_t expect = block < 2 ? 1024 : 952;
        std::string piece = shell->wait_for_text(block < 2 ? "\r\nReady?\r\n" : kPrompt);
        // The text waited for is part of the piece. Between blocks that is the 10 characters of
        // "\r\nReady?\r\n"; after the last it is a line end of 2 and the prompt of 5.
        size_t tail = block < 2 ? 10 : 2 + kPrompt.size();
        // Fatal, because the cut below would take wrong bytes from a piece of another size.
        ASSERT_EQ(piece.size(), expect + tail) << block;
        got += piece.substr(0, expect);
    }
    EXPECT_EQ(got, data);

    // A block larger than the file: one answer gets all of it.
    start("storage read_chunks /ext/f 4000000000", "Ready?\r\n");
    shell->type("k");
    // The size limits the transfer, not the requested block: all 3000 bytes follow one answer and
    // no second "Ready?" appears.
    EXPECT_EQ(until_prompt(), data + "\r\n");

    // Refused at the open, before "Ready", so the command ends without waiting for its three
    // bytes.
    EXPECT_EQ(run("storage write_chunk /bkp/f 3"), "Storage error: access denied\r\n");

    EXPECT_EQ(run("storage read_chunks /ext/none 10"), "Storage error: file/dir not exist\r\n");

    // Bytes past the size are not the command's: the shell gets them.
    start("storage write_chunk /ext/g 5", "Ready\r\n");
    shell->type("12345xy");
    EXPECT_EQ(until_prompt(), "");
    // The two extra bytes turn up as the shell's echo after its prompt.
    shell->wait_for_text("xy");
    EXPECT_EQ(service.card().read("ext/g"), "12345");
}

TEST_F(StorageCliTest, PathOperations) {
    // The operations that change paths print nothing when they work, so an empty output means
    // success.
    EXPECT_EQ(run("storage mkdir /ext/d"), "");
    EXPECT_EQ(run("storage mkdir /ext/d"), "Storage error: file/dir already exist\r\n");
    // mkdir makes one level only: /ext/x does not exist, so neither directory is created.
    EXPECT_EQ(run("storage mkdir /ext/x/y"), "Storage error: file/dir not exist\r\n");
    ASSERT_TRUE(write_file(storage(), "/ext/d/a.txt", "one"));

    // The quotes keep the space inside the path, where an unquoted word would end at it.
    EXPECT_EQ(run("storage copy /ext/d/a.txt \"/ext/d/b c.txt\""), "");
    EXPECT_EQ(read_file(storage(), "/ext/d/b c.txt"), "one");
    // Onto itself (in any letter case) it refuses rather than hang.
    EXPECT_EQ(run("storage copy /ext/d/a.txt /ext/d/a.txt"), "Storage error: file/dir already exist\r\n");
    EXPECT_EQ(run("storage copy /ext/d/a.txt /ext/D/A.TXT"), "Storage error: file/dir already exist\r\n");
    // An existing file other than the source is refused as well, not overwritten.
    EXPECT_EQ(run("storage copy /ext/d/a.txt \"/ext/d/b c.txt\""), "Storage error: file/dir already exist\r\n");
    EXPECT_EQ(run("storage rename /ext/d/a.txt /ext/moved.txt"), "");
    EXPECT_FALSE(storage_common_exists(storage(), "/ext/d/a.txt"));
    EXPECT_EQ(read_file(storage(), "/ext/moved.txt"), "one");
    // A missing source is reported as an invalid name here, unlike remove, which says that it does
    // not exist.
    EXPECT_EQ(run("storage rename /ext/none /ext/n2"), "Storage error: invalid name/path\r\n");

    // The directory still holds "b c.txt", and one that is not empty is refused rather than
    // deleted with its content.
    EXPECT_EQ(run("storage remove /ext/d"), "Storage error: access denied\r\n");
    EXPECT_EQ(run("storage remove \"/ext/d/b c.txt\""), "");
    EXPECT_EQ(run("storage remove /ext/moved.txt"), "");
    EXPECT_EQ(run("storage remove /ext/moved.txt"), "Storage error: file/dir not exist\r\n");

    std::string stamp = run("storage timestamp /ext");
    EXPECT_EQ(stamp.rfind("Timestamp ", 0), 0u) << stamp;
    // timestamp has its own message for failures, not a "Storage error" line.
    EXPECT_EQ(run("storage timestamp /nowhere"), "Invalid arguments\r\n");
}

TEST_F(StorageCliTest, ExtractUnpacksWithProgressLines) {
    // Builds the archive with the same library the command unpacks with: a directory, then a file
    // inside it. The header announces 5 bytes, and the data block supplies the 5 of "hello".
    TarArchive* archive = tar_archive_alloc(storage());
    ASSERT_TRUE(tar_archive_open(archive, "/ext/a.tar", TarOpenModeWrite));
    ASSERT_TRUE(tar_archive_dir_add_element(archive, "sub"));
    ASSERT_TRUE(tar_archive_file_add_header(archive, "sub/f.txt", 5));
    ASSERT_TRUE(tar_archive_file_add_data_block(archive, reinterpret_cast<const uint8_t*>("hello"), 5));
    ASSERT_TRUE(tar_archive_file_finalize(archive));
    ASSERT_TRUE(tar_archive_finalize(archive));
    tar_archive_free(archive);

    // Neither "out dir" nor "x" exists yet, so this also shows that the command creates the whole
    // destination path.
    std::string out = run("storage extract /ext/a.tar \"/ext/out dir/x\"");
    EXPECT_EQ(out.rfind("Unpacking to /ext/out dir/x\r\n", 0), 0u) << ShellHarness::escaped(out);
    EXPECT_NE(out.find("\tD sub"), std::string::npos) << ShellHarness::escaped(out);
    EXPECT_NE(out.find("\tF sub/f.txt\r\n"), std::string::npos) << ShellHarness::escaped(out);
    EXPECT_NE(out.find("Decompression success in "), std::string::npos) << ShellHarness::escaped(out);
    // The last 9 characters are compared because the tick count before them differs from run to
    // run.
    EXPECT_EQ(out.substr(out.size() - 9), " ticks \r\n");
    EXPECT_EQ(read_file(storage(), "/ext/out dir/x/sub/f.txt"), "hello");

    EXPECT_EQ(run("storage extract /ext/none.tar /ext/out"), "Failed to open archive\r\n");
    ASSERT_TRUE(write_file(storage(), "/ext/plain.txt", "x"));
    // The archive is good this time, but a plain file stands where a directory is needed, so the
    // path cannot be made.
    EXPECT_EQ(run("storage extract /ext/a.tar /ext/plain.txt/inside"), "Failed to create output path\r\n");
}

TEST_F(StorageCliTest, PartitionCommandsAskFirst) {
    ASSERT_TRUE(write_file(storage(), "/ext/keep.txt", "kept"));
    start("storage format /ext", "Formatting \"/ext\", All data will be lost! Are you sure (y/n)?\r\n");
    // The x and the ? are no answers and are passed over without output; the N then cancels.
    shell->type("x?N");
    EXPECT_EQ(until_prompt(), "Cancelled.\r\n");
    EXPECT_EQ(read_file(storage(), "/ext/keep.txt"), "kept");

    start("storage mkfs /ext", "Creating filesystem on \"/ext\". All data will be lost and device will be rebooted! "
                               "Are you sure (y/n)?\r\n");
    // The question comes before the path is checked, so mkfs asks even for /ext. The yes is then
    // refused, because it takes only "/", and the error returns before any reboot.
    shell->type("y");
    EXPECT_EQ(until_prompt(), "Creating filesystem, please wait...\r\nStorage error: invalid name/path\r\n");
    EXPECT_EQ(read_file(storage(), "/ext/keep.txt"), "kept");

    start("storage format /ext", "(y/n)?\r\n");
    // A capital Y is as good as a small one.
    shell->type("Y");
    EXPECT_EQ(until_prompt(), "Formatting, please wait...\r\nPatition was successfully formatted.\r\n");
    EXPECT_FALSE(storage_common_exists(storage(), "/ext/keep.txt"));
}

TEST_F(StorageCliTest, MkfsOfTheCardRebootsThroughThePowerService) {
    ASSERT_TRUE(write_file(storage(), "/ext/keep.txt", "kept"));
    // Both partitions are made anew: the backup one must be writable.
    storage_backup_set_readonly(storage(), false);
    power_test::PowerStandIn& power = power_test::power_stand_in();
    // Compared as a difference, so that reboots counted earlier do not matter.
    const int reboots = power.reboots();
    start("storage mkfs /", "(y/n)?\r\n");
    shell->type("y");
    EXPECT_EQ(until_prompt(),
              "Creating filesystem, please wait...\r\nFilesystem was successfully created.\r\nRebooting...\r\n");
    // A normal reboot, whose Shutdown event lets storage sync first.
    EXPECT_EQ(power.reboots(), reboots + 1);
    EXPECT_EQ(power.last_reboot_mode(), PowerRebootNormal);
    // The file was on the card partition, which shows that its file system really was made anew.
    EXPECT_FALSE(storage_common_exists(storage(), "/ext/keep.txt"));
}

} // namespace
