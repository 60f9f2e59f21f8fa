// Which partition a path names, the per-app aliases, the paths the service
// refuses, and when two paths name the same entry.
#include "storage/testing/storage_test_support.h"

#include <string>

using namespace storage_test;

namespace {

// Paths that must never reach the volume: each is refused as a name before
// anything is created, opened or removed.
constexpr const char* hostile_paths[] = {
    "/ext/..",
    "/ext/../bkp/x",
    "/ext/a/../../x",
    "/ext/.",
    "/ext/./x",
    "/ext/a\\..\\..\\x",
    "/ext/back\\slash",
    "/ext/line\nbreak",
    "/ext/tab\there",
    "/ext/del\x7f",
    "/ext/esc\x1b[0m",
    "/extra/file",
    "ext/file",
    "/EXT/file",
    "/",
    "",
    "/data/../../bkp/x",
    "/assets/../x",
};

} // namespace

TEST(StoragePaths, HostilePathsAreRefusedAsNames) {
    StorageService service;
    Storage* storage = service.storage();
    const std::string long_segment = "/ext/" + std::string(256, 'a');
    std::vector<std::string> paths(std::begin(hostile_paths), std::end(hostile_paths));
    paths.push_back(long_segment);
    paths.push_back(long_segment + "/x");

    for(const std::string& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(storage_common_stat(storage, path.c_str(), nullptr), FSE_INVALID_NAME);
        EXPECT_EQ(storage_common_mkdir(storage, path.c_str()), FSE_INVALID_NAME);
        EXPECT_EQ(storage_common_remove(storage, path.c_str()), FSE_INVALID_NAME);
        File* file = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_open(file, path.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_NAME);
        storage_file_free(file);
        File* dir = storage_file_alloc(storage);
        EXPECT_FALSE(storage_dir_open(dir, path.c_str()));
        EXPECT_EQ(storage_file_get_error(dir), FSE_INVALID_NAME);
        storage_file_free(dir);
        EXPECT_FALSE(storage_simply_write_entire_file(storage, path.c_str(), "x", 1));
    }
    // A segment of exactly 255 bytes is a valid name.
    const std::string longest = "/ext/" + std::string(255, 'b');
    EXPECT_TRUE(write_file(storage, longest.c_str(), "ok"));

    // Nothing appeared on /bkp.
    EXPECT_EQ(service.card().list("bkp"), std::vector<std::string>{});
}

TEST(StoragePaths, DataAliasNamesTheCallingAppsOwnDirectory) {
    StorageService service;
    Storage* storage = service.storage();
    EXPECT_FALSE(service.card().exists("ext/apps_data"));

    run_as_app("wifi", [&] { EXPECT_TRUE(write_file(storage, "/data/settings.json", "wifi's")); });
    run_as_app("ble", [&] { EXPECT_TRUE(write_file(storage, "/data/settings.json", "ble's")); });
    EXPECT_EQ(service.card().read("ext/apps_data/wifi/settings.json"), "wifi's");
    EXPECT_EQ(service.card().read("ext/apps_data/ble/settings.json"), "ble's");

    // A resolved path keeps naming that directory for every thread.
    RovaString* resolved = rova_string_alloc_set_str("/data/settings.json");
    run_as_app("wifi", [&] { storage_common_resolve_path_and_ensure_app_directory(storage, resolved); });
    EXPECT_STREQ(rova_string_get_cstr(resolved), "/ext/apps_data/wifi/settings.json");
    EXPECT_EQ(read_file(storage, rova_string_get_cstr(resolved)), "wifi's");
    rova_string_free(resolved);

    // The alias is text, not a path component.
    run_as_app("wifi", [&] { EXPECT_TRUE(write_file(storage, "/database", "joined")); });
    EXPECT_EQ(service.card().read("ext/apps_data/wifibase"), "joined");
    // Resolving alone creates the data directory.
    RovaString* fresh = rova_string_alloc_set_str("/data");
    run_as_app("clock", [&] { storage_common_resolve_path_and_ensure_app_directory(storage, fresh); });
    EXPECT_STREQ(rova_string_get_cstr(fresh), "/ext/apps_data/clock");
    EXPECT_TRUE(service.card().exists("ext/apps_data/clock"));
    rova_string_free(fresh);
}

TEST(StoragePaths, AssetsAliasIsNeverCreated) {
    StorageService service;
    Storage* storage = service.storage();
    run_as_app("vexa", [&] {
        File* file = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_open(file, "/assets/theme.json", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_get_error(file), FSE_NOT_EXIST);
        storage_file_free(file);
    });
    EXPECT_FALSE(service.card().exists("ext/apps_assets"));

    ASSERT_TRUE(storage_simply_mkpath(storage, "/ext/apps_assets/vexa"));
    ASSERT_TRUE(write_file(storage, "/ext/apps_assets/vexa/theme.json", "{}"));
    run_as_app("vexa", [&] { EXPECT_EQ(read_file(storage, "/assets/theme.json"), "{}"); });
}

// An app id that is not one directory name gets no directory of its own.
TEST(StoragePaths, AppIdsThatAreNoDirectoryNameGetNoAlias) {
    StorageService service;
    Storage* storage = service.storage();
    for(const char* appid : {"..", ".", "a/b", "../bkp", "x\\y", ""}) {
        SCOPED_TRACE(appid);
        run_as_app(appid, [&] {
            File* file = storage_file_alloc(storage);
            EXPECT_FALSE(storage_file_open(file, "/data/x.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
            EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_NAME);
            storage_file_free(file);
            EXPECT_EQ(storage_common_mkdir(storage, "/data"), FSE_INVALID_NAME);
            EXPECT_EQ(storage_common_stat(storage, "/assets/x", nullptr), FSE_INVALID_NAME);
            RovaString* path = rova_string_alloc_set_str("/data/x.txt");
            storage_common_resolve_path_and_ensure_app_directory(storage, path);
            EXPECT_STREQ(rova_string_get_cstr(path), "/data/x.txt");
            rova_string_free(path);
        });
    }
    EXPECT_FALSE(service.card().exists("ext/apps_data/a"));
    EXPECT_FALSE(service.card().exists("ext/x.txt"));
    EXPECT_EQ(service.card().list("bkp"), std::vector<std::string>{});
}

TEST(StoragePaths, EquivalentPathsFollowTheVolumesNameRules) {
    StorageService service;
    Storage* storage = service.storage();
    struct Case {
        const char* path1;
        const char* path2;
        bool equivalent;
    };
    constexpr Case cases[] = {
        {"/ext/Dir/", "/ext/dir", true},
        {"/ext/a", "/bkp/a", false},
        {"/ext//a/b", "/ext/A/B/", true},
        {"/ext/a.", "/ext/a", true},
        {"/ext/a", "/ext/ab", false},
        {"/ext/a/b", "/ext/a", false},
        {"/data/x", "/ext/apps_data/storage_test/x", true},
        {"/extra", "/extra", false},
        {"/ext/../x", "/ext/../x", false},
    };
    run_as_app("storage_test", [&] {
        for(const Case& c : cases) {
            SCOPED_TRACE(std::string(c.path1) + " vs " + c.path2);
            EXPECT_EQ(storage_common_equivalent_path(storage, c.path1, c.path2), c.equivalent);
        }
    });
}

// The service's "same entry" and the volume's lookup agree on every name:
// one folding serves both. A name that is no UTF-8 is refused by the volume
// and the same entry as no other name.
TEST(StoragePaths, TheServiceAndTheVolumeFoldNamesAlike) {
    StorageService service;
    Storage* storage = service.storage();
    struct Case {
        const char* created;
        const char* looked_up;
        bool same;
    };
    const Case cases[] = {
        {"readme.txt", "README.TXT", true},
        {"readme.txt", "readme.txu", false},
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", true}, // été, ÉTÉ
        {"\xC3\xB7", "\xC3\x97", false},                  // ÷ is no letter: not ×
        {"\xCE\xBC", "\xCE\x9C", true},                   // μ, Μ
        {"\xD1\x8F", "\xD0\xAF", true},                   // я, Я
        {"\xD1\x91", "\xD0\x81", true},                   // ё, Ё
        {"\xE2\x82\xAC"
         "a",
         "\xE2\x82\xAC"
         "A",
         true},                                  // €a, €A
        {"\xEF\xBD\x81", "\xEF\xBC\xA1", false}, // fullwidth a, A: not folded
        {"\xC3"
         "a",
         "\xC3"
         "A",
         false},                                   // a lead byte without its continuation
        {"\x80x", "\x80X", false},                 // a stray continuation byte
        {"x\xC3", "X\xC3", false},                 // cut at the end
        {"\xC1\x81", "A", false},                  // overlong A
        {"\xE0\x81\x81", "a", false},              // overlong A in three bytes
        {"\xED\xA0\x80x", "\xED\xA0\x80X", false}, // a surrogate
    };
    int row = 0;
    for(const Case& c : cases) {
        SCOPED_TRACE(std::string(c.created) + " vs " + c.looked_up);
        const std::string dir = "/ext/names" + std::to_string(row++);
        ASSERT_EQ(storage_common_mkdir(storage, dir.c_str()), FSE_OK);
        const std::string created = dir + "/" + c.created;
        const std::string looked_up = dir + "/" + c.looked_up;
        EXPECT_EQ(storage_common_equivalent_path(storage, created.c_str(), looked_up.c_str()), c.same);
        // The volume: what was created is found under the other name.
        write_file(storage, created.c_str(), "x");
        EXPECT_EQ(storage_common_stat(storage, looked_up.c_str(), nullptr) == FSE_OK, c.same);
    }
}
