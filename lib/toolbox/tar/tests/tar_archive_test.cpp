// Tar archives on the card: written and read back, exchanged with GNU tar
// (plain, gzip and our heatshrink framing), format detection, the filter and
// the name converter, and archives that try to leave their destination.
#include "tar/tar_archive.h"

#include "rova/testing/log_capture.h"
#include "heatshrink/testing/lzss_test_encoder.h"
#include "storage/testing/storage_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using storage_test::StorageService;
using Tree = std::map<std::string, std::string>; // relative path -> content, "/" ending names a directory

// ---- host side

int run(const std::string& command) {
    // The redirect goes last, so a command that ends in ">/dev/null" has its error output
    // discarded too. Callers only compare the status with 0.
    return std::system((command + " 2>&1").c_str());
}

// Error output is folded into the result, so a complaint from a single command breaks an exact
// comparison; in a pipeline the redirect binds to the last command only. The exit status is not
// reported.
std::string run_output(const std::string& command) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if(!pipe) return "<popen failed>";
    char buffer[512];
    size_t n;
    while((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, n);
    pclose(pipe);
    return output;
}

// A root that does not exist gives the same empty tree as an empty directory, so a comparison with
// {} cannot tell the two apart. The root itself is not listed.
Tree host_tree(const fs::path& root) {
    Tree tree;
    if(!fs::exists(root)) return tree;
    for(const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        if(entry.is_directory()) {
            // The ending slash keeps a directory from passing for an empty file of the same name.
            tree[relative + "/"] = "";
        } else {
            std::ifstream file(entry.path(), std::ios::binary);
            tree[relative] = {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        }
    }
    return tree;
}

// Parents are made even when the tree does not name them, and making a directory twice does no
// harm, so the order of the entries does not matter. Names must not be empty, because back() is
// called on them.
void write_host_tree(const fs::path& root, const Tree& tree) {
    fs::create_directories(root);
    for(const auto& [name, content] : tree) {
        if(name.back() == '/') {
            fs::create_directories(root / name);
        } else {
            fs::create_directories((root / name).parent_path());
            std::ofstream(root / name, std::ios::binary) << content;
        }
    }
}

void write_host_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> read_host_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A tree with a large binary file, an empty file, an empty and a nested
// directory.
Tree sample_tree() {
    // The low byte of i * 7 repeats every 256 bytes, and the XOR with i >> 8 changes it from one
    // stretch of 256 to the next. No two stretches are alike, so a lost, repeated or swapped block
    // shows. 40000 bytes are 78 whole records and 64 bytes, so the last record needs padding.
    std::string binary;
    for(int i = 0; i < 40000; i++)
        binary.push_back(char((i * 7) ^ (i >> 8)));
    // Each directory is named because host_tree() reports each one and the trees are compared for
    // equality. The 1024 bytes of c.txt fill exactly two records, the case in which no padding
    // follows the data.
    return {
        {"a.txt", "alpha\n"},
        {"sub/", ""},
        {"sub/b.bin", binary},
        {"sub/empty.txt", ""},
        {"sub/none/", ""},
        {"sub/deep/", ""},
        {"sub/deep/c.txt", std::string(1024, 'c')},
    };
}

// ---- a hand-made archive, for entries no well-behaved tool writes

void put_octal(std::vector<uint8_t>& header, size_t offset, size_t width, uint64_t value) {
    // Writes width - 1 digits with leading zeros, and snprintf puts the terminating NUL in the
    // last byte: width 8 and 0644 give "0000644".
    snprintf(reinterpret_cast<char*>(header.data() + offset), width, "%0*llo", int(width - 1),
             static_cast<unsigned long long>(value));
}

// The name and the link go into the header without a length check, so each has to fit its 100-byte
// field.
struct RawEntry {
    std::string name;
    char type; // '0' file, '5' directory, '1' hard link, '2' symbolic link
    std::string content;
    std::string link;
};

// Each entry becomes a 512-byte header and its content, filled up to a whole record. Names, types
// and links are taken as given, which is how the tests get paths that climb out of the
// destination. One entry "f" holding "x" gives 512 + 1, padded to 1024, and 2048 bytes with the
// end records.
std::vector<uint8_t> raw_tar(const std::vector<RawEntry>& entries) {
    std::vector<uint8_t> out;
    for(const RawEntry& e : entries) {
        std::vector<uint8_t> header(512, 0);
        std::copy(e.name.begin(), e.name.end(), header.begin());
        put_octal(header, 100, 8, e.type == '5' ? 0755 : 0644);
        put_octal(header, 108, 8, 0);
        put_octal(header, 116, 8, 0);
        put_octal(header, 124, 12, e.content.size());
        put_octal(header, 136, 12, 1700000000);
        header[156] = uint8_t(e.type);
        std::copy(e.link.begin(), e.link.end(), header.begin() + 157);
        // The literal is in two pieces because "\000" in one piece would be read as a single octal
        // escape. The eight bytes are "ustar", a NUL and the two digits "00".
        std::memcpy(header.data() + 257,
                    "ustar\0"
                    "00",
                    8);
        // The checksum is defined over the header with its own field taken as eight spaces, so
        // this comes after all other fields are set; a later change to the header would make the
        // sum wrong.
        std::fill(header.begin() + 148, header.begin() + 156, ' ');
        unsigned sum = 0;
        for(uint8_t b : header)
            sum += b;
        // Six digits and a NUL take seven bytes, and the eighth keeps the space filled in above.
        // The largest possible sum, 512 * 255 = 130560, is 377000 in octal and still fits.
        snprintf(reinterpret_cast<char*>(header.data() + 148), 8, "%06o", sum);
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), e.content.begin(), e.content.end());
        // Rounds up to the next multiple of 512: a size of 513 becomes 1024, while 1024 stays as
        // it is.
        out.resize((out.size() + 511) / 512 * 512, 0);
    }
    // Two zero records end the archive. The test of cut archives removes exactly these 1024 bytes.
    out.resize(out.size() + 1024, 0);
    return out;
}

// Seven header bytes come before the encoded body, with the window at index 5 and the lookahead at
// index 6. The encoder has to be given the same two numbers that the header announces.
std::vector<uint8_t> heatshrink_framed(const std::vector<uint8_t>& data, uint8_t window, uint8_t lookahead) {
    std::vector<uint8_t> out = {'H', 'S', 'D', 'S', 1, window, lookahead};
    const std::vector<uint8_t> body = lzss_test_encode(data, window, lookahead);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// ---- firmware side

bool unpack(Storage* storage, const char* archive_path, TarOpenMode mode, const char* destination,
            TarArchiveNameConverter converter = nullptr, tar_unpack_file_cb filter = nullptr) {
    // A false result may come from the open or from the walk. Tests that need to know which step
    // refused call the two functions themselves. The archive is freed either way.
    TarArchive* archive = tar_archive_alloc(storage);
    bool result = tar_archive_open(archive, archive_path, mode);
    if(result) {
        tar_archive_set_file_callback(archive, filter, nullptr);
        result = tar_archive_unpack_to(archive, destination, converter);
    }
    tar_archive_free(archive);
    return result;
}

// The user partition seen from the host: a copy of it beside the card,
// refreshed from the card at every look, for GNU tar and the tests' host
// files; what the host writes there goes onto the card with push().
class TarArchiveTest : public ::testing::Test {
  protected:
    // The path shows the card as it was at this call, so a look at later changes needs a new call.
    // A failed copy is only an EXPECT, since ASSERT cannot be used in a function that returns a
    // value.
    fs::path ext() {
        const fs::path mirror = fs::path(service_.card().root()) / "ext-mirror";
        EXPECT_TRUE(service_.card().copy_out("ext", mirror));
        return mirror;
    }
    // The mirror path is built here rather than taken from ext(), whose refresh would copy the
    // card's older version over a host file that was just rewritten, as "wide.ths" and "bad.tar"
    // are. A failed ASSERT ends push() but not the test that called it.
    void push(const std::string& name) {
        const fs::path mirror = fs::path(service_.card().root()) / "ext-mirror";
        ASSERT_TRUE(service_.card().copy_in(mirror / name, "ext/" + name)) << name;
    }
    Storage* storage() {
        return service_.storage();
    }
    // GoogleTest builds a new fixture for each test, so no test shares its service with another.
    StorageService service_;
};

TEST_F(TarArchiveTest, WrittenArchivesReadBackAndWithGnuTar) {
    const Tree tree = sample_tree();
    write_host_tree(ext() / "src", tree);
    push("src");

    TarArchive* archive = tar_archive_alloc(storage());
    ASSERT_TRUE(tar_archive_open(archive, "/ext/out.tar", TarOpenModeWrite));
    ASSERT_TRUE(tar_archive_add_dir(archive, "/ext/src", "backup"));
    ASSERT_TRUE(tar_archive_finalize(archive));
    tar_archive_free(archive);

    // Sorting takes the order of the directory walk out of the comparison. The expected list has
    // no line for "backup/" itself: the prefix is put before the names but gets no entry of its
    // own.
    const std::string listing = run_output("tar -tf " + (ext() / "out.tar").string() + " | sort");
    EXPECT_EQ(listing, "backup/a.txt\nbackup/sub/\nbackup/sub/b.bin\nbackup/sub/deep/\nbackup/sub/deep/c.txt\n"
                       "backup/sub/empty.txt\nbackup/sub/none/\n");
    const fs::path host_out = fs::path(service_.card().root()) / "gnu-out";
    fs::create_directories(host_out);
    EXPECT_EQ(run("tar -xf " + (ext() / "out.tar").string() + " -C " + host_out.string()), 0);
    EXPECT_EQ(host_tree(host_out / "backup"), tree);

    LogCapture log;
    // The level is raised only around the unpacking and put back at once; the captured text can
    // still be searched afterwards.
    rova_log_set_level(RovaLogLevelDebug);
    EXPECT_TRUE(unpack(storage(), "/ext/out.tar", TarOpenModeReadAuto, "/ext/restore"));
    rova_log_set_level(RovaLogLevelDefault);
    EXPECT_NE(log.text().find("Tarball detected"), std::string::npos);
    EXPECT_EQ(host_tree(ext() / "restore" / "backup"), tree);

    // An empty directory with no prefix adds nothing.
    fs::create_directories(ext() / "nothing");
    push("nothing");
    archive = tar_archive_alloc(storage());
    ASSERT_TRUE(tar_archive_open(archive, "/ext/empty.tar", TarOpenModeWrite));
    EXPECT_TRUE(tar_archive_add_dir(archive, "/ext/nothing", ""));
    EXPECT_TRUE(tar_archive_finalize(archive));
    tar_archive_free(archive);
    // GNU tar's error output is part of this string, so "" means no entries and no complaint
    // either.
    EXPECT_EQ(run_output("tar -tf " + (ext() / "empty.tar").string()), "");
    // The first thing the reader meets is the null record, which ended_with_null_record() accepts,
    // so an archive without entries unpacks successfully.
    EXPECT_TRUE(unpack(storage(), "/ext/empty.tar", TarOpenModeRead, "/ext/restore"));
}

TEST_F(TarArchiveTest, GnuTarArchivesExtractInEveryFraming) {
    Tree tree = sample_tree();
    // Longer than the 100 bytes of a ustar name field: it needs the prefix.
    tree[std::string(60, 'p') + "/" + std::string(60, 'q') + ".txt"] = "long";
    // write_host_tree() would make this directory anyway, but host_tree() reports it, so the
    // expected tree has to name it.
    tree[std::string(60, 'p') + "/"] = "";
    const fs::path host_src = fs::path(service_.card().root()) / "gnu-src";
    write_host_tree(host_src, tree);
    // Archiving "." makes the names start with "./" and adds an entry for the root itself, which
    // has to unpack onto the destination without harm.
    ASSERT_EQ(run("tar --format=ustar -cf " + (ext() / "plain.tar").string() + " -C " + host_src.string() + " ."), 0);
    push("plain.tar");
    // The GNU format keeps a long name in an extra record ahead of the entry instead of splitting
    // it into the prefix field, so the two archives cover both ways of storing it.
    ASSERT_EQ(run("tar --format=gnu -czf " + (ext() / "packed.tgz").string() + " -C " + host_src.string() + " ."), 0);
    push("packed.tgz");
    write_host_file(ext() / "packed.ths", heatshrink_framed(read_host_file(ext() / "plain.tar"), 11, 4));
    push("packed.ths");

    // A null `detected` marks the cases whose mode names the format, where no detection message is
    // looked for.
    struct Case {
        const char* path;
        TarOpenMode mode;
        const char* detected;
    } cases[] = {
        {"/ext/plain.tar", TarOpenModeReadAuto, "Tarball detected"},
        {"/ext/packed.tgz", TarOpenModeReadAuto, "Gzip detected"},
        {"/ext/packed.ths", TarOpenModeReadAuto, "Heatshrink detected"},
        {"/ext/plain.tar", TarOpenModeRead, nullptr},
        {"/ext/packed.tgz", TarOpenModeReadGzip, nullptr},
        {"/ext/packed.ths", TarOpenModeReadHeatshrink, nullptr},
    };
    int n = 0;
    for(const Case& c : cases) {
        // A destination of its own for each case keeps files left by an earlier one from hiding a
        // failure.
        const std::string destination = "/ext/out" + std::to_string(n++);
        LogCapture log;
        rova_log_set_level(RovaLogLevelDebug);
        EXPECT_TRUE(unpack(storage(), c.path, c.mode, destination.c_str())) << c.path;
        rova_log_set_level(RovaLogLevelDefault);
        if(c.detected) {
            EXPECT_NE(log.text().find(c.detected), std::string::npos) << c.path;
        }
        // substr(5) drops "/ext/": "/ext/out0" becomes "out0" under the mirror.
        EXPECT_EQ(host_tree(ext() / destination.substr(5)), tree) << c.path;
    }
}

TEST_F(TarArchiveTest, OpenRefusesWhatItCannotRead) {
    // Ten bytes do not fill one 512-byte record, so the reader gets no record at all.
    // TarStream::next() opens libarchive only on the first step of the walk, which is why the open
    // below succeeds and the unpacking fails.
    write_host_file(ext() / "noise.bin", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    push("noise.bin");
    write_host_file(ext() / "plain.tar", raw_tar({{"f", '0', "x", ""}}));
    push("plain.tar");
    write_host_file(ext() / "wide.ths", heatshrink_framed(raw_tar({{"f", '0', "x", ""}}), 8, 4));
    push("wide.ths");
    std::vector<uint8_t> wide = read_host_file(ext() / "wide.ths");
    wide[5] = 20; // a window the format does not have
    write_host_file(ext() / "wide.ths", wide);
    push("wide.ths");

    LogCapture log;
    // One archive object goes through all the refused opens in turn. The unpack after them has to
    // fail because none of them left anything open.
    TarArchive* archive = tar_archive_alloc(storage());
    EXPECT_FALSE(tar_archive_open(archive, "/ext/missing.tar", TarOpenModeReadAuto));
    EXPECT_NE(log.text().find("Cannot open file: /ext/missing.tar"), std::string::npos);
    EXPECT_FALSE(tar_archive_open(archive, "/ext/plain.tar", TarOpenModeReadHeatshrink));
    EXPECT_FALSE(tar_archive_open(archive, "/ext/wide.ths", TarOpenModeReadAuto));
    EXPECT_FALSE(tar_archive_open(archive, "/ext/plain.tar", TarOpenMode('x')));
    EXPECT_FALSE(tar_archive_unpack_to(archive, "/ext/never", nullptr));
    // Noise is taken for tar, and then the walk fails.
    EXPECT_TRUE(tar_archive_open(archive, "/ext/noise.bin", TarOpenModeReadAuto));
    EXPECT_NE(log.text().find("File format cannot be recognized, assuming TAR"), std::string::npos);
    EXPECT_FALSE(tar_archive_unpack_to(archive, "/ext/never", nullptr));
    tar_archive_free(archive);

    // A plain tar read as gzip fails in the walk, with zlib's complaint.
    archive = tar_archive_alloc(storage());
    EXPECT_TRUE(tar_archive_open(archive, "/ext/plain.tar", TarOpenModeReadGzip));
    EXPECT_FALSE(tar_archive_unpack_to(archive, "/ext/never", nullptr));
    // -3 is zlib's Z_DATA_ERROR: the tar starts with its entry name "f" and not with the gzip
    // signature.
    EXPECT_NE(log.text().find("gz_read: inflate returned -3"), std::string::npos);
    tar_archive_free(archive);
    // Neither the refused unpack nor the failed walks may create even the destination directory.
    EXPECT_FALSE(fs::exists(ext() / "never"));

    // A failed open leaves the archive ready for another.
    archive = tar_archive_alloc(storage());
    EXPECT_FALSE(tar_archive_open(archive, "/ext/plain.tar", TarOpenModeReadHeatshrink));
    EXPECT_TRUE(tar_archive_open(archive, "/ext/plain.tar", TarOpenModeRead));
    EXPECT_TRUE(tar_archive_unpack_to(archive, "/ext/ok", nullptr));
    tar_archive_free(archive);
    EXPECT_EQ(service_.card().read("ext/ok/f"), "x");
}

// Returning false skips the entry. The match is on any part of the name, so it catches both
// "keep/skip.txt" and "skipdir/".
bool reject_skipped(const char* name, bool, void*) {
    return std::string(name).find("skip") == std::string::npos;
}

void rename_to_upper(RovaString* name) {
    rova_string_to_upper_in_place(name);
}

// Ignores the name it is given and puts in one that climbs out of the destination.
void rename_out(RovaString* name) {
    rova_string_set_str(name, "../converted");
}

TEST_F(TarArchiveTest, FilterConverterAndEntryTypes) {
    // The symbolic link comes before a file stored beneath its name. Had the link been made,
    // "inside.txt" would have been written through it into /ext/elsewhere, which is checked below.
    write_host_file(ext() / "mixed.tar", raw_tar({
                                             {"keep/", '5', "", ""},
                                             {"keep/a.txt", '0', "A", ""},
                                             {"keep/skip.txt", '0', "S", ""},
                                             {"skipdir/", '5', "", ""},
                                             {"keep/link", '2', "", "/ext/elsewhere"},
                                             {"keep/hard", '1', "", "keep/a.txt"},
                                             {"keep/link/inside.txt", '0', "I", ""},
                                         }));
    push("mixed.tar");
    LogCapture log;
    // Skipped entries and unsupported types do not fail the unpacking; they are only logged.
    EXPECT_TRUE(unpack(storage(), "/ext/mixed.tar", TarOpenModeRead, "/ext/d", rename_to_upper, reject_skipped));
    EXPECT_NE(log.text().find("filter: skipping entry \"keep/skip.txt\""), std::string::npos);
    EXPECT_NE(log.text().find("filter: skipping entry \"skipdir/\""), std::string::npos);
    EXPECT_NE(log.text().find("not extracting unsupported type \"keep/link\""), std::string::npos);
    EXPECT_NE(log.text().find("not extracting unsupported type \"keep/hard\""), std::string::npos);
    // The converter names files only (the card keeps the case of "keep"); no
    // link was made, so "link/" is a plain directory.
    EXPECT_EQ(host_tree(ext() / "d"),
              (Tree{{"keep/", ""}, {"keep/A.TXT", "A"}, {"keep/LINK/", ""}, {"keep/LINK/INSIDE.TXT", "I"}}));
    EXPECT_FALSE(fs::exists(ext() / "elsewhere"));

    // A converted name is held to the same rule as the archive's own.
    EXPECT_FALSE(unpack(storage(), "/ext/mixed.tar", TarOpenModeRead, "/ext/e", rename_out));
    EXPECT_FALSE(fs::exists(ext() / "converted"));
}

TEST_F(TarArchiveTest, HostileArchivesStayInsideTheirDestination) {
    // Names are judged after normalizing: "a/../../evil.txt" becomes "../evil.txt" and is refused,
    // while "x/../z.txt" becomes "z.txt" and is accepted. Leading slashes are dropped, so
    // "/abs/file.txt" lands inside the destination. A backslash is refused before any normalizing.
    // Entries extracted before a refused one stay, which is why failing cases can have a result.
    struct Case {
        const char* name;
        std::vector<RawEntry> entries;
        bool unpacks;
        Tree result; // of the destination
    } cases[] = {
        {"parent", {{"../evil.txt", '0', "E", ""}}, false, {}},
        {"deep parent", {{"a/", '5', "", ""}, {"a/../../evil.txt", '0', "E", ""}}, false, {{"a/", ""}}},
        {"parent directory", {{"../evil/", '5', "", ""}}, false, {}},
        {"backslashes", {{"..\\evil.txt", '0', "E", ""}}, false, {}},
        {"absolute", {{"/abs/file.txt", '0', "F", ""}}, true, {{"abs/", ""}, {"abs/file.txt", "F"}}},
        {"dot pieces",
         {{"./", '5', "", ""}, {"./x/./y.txt", '0', "Y", ""}, {"x/../z.txt", '0', "Z", ""}},
         true,
         {{"x/", ""}, {"x/y.txt", "Y"}, {"z.txt", "Z"}}},
        {"bad entry after good ones",
         {{"good.txt", '0', "G", ""}, {"../../evil.txt", '0', "E", ""}},
         false,
         {{"good.txt", "G"}}},
        {"file over the destination", {{".", '0', "E", ""}}, false, {}},
    };
    int n = 0;
    for(const Case& c : cases) {
        const std::string base = "case" + std::to_string(n++);
        // The destination lies one level inside a directory of its own, so "../evil.txt" would
        // land in that directory, where the second tree comparison sees it. "../../evil.txt" would
        // land in /ext, which is checked after the loop.
        fs::create_directories(ext() / base / "dest");
        write_host_file(ext() / (base + ".tar"), raw_tar(c.entries));
        push(base);
        push(base + ".tar");
        const std::string archive_path = "/ext/" + base + ".tar";
        const std::string destination = "/ext/" + base + "/dest";
        EXPECT_EQ(unpack(storage(), archive_path.c_str(), TarOpenModeReadAuto, destination.c_str()), c.unpacks)
            << c.name;
        EXPECT_EQ(host_tree(ext() / base / "dest"), c.result) << c.name;
        // Nothing beside the destination.
        Tree around{{"dest/", ""}};
        // Puts "dest/" before the expected names: "x/y.txt" is looked for as "dest/x/y.txt".
        for(const auto& [name, content] : c.result)
            around["dest/" + name] = content;
        EXPECT_EQ(host_tree(ext() / base), around) << c.name;
    }
    EXPECT_FALSE(fs::exists(ext() / "evil.txt"));
}

TEST_F(TarArchiveTest, CutAndCorruptArchivesFail) {
    // 512 bytes of header and 5000 of content are padded to 5632, and the end records make 6656.
    // The first 2048 bytes thus hold the header and 1536 bytes of content. Without the last 1024,
    // the final record holds 392 bytes of 'b' before its padding, so it is not null and the end is
    // refused.
    const std::vector<uint8_t> tar = raw_tar({{"big.bin", '0', std::string(5000, 'b'), ""}});
    const fs::path gnu_src = fs::path(service_.card().root()) / "gnu-src";
    write_host_tree(gnu_src, {{"big.bin", std::string(5000, 'b')}});
    ASSERT_EQ(run("tar -czf " + (ext() / "good.tgz").string() + " -C " + gnu_src.string() + " big.bin"), 0);
    push("good.tgz");
    std::vector<uint8_t> corrupt_gzip = read_host_file(ext() / "good.tgz");
    // Starts behind the fixed ten-byte gzip header, so the file still begins like gzip and the
    // damage is met later. XOR with a nonzero value changes each byte it touches.
    for(size_t i = 12; i < 30 && i < corrupt_gzip.size(); i++)
        corrupt_gzip[i] ^= 0xA5;
    std::vector<uint8_t> cut_gzip = read_host_file(ext() / "good.tgz");
    cut_gzip.resize(cut_gzip.size() / 2);
    std::vector<uint8_t> cut_heatshrink = heatshrink_framed(tar, 8, 4);
    cut_heatshrink.resize(cut_heatshrink.size() / 3);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"cut plain", std::vector<uint8_t>(tar.begin(), tar.begin() + 2048)},
        // Cut where the next header would start: only the missing
        // end-of-archive records tell.
        {"cut at an entry's end", std::vector<uint8_t>(tar.begin(), tar.end() - 1024)},
        {"cut gzip", cut_gzip},
        {"corrupt gzip", corrupt_gzip},
        {"cut heatshrink", cut_heatshrink},
    };
    for(const Case& c : cases) {
        write_host_file(ext() / "bad.tar", c.bytes);
        push("bad.tar");
        // Only the result counts here; what was extracted before the damage was met is not
        // compared.
        EXPECT_FALSE(unpack(storage(), "/ext/bad.tar", TarOpenModeReadAuto, "/ext/bad")) << c.name;
    }
}

TEST_F(TarArchiveTest, AnAbandonedArchiveDoesNotLookComplete) {
    TarArchive* archive = tar_archive_alloc(storage());
    ASSERT_TRUE(tar_archive_open(archive, "/ext/part.tar", TarOpenModeWrite));
    // The header promises 100000 bytes and only 30000 follow. Freeing without finalize must not
    // fill up the rest or add end records, which is what archive_write_fail() in TarStream's
    // destructor is for.
    ASSERT_TRUE(tar_archive_file_add_header(archive, "f.bin", 100000));
    const std::vector<uint8_t> block(30000, 'z');
    EXPECT_TRUE(tar_archive_file_add_data_block(archive, block.data(), int32_t(block.size())));
    tar_archive_free(archive);
    EXPECT_NE(run("tar -tf " + (ext() / "part.tar").string() + " >/dev/null"), 0);
    EXPECT_FALSE(unpack(storage(), "/ext/part.tar", TarOpenModeRead, "/ext/part"));
}

TEST_F(TarArchiveTest, AFileThatCannotBeCreatedIsTriedTenTimes) {
    write_host_file(ext() / "one.tar", raw_tar({{"busy", '0', "data", ""}}));
    push("one.tar");
    fs::create_directories(ext() / "dest" / "busy"); // a directory where the file should go
    push("dest");
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(unpack(storage(), "/ext/one.tar", TarOpenModeRead, "/ext/dest"));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Ten tries have nine waits between them, so at least 9 * 25 = 225 ms pass. There is no upper
    // limit, so a slow machine does not fail the test.
    EXPECT_GE(elapsed, std::chrono::milliseconds(9 * 25));
    const std::string text = log.text();
    // The number is the tries still left: 9 after the first failure, 1 after the ninth. The tenth
    // failure logs no such line, hence the check for 0. The spelling has to match the logged
    // message.
    for(int left = 9; left >= 1; left--)
        EXPECT_NE(text.find("Failed to open '/ext/dest/busy', reties: " + std::to_string(left)), std::string::npos)
            << left;
    EXPECT_EQ(text.find("reties: 0"), std::string::npos);
}

TEST_F(TarArchiveTest, AddingATreeThatHoldsTheArchiveFailsInsteadOfHanging) {
    write_host_tree(ext() / "self", {{"a.txt", "a"}});
    push("self");
    TarArchive* archive = tar_archive_alloc(storage());
    // Opening for writing puts self.tar into the very directory that is added next, so the walk
    // meets a file that grows as it is copied.
    ASSERT_TRUE(tar_archive_open(archive, "/ext/self/self.tar", TarOpenModeWrite));
    EXPECT_FALSE(tar_archive_add_dir(archive, "/ext/self", ""));
    tar_archive_free(archive);

    // A file whose size is not the one given is refused.
    archive = tar_archive_alloc(storage());
    ASSERT_TRUE(tar_archive_open(archive, "/ext/size.tar", TarOpenModeWrite));
    // The file holds one byte, not five. The size goes into the header ahead of the data, so a
    // wrong one cannot be mended afterwards.
    EXPECT_FALSE(tar_archive_add_file(archive, "/ext/self/a.txt", "a.txt", 5));
    EXPECT_FALSE(tar_archive_add_file(archive, "/ext/self/missing.txt", "m.txt", 0));
    tar_archive_free(archive);
}

} // namespace
