// Path text functions: cleaning, joining, the name parts and normalising.
#include "text/path.h"
#include "text/testing/test_string.h"

#include <gtest/gtest.h>

namespace {

// Cleaning may leave nothing, as for "/" or a text of blanks, while a blank inside a name stays.
// The concat rows then show that the outer slashes on both sides shrink to a single one.
TEST(PathText, CleanupJoinAppendAndConcat) {
    struct Cleanup {
        const char* in;
        const char* out;
    } cleanups[] = {{" /ext/dir/ \t", "/ext/dir"}, {"/ext//", "/ext"}, {"/", ""}, {"\r\n", ""}, {"a b", "a b"}};
    for(const Cleanup& c : cleanups) {
        TestString s(c.in);
        path_cleanup(s.get());
        EXPECT_EQ(s.str(), c.out) << c.in;
    }

    struct Concat {
        const char* path;
        const char* suffix;
        const char* out;
    } concats[] = {
        {"/ext/", "/file", "/ext/file"},  {"/ext", "file", "/ext/file"}, {"", "file", "/file"},
        {"/ext ", " /a/b/ ", "/ext/a/b"}, {"/ext//", "//x//", "/ext/x"}, {"/ext", "", "/ext/"},
    };
    for(const Concat& c : concats) {
        // The old content must vanish, since path_concat replaces the output and does not add to
        // it.
        TestString out("stale");
        path_concat(c.path, c.suffix, out.get());
        EXPECT_EQ(out.str(), c.out) << c.path << " + " << c.suffix;
    }

    // Joining does not clean, it only adds a slash that is missing. An empty first part gives "b"
    // here, whereas path_concat turns "" and "file" into "/file".
    struct Join {
        const char* a;
        const char* b;
        const char* out;
    } joins[] = {{"", "b", "b"}, {"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"/", "b", "/b"}};
    for(const Join& j : joins) {
        TestString a(j.a);
        join_with_path_separator(a.get(), j.b);
        EXPECT_EQ(a.str(), j.out);
    }

    // The suffix may be the path's own text.
    TestString self("/ext/");
    // The suffix pointer leads into the string being changed. The piece "ext" has to be copied out
    // before the path is cleaned to "/ext", which then gives "/ext/ext".
    path_append(self.get(), rova_string_get_cstr(self.get()));
    EXPECT_EQ(self.str(), "/ext/ext");
}

// The row "/ext/dir/" separates the functions: the filename ones see nothing after the last slash,
// while basename and dirname clean first and find "dir" and "/ext". The row "/ext/.hidden"
// separates the two ways to drop an extension, and "/a.b/c" has its only dot in a directory name.
TEST(PathText, NameParts) {
    struct Case {
        const char* path;
        const char* filename;
        const char* filename_trimmed;
        const char* no_ext;
        const char* basename;
        const char* dirname;
    } cases[] = {
        {"/ext/dir/file.tar.gz", "file.tar.gz", "file.tar", "file.tar", "file.tar.gz", "/ext/dir"},
        {"/file", "file", "file", "file", "file", ""},
        {"file.txt", "file.txt", "file", "file", "file.txt", "file.txt"},
        {"/ext/.hidden", ".hidden", ".hidden", "", ".hidden", "/ext"},
        {"/ext/dir/", "", "", "", "dir", "/ext"},
        {"/a.b/c", "c", "c", "c", "c", "/a.b"},
        {"", "", "", "", "", ""},
    };
    for(const Case& c : cases) {
        // One string takes all five results in turn, so text left over from an earlier call would
        // show.
        TestString out;
        path_extract_filename(c.path, out.get(), false);
        EXPECT_EQ(out.str(), c.filename) << c.path;
        path_extract_filename(c.path, out.get(), true);
        EXPECT_EQ(out.str(), c.filename_trimmed) << c.path;
        path_extract_filename_no_ext(c.path, out.get());
        EXPECT_EQ(out.str(), c.no_ext) << c.path;
        path_extract_basename(c.path, out.get());
        EXPECT_EQ(out.str(), c.basename) << c.path;
        path_extract_dirname(c.path, out.get());
        EXPECT_EQ(out.str(), c.dirname) << c.path;
    }
    EXPECT_EQ(count_path_separators("/ext/a/b"), 3u);
    EXPECT_EQ(count_path_separators("name"), 0u);
}

// In "../../a/.." two climbs are counted, then a is added and removed again, leaving "../..". For
// "/../.." the escape flag changes nothing, because an absolute path cannot rise above its root.
TEST(PathText, Normalize) {
    struct Case {
        const char* path;
        bool allow_escape;
        const char* out;
    } cases[] = {
        {"/a/./b/../c", false, "/a/c"},
        {"../x", true, "../x"},
        {"../x", false, "x"},
        {"/..", false, "/"},
        {"/../..", true, "/"},
        {"a//b/", false, "a/b"},
        {"../../a/..", true, "../.."},
        {"a/../../b", true, "../b"},
        {".", false, ""},
        {"/", false, "/"},
        {"/ext/apps_data/../user", false, "/ext/user"},
    };
    for(const Case& c : cases) {
        TestString out;
        path_normalize(c.path, out.get(), c.allow_escape);
        EXPECT_EQ(out.str(), c.out) << c.path << " escape=" << c.allow_escape;
    }
    // A relative result goes after what the output holds; an absolute one
    // replaces it.
    TestString base("/ext");
    // The pieces dir and x are joined onto "/ext"; the "." is dropped.
    path_normalize("dir/./x", base.get(), false);
    EXPECT_EQ(base.str(), "/ext/dir/x");
    path_normalize("/y", base.get(), false);
    EXPECT_EQ(base.str(), "/y");
}

} // namespace
