// Settings files on storage: created with defaults, repaired, migrated,
// left alone when current, never half-written, one per app.
#include "setting_provider/setting_provider.h"

#include "setting_fixture_layout.h"

#include "rova/testing/log_capture.h"
#include "storage/testing/storage_test_support.h"

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>
#include <vector>

namespace {

using namespace fixture_layout;
using storage_test::run_as_app;
using storage_test::StorageService;

constexpr const char* AppId = "sound";
constexpr const char* HostFile = "ext/apps_data/sound/settings.json";

struct CjsonDelete {
    void operator()(cJSON* item) const {
        cJSON_Delete(item);
    }
};

// The file's "version" and its "values" printed unformatted, or "" for no
// parsable file.
struct FileView {
    // -1 stays when the file cannot be parsed or its version is missing or not a number, so it
    // cannot be taken for one of the versions used here.
    int version = -1;
    std::string values;
};

FileView view(StorageService& service) {
    std::unique_ptr<cJSON, CjsonDelete> root(cJSON_Parse(service.card().read(HostFile).c_str()));
    FileView result;
    if(!root) return result;
    const cJSON* version = cJSON_GetObjectItemCaseSensitive(root.get(), "version");
    if(cJSON_IsNumber(version)) result.version = version->valueint;
    // Printing without formatting lets the tests compare values as text, whatever the tabs and
    // line breaks in the file. With no "values" member cJSON prints nothing and returns null, so
    // the string stays empty.
    char* values = cJSON_PrintUnformatted(cJSON_GetObjectItemCaseSensitive(root.get(), "values"));
    if(values) result.values = values;
    cJSON_free(values);
    return result;
}

// Writes as the app, for which "/data" leads to the directory that HostFile names on the card.
// Empty content makes the directory but no file. A failed ASSERT leaves only the lambda, so the
// test itself goes on.
void put_file(StorageService& service, const std::string& content) {
    run_as_app(AppId, [&] {
        ASSERT_TRUE(storage_simply_mkpath(service.storage(), "/data"));
        if(!content.empty()) {
            ASSERT_TRUE(storage_test::write_file(service.storage(), "/data/settings.json", content));
        }
    });
}

// Loads through a provider of version `version` as the app.
bool load(Settings& settings, int version = 2) {
    bool result = false;
    run_as_app(AppId, [&] {
        SettingProvider* provider =
            setting_provider_alloc("/data/settings.json", version, migrations.data(), migrations.size());
        result = setting_provider_load(provider, &root, &settings);
        setting_provider_free(provider);
    });
    return result;
}

bool save(const Settings& settings) {
    bool result = false;
    run_as_app(AppId, [&] {
        // Needs no migrations: a save writes the structure as the current version and does not
        // bring an old file forward.
        SettingProvider* provider = setting_provider_alloc("/data/settings.json", 2, nullptr, 0);
        result = setting_provider_save(provider, &root, &settings);
        setting_provider_free(provider);
    });
    return result;
}

// Compared as exact text, so it pins the order of the members as well as their values. The timer
// shows only its tag, as the "off" variant adds no member of its own.
constexpr const char* DefaultValues =
    R"({"enabled":true,"volume":50,"gain":1,"name":"Desk","color":"#FF8000","clock":"24h",)"
    R"("timer":{"mode":"off"},"range":{"low":2,"high":8},"key":{"hex":"01020304"}})";

TEST(SettingFile, NoFileGivesDefaultsAndCreatesTheFileInTheAppsOwnDirectory) {
    StorageService service;
    Settings settings{};
    EXPECT_TRUE(load(settings));
    EXPECT_EQ(settings.volume, 50);
    EXPECT_STREQ(settings.name, "Desk");
    const FileView file = view(service);
    EXPECT_EQ(file.version, 2);
    EXPECT_EQ(file.values, DefaultValues);
    // Formatted: one member per line, tab-indented.
    EXPECT_NE(service.card().read(HostFile).find("\n\t\"version\":\t2,\n"), std::string::npos);
    // Neither helper file of the write may be left behind once it has succeeded.
    EXPECT_FALSE(service.card().exists("ext/apps_data/sound/settings.json.tmp"));
    EXPECT_FALSE(service.card().exists("ext/apps_data/sound/settings.json.bak"));

    // Another app's "/data/settings.json" is a file of its own.
    run_as_app("clock", [&] {
        SettingProvider* provider = setting_provider_alloc("/data/settings.json", 1, nullptr, 0);
        SettingsV1 other{};
        EXPECT_TRUE(setting_provider_load(provider, &root_v1, &other));
        setting_provider_free(provider);
    });
    EXPECT_TRUE(service.card().exists("ext/apps_data/clock/settings.json"));
    // The other app's load must not have touched this app's file, though both used the same path.
    EXPECT_EQ(view(service).values, DefaultValues);
}

TEST(SettingFile, ACurrentCompleteFileIsReadAndNotRewritten) {
    StorageService service;
    // The values differ from the defaults, so reading them back shows that they came from the
    // file. The text is also unformatted, while the provider writes with tabs: a rewrite, even of
    // equal values, would change the bytes compared at the end.
    const std::string content =
        R"({"version":2,"values":{"enabled":false,"volume":70,"gain":0.5,"name":"Office","color":"#00FF00",)"
        R"("clock":"12h","timer":{"mode":"countdown","minutes":45},"range":{"low":3,"high":9},)"
        R"("key":{"hex":"a1b2c3d4"}}})";
    put_file(service, content);
    Settings settings{};
    EXPECT_TRUE(load(settings));
    EXPECT_EQ(settings.volume, 70);
    EXPECT_EQ(settings.timer.minutes, 45);
    EXPECT_EQ(service.card().read(HostFile), content);
}

TEST(SettingFile, AFileMissingOneMemberGetsOnlyThatDefaultAndIsRewritten) {
    StorageService service;
    // Lacks only "volume". The other members differ from the defaults wherever the test looks at
    // them, so a reset of the whole file would show.
    put_file(service, R"({"version":2,"values":{"enabled":false,"gain":0.5,"name":"Office","color":"#00FF00",)"
                      R"("clock":"12h","timer":{"mode":"off"},"range":{"low":3,"high":9},"key":{"hex":"a1b2c3d4"}}})");
    Settings settings{};
    EXPECT_TRUE(load(settings));
    EXPECT_FALSE(settings.enabled);
    EXPECT_EQ(settings.volume, 50);
    EXPECT_STREQ(settings.name, "Office");
    const FileView file = view(service);
    EXPECT_EQ(file.version, 2);
    // The repaired "volume" stands last because a missing member is appended, while members that
    // were read keep their places.
    EXPECT_EQ(file.values,
              R"({"enabled":false,"gain":0.5,"name":"Office","color":"#00FF00","clock":"12h",)"
              R"("timer":{"mode":"off"},"range":{"low":3,"high":9},"key":{"hex":"a1b2c3d4"},"volume":50})");
}

// Every file with contents that cannot be taken is kept, the newest as
// ".bad", before the defaults replace it: a cut-off write, or a file of a
// newer firmware, loses nothing.
TEST(SettingFile, UnusableFilesAreReplacedByDefaults) {
    struct BadFile {
        const char* what;
        std::string content;
        const char* warning;
    };
    // Each entry pairs a content with the warning that its own refusal logs, so a file turned down
    // for another reason fails the case. The newer version is well-formed and holds volume 70, yet
    // the load must give 50.
    const std::vector<BadFile> cases = {
        {"empty", "", "File is empty"},
        {"not JSON", "{\"version\": 2, \"values\": {", "Missing or invalid JSON root object."},
        {"an array", "[2]", "Missing or invalid JSON root object."},
        {"version as text", R"({"version":"2","values":{}})", "Missing or invalid \"version\" field."},
        {"values as an array", R"({"version":2,"values":[]})", "Missing or invalid \"values\" field."},
        {"newer version", R"({"version":3,"values":{"volume":70}})",
         "Stored version: v3 is newer than supported: v.2."},
        {"too large", "{\"version\":2,\"values\":{\"name\":\"" + std::string(70000, 'x') + "\"}}", "File is too large"},
    };
    StorageService service;
    for(const BadFile& c : cases) {
        SCOPED_TRACE(c.what);
        run_as_app(AppId, [&] {
            ASSERT_TRUE(storage_simply_mkpath(service.storage(), "/data"));
            // Written through the file calls because put_file creates no file for empty content,
            // and the first case needs one that exists with zero bytes.
            File* file = storage_file_alloc(service.storage());
            ASSERT_TRUE(storage_file_open(file, "/data/settings.json", FSAM_WRITE, FSOM_CREATE_ALWAYS));
            ASSERT_EQ(storage_file_write(file, c.content.data(), c.content.size()), c.content.size());
            storage_file_free(file);
        });
        // Made anew for each case, so a warning from an earlier one cannot satisfy the search.
        LogCapture log;
        Settings settings{};
        EXPECT_TRUE(load(settings));
        EXPECT_NE(log.text().find(c.warning), std::string::npos) << log.text();
        EXPECT_EQ(settings.volume, 50);
        const FileView file = view(service);
        EXPECT_EQ(file.version, 2);
        EXPECT_EQ(file.values, DefaultValues);
        const std::string bad = std::string(HostFile) + ".bad";
        // An empty file has nothing to lose, so no copy is kept. In the other cases ".bad" must
        // hold this case's bytes, which also shows that the copy of the case before was replaced.
        if(c.content.empty()) {
            EXPECT_EQ(log.text().find("Kept"), std::string::npos) << log.text();
        } else {
            EXPECT_EQ(service.card().read(bad), c.content);
            EXPECT_NE(log.text().find("Kept \"/ext/apps_data/sound/settings.json\" as "
                                      "\"/ext/apps_data/sound/settings.json.bad\"."),
                      std::string::npos)
                << log.text();
        }
    }
}

TEST(SettingFile, AnOlderFileIsMigratedAndItsValuesKept) {
    StorageService service;
    // Version 1 calls the member "level" and has no name. After the step its 65 must appear as
    // "volume", and the settings that version 1 lacks get their defaults.
    put_file(service, R"({"version":1,"values":{"enabled":false,"level":65}})");
    Settings settings{};
    EXPECT_TRUE(load(settings));
    EXPECT_FALSE(settings.enabled);
    EXPECT_EQ(settings.volume, 65);
    EXPECT_STREQ(settings.name, "Desk");
    FileView file = view(service);
    EXPECT_EQ(file.version, 2);
    EXPECT_NE(file.values.find(R"("volume":65)"), std::string::npos) << file.values;
    EXPECT_EQ(file.values.find("level"), std::string::npos) << file.values;

    // The migrated file is current now: read as it is.
    const std::string migrated = service.card().read(HostFile);
    Settings again{};
    EXPECT_TRUE(load(again));
    EXPECT_TRUE(same(settings, again));
    // Equal bytes show that the second load found nothing to migrate or repair.
    EXPECT_EQ(service.card().read(HostFile), migrated);
}

TEST(SettingFile, AFailedOrMissingMigrationGivesDefaults) {
    StorageService service;
    // 20 was a valid level but is below the new volume's minimum.
    put_file(service, R"({"version":1,"values":{"enabled":false,"level":20}})");
    LogCapture log;
    Settings settings{};
    EXPECT_TRUE(load(settings));
    EXPECT_NE(log.text().find("Migration from: v.1 to: v.2 failed."), std::string::npos);
    // The file said false. A failed migration gives up the whole file, unlike a single bad
    // setting, which is repaired alone, so even the good "enabled" returns to its default.
    EXPECT_TRUE(settings.enabled);
    EXPECT_EQ(view(service).values, DefaultValues);

    // Code of version 3 has no step from 2 to 3.
    Settings newer{};
    // The first load left a current version 2 file behind, which is what this one starts from. The
    // list has no step onwards, so defaults are written again, now as version 3.
    EXPECT_TRUE(load(newer, 3));
    EXPECT_NE(log.text().find("Missing migration from: v.2 to: v.3."), std::string::npos);
    EXPECT_EQ(view(service).version, 3);
}

TEST(SettingFile, SaveWritesOnlyValidStructuresAndDropsUndescribedMembers) {
    StorageService service;
    put_file(service, R"({"version":2,"values":{"volume":70,"retired":true}})");
    Settings settings{};
    ASSERT_TRUE(load(settings));
    const std::string before = service.card().read(HostFile);
    // The load did rewrite the file, since most members were missing, but a repair touches only
    // described members, so "retired" lives through it.
    EXPECT_NE(before.find("retired"), std::string::npos);

    // Below the minimum, so the save must refuse and leave the file as it is, byte for byte.
    settings.volume = 20;
    EXPECT_FALSE(save(settings));
    EXPECT_EQ(service.card().read(HostFile), before);

    settings.volume = 90;
    EXPECT_TRUE(save(settings));
    const FileView file = view(service);
    EXPECT_EQ(file.version, 2);
    // A save takes its values from the structure and not from the old file, so a member without a
    // descriptor disappears here.
    EXPECT_EQ(file.values.find("retired"), std::string::npos);
    EXPECT_NE(file.values.find(R"("volume":90)"), std::string::npos);
}

TEST(SettingFile, ResetWritesDefaultsWithOrWithoutAStructure) {
    StorageService service;
    put_file(service, R"({"version":2,"values":{"volume":70}})");
    run_as_app(AppId, [&] {
        SettingProvider* provider = setting_provider_alloc("/data/settings.json", 2, nullptr, 0);
        // Without a structure only the file is reset; the second call must also replace the 99 in
        // memory.
        EXPECT_TRUE(setting_provider_reset(provider, &root, nullptr));
        Settings settings{};
        settings.volume = 99;
        EXPECT_TRUE(setting_provider_reset(provider, &root, &settings));
        EXPECT_EQ(settings.volume, 50);
        setting_provider_free(provider);
    });
    EXPECT_EQ(view(service).values, DefaultValues);
}

// The one-shot helper a service's wrappers use: whatever the file holds, a
// load gives what a provider of one's own gives, and a save then a load, and
// a reset, come back as they were written.
TEST(SettingFile, TheFileHelperLoadsSavesAndResetsAsAProviderDoes) {
    // The members are given by position: path, version, migrations with their count, and the root
    // descriptor, the same things that load above passes to a provider by hand.
    constexpr SettingProviderFile File{"/data/settings.json", 2, migrations.data(), migrations.size(), &root};
    struct Case {
        const char* what;
        std::string content; // "": no file
        int volume;          // as loaded
        const char* warning; // logged by the load, or nullptr
    };
    const std::vector<Case> cases = {
        {"no file", "", 50, "Failed to open file for read"},
        {"current", R"({"version":2,"values":{"volume":70}})", 70, nullptr},
        {"older, migrated", R"({"version":1,"values":{"enabled":false,"level":65}})", 65, nullptr},
        {"newer, refused", R"({"version":3,"values":{"volume":70}})", 50,
         "Stored version: v3 is newer than supported: v.2."},
        {"too large, refused",
         "{\"version\":2,\"values\":{\"volume\":70,\"name\":\"" + std::string(70000, 'x') + "\"}}", 50,
         "File is too large"},
    };
    StorageService service;
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one card, and put_file writes nothing for empty content, so without the
        // removal a "no file" case placed later would find the file of the case before it.
        run_as_app(AppId, [&] { storage_simply_remove(service.storage(), "/data/settings.json"); });
        put_file(service, c.content);
        LogCapture log;
        Settings settings{};
        run_as_app(AppId, [&] { EXPECT_TRUE(setting_provider_file_load(&File, &settings)); });
        EXPECT_EQ(settings.volume, c.volume);
        if(c.warning) {
            EXPECT_NE(log.text().find(c.warning), std::string::npos) << log.text();
        }
        // Whatever the file was, a load leaves a version 2 file behind: created, repaired,
        // migrated or replaced.
        EXPECT_EQ(view(service).version, 2);

        settings.volume = 20; // below the minimum: nothing written
        const std::string before = service.card().read(HostFile);
        run_as_app(AppId, [&] { EXPECT_FALSE(setting_provider_file_save(&File, &settings)); });
        EXPECT_EQ(service.card().read(HostFile), before);

        settings.volume = 90;
        strcpy(settings.name, "Hall");
        // Starts zeroed, so being equal to `settings` afterwards shows that the load filled it
        // from what was just saved.
        Settings again{};
        run_as_app(AppId, [&] {
            EXPECT_TRUE(setting_provider_file_save(&File, &settings));
            EXPECT_TRUE(setting_provider_file_load(&File, &again));
        });
        EXPECT_TRUE(same(settings, again));

        run_as_app(AppId, [&] { EXPECT_TRUE(setting_provider_file_reset(&File, &again)); });
        EXPECT_EQ(again.volume, 50);
        EXPECT_EQ(view(service).values, DefaultValues);
    }
}

TEST(SettingFile, AWriteThatDoesNotFitKeepsTheOldFile) {
    // A small partition, so that a filler held in a single string can use it up.
    StorageService service({.external_sectors = 8192});
    Storage* storage = service.storage();
    Settings settings{};
    ASSERT_TRUE(load(settings));
    // A good file has to exist first: the test is about what is left of it when the next write
    // fails.
    const std::string before = service.card().read(HostFile);

    // Fill the partition so that the new file's text cannot be written.
    uint64_t free_space = 0;
    bool read_only = false;
    ASSERT_EQ(storage_common_fs_info(storage, "/ext", nullptr, &free_space, &read_only), FSE_OK);
    // Leaves 64 bytes free, less than the text of the default values alone. The subtraction needs
    // more than 64 bytes free to begin with.
    const std::string filler(size_t(free_space) - 64, 'f');
    ASSERT_TRUE(storage_test::write_file(storage, "/ext/filler.bin", filler));

    strcpy(settings.name, "A much longer name");
    EXPECT_FALSE(save(settings));
    // The old file must survive byte for byte, and the two checks below make sure the failed write
    // cleans up after itself.
    EXPECT_EQ(service.card().read(HostFile), before);
    EXPECT_FALSE(service.card().exists("ext/apps_data/sound/settings.json.tmp"));
    EXPECT_FALSE(service.card().exists("ext/apps_data/sound/settings.json.bak"));
}

} // namespace
