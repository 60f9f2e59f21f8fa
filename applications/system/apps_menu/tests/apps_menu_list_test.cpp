// The rows of the apps menu on a card with valid and invalid JS app
// packages, with JS apps off and on and with and without the debug flag.
#include "../apps_menu_internal.h"

#include "js_app/js_app.h"
#include "storage/testing/storage_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using storage_test::StorageService;
using storage_test::write_file;

void package(Storage* storage, const std::string& dir, const std::string& manifest) {
    const std::string root = std::string(JS_APP_USER_ASSETS_PATH "/") + dir;
    ASSERT_TRUE(storage_simply_mkpath(storage, (root + "/appmeta").c_str()));
    ASSERT_TRUE(storage_simply_mkpath(storage, (root + "/scripts").c_str()));
    ASSERT_TRUE(write_file(storage, (root + "/appmeta/manifest.json").c_str(), manifest));
    ASSERT_TRUE(write_file(storage, (root + "/scripts/main.js").c_str(), "1;\n"));
}

std::string manifest(const std::string& id, const std::string& name, const std::string& extra = "") {
    return R"({"format_version":1,"id":")" + id + R"(","name":")" + name + R"(","version":"1")" + extra + "}";
}

void install_packages(Storage* storage) {
    package(storage, "weather", manifest("weather", "Weather"));
    package(storage, "probe", manifest("probe", "Probe", R"(,"debug":true)"));
    package(storage, "broken", "{\"format_version\":1,\"id\":\"broken\",");
    package(storage, "renamed", manifest("other", "Renamed"));
    package(storage, "greedy", manifest("greedy", "Greedy", R"(,"heap_size_kib":512)"));
}

// "index name id" for each row, JS rows sorted (the card's order is the
// storage's own).
std::vector<std::string> rows(bool js_enabled, bool debug) {
    std::vector<std::string> lines;
    std::vector<AppsMenuItem> items = apps_menu_collect_items(js_enabled, debug);
    std::sort(items.begin() + std::min<size_t>(1, items.size()), items.end(),
              [](const AppsMenuItem& a, const AppsMenuItem& b) { return a.id < b.id; });
    for(const AppsMenuItem& item : items)
        lines.push_back(item.name + "|" + item.id);
    return lines;
}

TEST(AppsMenuList, BuiltInsJsAppsAndDebug) {
    StorageService service;
    install_packages(service.storage());

    // JS apps off: the installed packages stay out of the list.
    EXPECT_EQ(rows(false, true), (std::vector<std::string>{"Clock|clock", "Coming soon...|"}));
    EXPECT_EQ(rows(true, false), (std::vector<std::string>{"Clock|clock", "Weather|weather"}));
    EXPECT_EQ(rows(true, true), (std::vector<std::string>{"Clock|clock", "Probe|probe", "Weather|weather"}));

    // The JS rows are numbered from 2 in the order they were listed, so an
    // index picks the id it was shown with.
    const std::vector<AppsMenuItem> items = apps_menu_collect_items(true, true);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].index, 0u);
    EXPECT_EQ(items[1].index, 2u);
    EXPECT_EQ(items[2].index, 3u);
    EXPECT_EQ(items[0].front_icon, "/ext/apps_assets/apps_menu/images/clock_front_8x8.image");
    EXPECT_EQ(items[1].back_icon, "/ext/apps_assets/shared/images/unknown_app_back_11x11.image");
}

TEST(AppsMenuList, JsAppsEnabledOnlyByAFile) {
    StorageService service;
    Storage* storage = service.storage();
    EXPECT_FALSE(apps_menu_is_js_apps_enabled());
    ASSERT_TRUE(storage_simply_mkpath(storage, "/ext/apps_data/apps_menu/js_apps_enabled"));
    EXPECT_FALSE(apps_menu_is_js_apps_enabled());
    ASSERT_TRUE(storage_simply_remove(storage, "/ext/apps_data/apps_menu/js_apps_enabled"));
    ASSERT_TRUE(write_file(storage, "/ext/apps_data/apps_menu/js_apps_enabled", "x"));
    EXPECT_TRUE(apps_menu_is_js_apps_enabled());
}

} // namespace
