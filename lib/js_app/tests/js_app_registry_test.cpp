// Packages on a card: which directories are listed, what a package loads
// as, and ids that do not name a package folder.
#include "js_app/js_app.h"

#include "storage/testing/storage_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using storage_test::StorageService;
using storage_test::write_file;

// Runs the package registry against folders that each test writes to a storage service of its own.
// A helper lays out a package with its manifest and entry script, and the tests then damage or
// extend some of them before asking the registry, either by listing everything or by id. The
// registry calls are given no storage handle, so each test creates the service first and keeps it
// in scope until they are done. Listing results are copied and sorted, which lets tests compare
// them by position.
std::string manifest(const std::string& id, const std::string& extra = "") {
    return R"({"format_version":1,"id":")" + id + R"(","name":"App )" + id + R"(","version":"1")" + extra + "}";
}

// A failed ASSERT returns from this helper alone; the calling test carries on with the failure
// recorded.
void mkpath(Storage* storage, const std::string& path) {
    ASSERT_TRUE(storage_simply_mkpath(storage, path.c_str())) << path;
}

// A package folder with the given manifest text and, unless told otherwise,
// an entry script.
void package(Storage* storage, const std::string& dir, const std::string& manifest_text, bool script = true) {
    // The folder name may itself contain slashes, which is how one test places a package inside
    // another.
    const std::string root = std::string(JS_APP_USER_ASSETS_PATH "/") + dir;
    mkpath(storage, root + "/appmeta");
    ASSERT_TRUE(write_file(storage, (root + "/appmeta/manifest.json").c_str(), manifest_text));
    // Without a script not even the scripts folder is made, so a test can put something else in
    // its place.
    if(script) {
        mkpath(storage, root + "/scripts");
        ASSERT_TRUE(write_file(storage, (root + "/scripts/main.js").c_str(), "console.log(1);\n"));
    }
}

// Holds its own copies of the strings, so nothing refers to the registry's info once the callback
// has returned.
struct Listed {
    std::string id, front, back, entry;
};

std::vector<Listed> list_sorted() {
    std::vector<Listed> listed;
    // The callback is a plain function pointer, so the lambda cannot capture, and the result
    // vector travels through the context argument.
    js_app_registry_list_apps(
        [](const JsAppInfo* info, void* context) {
            static_cast<std::vector<Listed>*>(context)->push_back(
                {info->manifest.id, info->path.icon.front, info->path.icon.back, info->path.entry});
        },
        &listed);
    // Sorting by id makes the result independent of the order in which the directory is read.
    std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.id < b.id; });
    return listed;
}

std::vector<std::string> ids(const std::vector<Listed>& listed) {
    std::vector<std::string> result;
    for(const Listed& entry : listed)
        result.push_back(entry.id);
    return result;
}

// Each refused package breaks one rule: the folder name differs from the id, the script is absent,
// the script path is a directory, the JSON lacks its closing brace, or the heap is 257 KiB, one
// above the limit. Loading by id has to refuse the same packages as listing does.
TEST(JsAppRegistry, ListsOnlyValidPackages) {
    StorageService service;
    Storage* storage = service.storage();
    package(storage, "good", manifest("good"));
    package(storage, "other", manifest("other", R"(,"heap_size_kib":256)"));
    package(storage, "renamed", manifest("someone"));
    package(storage, "noscript", manifest("noscript"), false);
    package(storage, "scriptdir", manifest("scriptdir"), false);
    // A directory sits where the script file belongs, so the mere existence of the path must not
    // be enough.
    mkpath(storage, JS_APP_USER_ASSETS_PATH "/scriptdir/scripts/main.js");
    package(storage, "badjson", "{\"format_version\":1,\"id\":\"badjson\"");
    package(storage, "bigheap", manifest("bigheap", R"(,"heap_size_kib":257)"));
    // A package inside a package is not searched for; a loose file is not a
    // package.
    package(storage, "good/appmeta/nested", manifest("nested"));
    ASSERT_TRUE(write_file(storage, JS_APP_USER_ASSETS_PATH "/loose.json", manifest("loose")));

    const auto listed = list_sorted();
    EXPECT_EQ(ids(listed), (std::vector<std::string>{"good", "other"}));
    // Neither name reaches the package whose folder and id differ.
    for(const char* id : {"renamed", "someone", "noscript", "scriptdir", "badjson", "bigheap"}) {
        JsApp* app = js_app_registry_get_app(id);
        EXPECT_EQ(app, nullptr) << id;
        // Frees an app that was returned against expectation, so that a failing check does not
        // leak as well.
        if(app) js_app_free(app);
    }
}

TEST(JsAppRegistry, IconsFallBackToThePlaceholders) {
    StorageService service;
    Storage* storage = service.storage();
    package(storage, "plain", manifest("plain"));
    package(storage, "icons", manifest("icons"));
    // The content is just the text "png", so these expectations hold only while the listing goes
    // by the presence of the files and does not decode them.
    ASSERT_TRUE(write_file(storage, JS_APP_USER_ASSETS_PATH "/icons/appmeta/icon_front_8x8.png", "png"));
    ASSERT_TRUE(write_file(storage, JS_APP_USER_ASSETS_PATH "/icons/appmeta/icon_back_11x11.png", "png"));

    const auto listed = list_sorted();
    // Sorted by id, "icons" comes at index 0 and "plain" at 1. The ASSERT stops the test before a
    // shorter list would be indexed out of range.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].front, JS_APP_USER_ASSETS_PATH "/icons/appmeta/icon_front_8x8.png");
    EXPECT_EQ(listed[0].back, JS_APP_USER_ASSETS_PATH "/icons/appmeta/icon_back_11x11.png");
    EXPECT_EQ(listed[1].front, "/ext/apps_assets/shared/images/unknown_app_front_8x8.image");
    EXPECT_EQ(listed[1].back, "/ext/apps_assets/shared/images/unknown_app_back_11x11.image");
    EXPECT_EQ(listed[1].entry, JS_APP_USER_ASSETS_PATH "/plain/scripts/main.js");

    JsApp* app = js_app_registry_get_app("plain");
    ASSERT_NE(app, nullptr);
    // The info is read and compared while the app is still allocated, and the app is freed last.
    JsAppInfo info;
    ASSERT_TRUE(js_app_get_info(app, &info));
    EXPECT_STREQ(info.manifest.name, "App plain");
    EXPECT_EQ(info.manifest.heap_size, 32768u);
    js_app_free(app);
}

TEST(JsAppRegistry, ManifestSizeLimit) {
    StorageService service;
    Storage* storage = service.storage();
    // Padded with spaces inside the object to exactly 512 and 513 bytes.
    std::string at_limit = manifest("atlimit");
    // Inserting at size() - 1 puts the spaces before the closing brace, so they count as part of
    // the object. The unpadded text is 70 characters long, so 442 spaces bring it to 512.
    at_limit.insert(at_limit.size() - 1, std::string(JS_APP_MANIFEST_MAX_SIZE - at_limit.size(), ' '));
    ASSERT_EQ(at_limit.size(), 512u);
    std::string over = manifest("overlimit");
    over.insert(over.size() - 1, std::string(JS_APP_MANIFEST_MAX_SIZE + 1 - over.size(), ' '));
    package(storage, "atlimit", at_limit);
    package(storage, "overlimit", over);
    package(storage, "empty", manifest("empty"));
    // Opening with FSOM_CREATE_ALWAYS cuts the valid manifest down to zero bytes, leaving a
    // package whose only defect is an empty manifest.
    File* file = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(file, JS_APP_USER_ASSETS_PATH "/empty/appmeta/manifest.json", FSAM_WRITE,
                                  FSOM_CREATE_ALWAYS));
    storage_file_close(file);
    storage_file_free(file);
    package(storage, "manifestdir", manifest("manifestdir"));
    // The file has to go before a directory of the same name can take its place.
    ASSERT_TRUE(storage_simply_remove(storage, JS_APP_USER_ASSETS_PATH "/manifestdir/appmeta/manifest.json"));
    mkpath(storage, JS_APP_USER_ASSETS_PATH "/manifestdir/appmeta/manifest.json");

    // The limit is inclusive: 512 bytes are accepted and 513 are not.
    EXPECT_EQ(ids(list_sorted()), (std::vector<std::string>{"atlimit"}));
}

TEST(JsAppRegistry, IdsOutsideThePackagesFolderAreRefused) {
    StorageService service;
    Storage* storage = service.storage();
    // A valid package one level up, which a crafted id would reach.
    mkpath(storage, "/ext/escape/appmeta");
    mkpath(storage, "/ext/escape/scripts");
    ASSERT_TRUE(write_file(storage, "/ext/escape/appmeta/manifest.json", manifest("escape")));
    ASSERT_TRUE(write_file(storage, "/ext/escape/scripts/main.js", "1;"));
    package(storage, "good", manifest("good"));
    // These cover a climb to the parent, the dot names, an empty id that would name the packages
    // folder itself, a trailing slash after a real package, an absolute path and a backslash.
    for(const char* id : {"../escape", "..", ".", "", "good/", "/ext/escape", "good\\x"}) {
        JsApp* app = js_app_registry_get_app(id);
        EXPECT_EQ(app, nullptr) << id;
        if(app) js_app_free(app);
    }
    // The plain id still loads, which shows that the refusals above come from the ids and not from
    // a registry that finds nothing.
    JsApp* app = js_app_registry_get_app("good");
    EXPECT_NE(app, nullptr);
    if(app) js_app_free(app);
}

// The packages folder is never created here, and listing must treat that as no apps.
TEST(JsAppRegistry, NoFolderListsNothing) {
    StorageService service;
    EXPECT_TRUE(list_sorted().empty());
}

} // namespace
