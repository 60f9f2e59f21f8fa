// The "tar" command on a card of the test's own: what it packs GNU tar lists
// and extracts to the same tree, what GNU tar packs (plain and gzip) it
// extracts to the same tree, and paths off the partitions touch nothing.
#include "cli/testing/command_output.h"
#include "storage/testing/storage_test_support.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

// Runs the command against a temporary card and compares its printed text and the resulting file
// trees. Trees are built on the host, copied onto the card, packed or unpacked by one side and
// checked against the other, with GNU tar called through the shell. Reading a tree into a sorted
// map lets a single comparison cover names, contents and empty directories.
extern "C" void tar_command(PipeSide* pipe, RovaString* args, void* context);

namespace fs = std::filesystem;

namespace {

const std::string Ok = "RET: 0\r\n";
const std::string Failed = "RET: 1\r\n";

std::string run(const std::string& args) {
    return cli_command_output(tar_command, args.c_str());
}

// Every file and directory below `root`: relative path -> content ("/" for
// a directory).
std::map<std::string, std::string> tree_of(const fs::path& root) {
    // The map sorts by path, so the order in which the file system lists entries does not affect a
    // comparison.
    std::map<std::string, std::string> tree;
    for(const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        if(entry.is_directory()) {
            // A marker for directories keeps empty ones in the comparison; the sample files never
            // hold just "/".
            tree[name] = "/";
        } else {
            // Binary mode keeps the bytes exact, which matters for data.bin.
            std::ifstream file(entry.path(), std::ios::binary);
            tree[name] = {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        }
    }
    return tree;
}

void write_host(const fs::path& path, const std::string& content) {
    // Creates the parents first, since opening a stream does not make directories.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A tree with nesting, an empty directory, a binary file larger than a
// record and a name with a space.
void make_sample_tree(const fs::path& root) {
    // 1500 bytes fill two 512-byte tar records and 476 bytes of a third, so padding is covered
    // too. The factor 31 is odd, so the low byte takes all 256 values, zero included.
    std::string binary;
    for(int i = 0; i < 1500; i++)
        binary += char(i * 31);
    write_host(root / "notes.txt", "hello\n");
    write_host(root / "sub" / "data.bin", binary);
    write_host(root / "sub" / "deeper" / "with space.txt", "x");
    fs::create_directories(root / "empty");
}

// Gives back the status from system, which is 0 when the command succeeded.
int shell(const std::string& command) {
    return system(command.c_str());
}

// googletest builds a new fixture for each test, so every test starts with its own storage
// service.
class TarCommandTest : public testing::Test {
  protected:
    storage_test::StorageService storage;
    // A host path beside the card, for GNU tar's side.
    fs::path host(const std::string& name) {
        return fs::path(storage.card().root()) / "host" / name;
    }
    // Card paths are written without a leading slash here, "ext/src", while the command itself is
    // given "/ext/src".
    void put(const std::string& name, const std::string& volume_path) {
        ASSERT_TRUE(storage.card().copy_in(host(name), volume_path));
    }
    fs::path get(const std::string& volume_path) {
        // The card path must be relative: joining an absolute one would replace the host part
        // instead of extending it.
        const fs::path out = host("from-card") / volume_path;
        // Clears an earlier copy, so files from a previous call cannot slip into the comparison.
        fs::remove_all(out);
        // An EXPECT and not an ASSERT, because googletest's fatal checks work only in functions
        // that return void.
        EXPECT_TRUE(storage.card().copy_out(volume_path, out)) << volume_path;
        return out;
    }
    std::map<std::string, std::string> card_tree(const std::string& volume_path) {
        return tree_of(get(volume_path));
    }
};

TEST_F(TarCommandTest, PackedArchiveMatchesGnuTar) {
    make_sample_tree(host("src"));
    put("src", "ext/src");
    const std::string out = run("c /ext/backup.tar /ext/src");
    // The elapsed time differs from run to run, so the text before it and the text after it are
    // checked separately.
    EXPECT_TRUE(out.starts_with("Compressing directory /ext/src to /ext/backup.tar\r\n"
                                "Compression \033[32msuccess\033[0m in "))
        << out;
    EXPECT_TRUE(out.ends_with(" ms \r\n" + Ok)) << out;

    const fs::path unpacked = host("unpacked");
    fs::create_directories(unpacked);
    // Fatal on failure, since comparing the trees means nothing if GNU tar could not extract the
    // archive.
    ASSERT_EQ(shell("tar -xf '" + get("ext/backup.tar").string() + "' -C '" + unpacked.string() + "'"), 0);
    EXPECT_EQ(tree_of(unpacked), tree_of(host("src")));

    // A quoted archive path with a space, onto the other partition.
    storage_backup_set_readonly(storage.storage(), false);
    // The quotes keep the space inside the archive path; without them the path would end at "my".
    EXPECT_TRUE(run("c \"/bkp/my backup.tar\" /ext/src").ends_with(Ok));
    // The listing is thrown away, as only the exit status is of interest.
    EXPECT_EQ(shell("tar -tf '" + get("bkp/my backup.tar").string() + "' > /dev/null"), 0);
}

TEST_F(TarCommandTest, GnuTarArchivesExtractToTheSameTree) {
    const fs::path source = host("made_by_gnu");
    make_sample_tree(source);
    const struct {
        const char* name;
        const char* flags;
    } archives[] = {{"plain.tar", "-cf"}, {"packed.tar.gz", "-czf"}};
    for(const auto& archive : archives) {
        // Packing "." gives entry names such as "./notes.txt", so this also covers names with a
        // leading "./".
        ASSERT_EQ(shell(std::string("tar ") + archive.flags + " '" + host(archive.name).string() + "' -C '" +
                        source.string() + "' ."),
                  0);
        put(archive.name, std::string("ext/") + archive.name);
        // The destination does not exist yet: it is made with its parents.
        const std::string destination = std::string("/ext/out/") + archive.name;
        const std::string out = run(std::string("x /ext/") + archive.name + " " + destination);
        EXPECT_TRUE(out.starts_with("Extracting archive /ext/" + std::string(archive.name) + " to " + destination +
                                    "\r\nDecompression \033[32msuccess\033[0m in "))
            << out;
        EXPECT_TRUE(out.ends_with(Ok)) << out;
        // substr(4) drops "/ext" from the destination, so "/ext/out/plain.tar" is read back as
        // "ext/out/plain.tar". Here that is a directory named after the archive.
        EXPECT_EQ(card_tree("ext" + destination.substr(4)), tree_of(source)) << archive.name;
    }
}

TEST_F(TarCommandTest, EmptyDirectoryAndFailures) {
    ASSERT_TRUE(storage.card().make_dirs("ext/nothing"));
    EXPECT_TRUE(run("c /ext/empty.tar /ext/nothing").ends_with(Ok));
    // Only the end records: GNU tar lists no entry and no error.
    EXPECT_EQ(shell("test -z \"$(tar -tf '" + get("ext/empty.tar").string() + "')\""), 0);

    // An exact match, which also shows that the command stops before it announces any packing.
    EXPECT_EQ(run("c /ext/a.tar /ext/missing"),
              "\033[31mError: Destination directory does not exist: /ext/missing\r\n\033[0m" + Failed);
    // The junk is longer than one 512-byte record. The file opens, and the failure shows up only
    // during extraction.
    ASSERT_TRUE(storage.card().write("ext/junk.tar", std::string(700, 'j')));
    const std::string out = run("x /ext/junk.tar /ext/junk");
    // The expected ending borrows the text after the last " in " from the output itself, so the
    // failure word is checked whatever time was measured.
    EXPECT_TRUE(out.ends_with("Decompression \033[31mfailed\033[0m in " + out.substr(out.rfind(" in ") + 4)) &&
                out.ends_with(" ms \r\n" + Failed))
        << out;
    // A missing archive fails on opening, so neither the extracting line nor a time is printed.
    EXPECT_EQ(run("x /ext/none.tar /ext/none"),
              "\033[31mError: Failed to open archive for reading\r\n\033[0m" + Failed);
}

TEST_F(TarCommandTest, UsageAndPathsOffThePartitions) {
    const std::string usage =
        "Usage:\r\ntar <cmd> <path> <args>\r\nThe path must start with /bkp or /ext\r\nCmd list:\r\n"
        "\tc\t - Compress directory to tar archive, <path> is the destination path, <args> is the source directory\r\n"
        "\tx\t - Extract files from tar archive, <path> is the tar file path, <args> is the destination directory\r\n";
    // In turn: no sub-command, no archive path, an unknown sub-command and a quote that is never
    // closed. The usage text must be the whole output.
    for(const char* args : {"", "c", "z /ext/a.tar /ext/b", "x \"/ext/unclosed"})
        EXPECT_EQ(run(args), usage) << args;

    ASSERT_TRUE(storage.card().make_dirs("ext/src"));
    // Among these are a name that merely begins like a partition, a path without its leading
    // slash, and a missing directory, whose message ends with nothing after the colon.
    const struct {
        const char* args;
        const char* error;
    } cases[] = {
        {"c /data/a.tar /ext/src", "Destination path must start with /ext or /bkp: /data/a.tar"},
        {"c /extra/a.tar /ext/src", "Destination path must start with /ext or /bkp: /extra/a.tar"},
        {"x ext/a.tar /ext/src", "Destination path must start with /ext or /bkp: ext/a.tar"},
        {"c /ext/a.tar /assets/x", "Source path must start with /ext or /bkp: /assets/x"},
        {"x /ext/a.tar", "Source path must start with /ext or /bkp: "},
    };
    for(const auto& c : cases) {
        // The first letter of the arguments is the sub-command, which the example line repeats: "x
        // /ext/a.tar" expects "tar x".
        const std::string name(1, c.args[0]);
        EXPECT_EQ(run(c.args), "\033[31mError: " + std::string(c.error) + "\r\n\033[0mExample: tar " + name +
                                   " /ext/backup.tar /ext/mydir\r\n" + Failed)
            << c.args;
    }
    // The partition still holds just the empty src directory, so none of the refused commands
    // created an archive or a directory there.
    EXPECT_EQ(card_tree("ext"), (std::map<std::string, std::string>{{"src", "/"}}));
}

} // namespace
