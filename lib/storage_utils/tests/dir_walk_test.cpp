// The directory walk: depth-first order with one directory open at a time,
// resuming in the parent, the filter and the flat mode.
#include "storage_utils/dir_walk.h"

#include "storage/testing/storage_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using storage_test::StorageService;

// /ext/w: a, b, d/ (c, e/ (f)), g; the card lists names in the order they
// were made.
void make_tree(Storage* storage) {
    for(const char* path :
        {"/ext/w/", "/ext/w/a", "/ext/w/b", "/ext/w/d/", "/ext/w/d/c", "/ext/w/d/e/", "/ext/w/d/e/f", "/ext/w/g"}) {
        std::string name = path;
        if(name.ends_with('/')) {
            name.pop_back();
            ASSERT_EQ(storage_common_mkdir(storage, name.c_str()), FSE_OK) << name;
        } else {
            ASSERT_TRUE(storage_test::write_file(storage, path, name.substr(7))) << name;
        }
    }
}

// Every entry of the walk as "path" or "path/" for a directory, then the end.
std::vector<std::string> walk(DirWalk* walker, const char* start, DirWalkResult* end = nullptr) {
    std::vector<std::string> seen;
    if(!dir_walk_open(walker, start)) return {"<cannot open>"};
    RovaString* path = rova_string_alloc();
    FileInfo info;
    DirWalkResult result = DirWalkOK;
    // A walk that lost its place would go round for ever.
    while(seen.size() < 100 && (result = dir_walk_read(walker, path, &info)) == DirWalkOK)
        seen.push_back(std::string(rova_string_get_cstr(path)) + (file_info_is_dir(&info) ? "/" : ""));
    rova_string_free(path);
    if(end) *end = result;
    dir_walk_close(walker);
    return seen;
}

TEST(DirWalk, DepthFirstAndResumesInTheParent) {
    StorageService service;
    make_tree(service.storage());
    DirWalk* walker = dir_walk_alloc(service.storage());
    DirWalkResult end = DirWalkOK;
    const std::vector<std::string> expected = {
        "/ext/w/a", "/ext/w/b", "/ext/w/d/", "/ext/w/d/c", "/ext/w/d/e/", "/ext/w/d/e/f", "/ext/w/g",
    };
    EXPECT_EQ(walk(walker, "/ext/w", &end), expected);
    EXPECT_EQ(end, DirWalkLast);
    // A closed walker starts afresh.
    EXPECT_EQ(walk(walker, "/ext/w"), expected);
    dir_walk_free(walker);
}

TEST(DirWalk, HoldsOnlyTheDirectoryItIsIn) {
    StorageService service;
    Storage* storage = service.storage();
    make_tree(storage);
    DirWalk* walker = dir_walk_alloc(storage);
    ASSERT_TRUE(dir_walk_open(walker, "/ext/w"));
    RovaString* path = rova_string_alloc();
    FileInfo info;
    // Into d: "/ext/w" is closed (non-empty, so not removable), d is held.
    for(const char* want : {"/ext/w/a", "/ext/w/b", "/ext/w/d", "/ext/w/d/c"}) {
        ASSERT_EQ(dir_walk_read(walker, path, &info), DirWalkOK);
        EXPECT_STREQ(rova_string_get_cstr(path), want);
    }
    EXPECT_EQ(storage_common_remove(storage, "/ext/w"), FSE_DENIED);
    EXPECT_EQ(storage_common_remove(storage, "/ext/w/d"), FSE_ALREADY_OPEN);
    EXPECT_EQ(info.size, 3u); // "d/c"
    rova_string_free(path);
    dir_walk_free(walker);
}

TEST(DirWalk, FlatModeAndFilter) {
    StorageService service;
    make_tree(service.storage());
    DirWalk* walker = dir_walk_alloc(service.storage());

    dir_walk_set_recursive(walker, false);
    EXPECT_EQ(walk(walker, "/ext/w"), (std::vector<std::string>{"/ext/w/a", "/ext/w/b", "/ext/w/d/", "/ext/w/g"}));

    // Rejected directories are still walked through.
    dir_walk_set_recursive(walker, true);
    std::vector<std::string> offered;
    struct Context {
        std::vector<std::string>* offered;
    } context{&offered};
    dir_walk_set_filter_cb(
        walker,
        [](const char* name, FileInfo* info, void* ctx) {
            static_cast<Context*>(ctx)->offered->push_back(name);
            return !file_info_is_dir(info);
        },
        &context);
    EXPECT_EQ(walk(walker, "/ext/w"),
              (std::vector<std::string>{"/ext/w/a", "/ext/w/b", "/ext/w/d/c", "/ext/w/d/e/f", "/ext/w/g"}));
    EXPECT_EQ(offered, (std::vector<std::string>{"a", "b", "d", "c", "e", "f", "g"}));
    dir_walk_free(walker);
}

TEST(DirWalk, MissingOrEmptyStart) {
    StorageService service;
    DirWalk* walker = dir_walk_alloc(service.storage());
    EXPECT_FALSE(dir_walk_open(walker, "/ext/nowhere"));
    EXPECT_EQ(dir_walk_get_error(walker), FSE_NOT_EXIST);
    dir_walk_close(walker);

    ASSERT_EQ(storage_common_mkdir(service.storage(), "/ext/empty"), FSE_OK);
    DirWalkResult end = DirWalkOK;
    EXPECT_TRUE(walk(walker, "/ext/empty", &end).empty());
    EXPECT_EQ(end, DirWalkLast);
    dir_walk_free(walker);
}

} // namespace
