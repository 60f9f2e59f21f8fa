// Config files: created when missing, defaults written back, unusable
// contents replaced, written only when something changed.
#include "json_config/json_config.h"

#include "storage/testing/storage_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using storage_test::StorageService;

TEST(JsonConfigFile, AMissingFileIsCreatedWithTheDefaultsRead) {
    StorageService service;
    JsonConfig* config = json_config_alloc();
    // Created empty, so there is nothing to read yet.
    EXPECT_EQ(json_config_open(config, "/ext/audio.json"), JsonConfigStatusMissing);
    // The file exists on the card as soon as open returns, before any free has written to it. The
    // card is asked by the same path without its leading slash.
    EXPECT_TRUE(service.card().exists("ext/audio.json"));

    int volume = 0;
    const int volume_default = 5;
    // A default read for an absent key goes into the tree as well as into `volume`. That makes the
    // read a change, so the free below has something to write.
    EXPECT_EQ(json_config_read_int(config, "volume", &volume, &volume_default), JsonConfigStatusMissing);
    EXPECT_EQ(volume, 5);
    // Without a default the output is left alone.
    float gain = 7.0f;
    EXPECT_EQ(json_config_read_number(config, "gain", &gain, nullptr), JsonConfigStatusMissing);
    EXPECT_EQ(gain, 7.0f);
    RovaString* mode = rova_string_alloc_set_str("kept");
    EXPECT_EQ(json_config_read_str(config, "mode", mode, nullptr), JsonConfigStatusMissing);
    EXPECT_STREQ(rova_string_get_cstr(mode), "kept");
    EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);
    // Only "volume" is there: the reads of "gain" and "mode" had no default, so they added no key.
    // The tabs and line breaks are those of cJSON's formatted printing, so the comparison depends
    // on its exact layout.
    EXPECT_EQ(service.card().read("ext/audio.json"), "{\n\t\"volume\":\t5\n}");

    config = json_config_alloc();
    EXPECT_EQ(json_config_open(config, "/ext/audio.json"), JsonConfigStatusOk);
    // With no default to fall back on, Ok means the key was found in the file as a number.
    EXPECT_EQ(json_config_read_int(config, "volume", &volume, nullptr), JsonConfigStatusOk);
    EXPECT_EQ(volume, 5);
    EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);
    rova_string_free(mode);
}

TEST(JsonConfigFile, UnusableContentsAreReplacedByTheKeysWrittenSince) {
    StorageService service;
    Storage* storage = service.storage();
    // The second text is an object cut off before its closing brace. The last three are valid JSON
    // but not objects, so parsing alone is not enough for a file to be accepted.
    const std::vector<std::string> contents = {"", "{\"mode\": \"key\"", "[1, 2]", "\"key\"", "null"};
    for(const std::string& content : contents) {
        SCOPED_TRACE(content);
        // Clears what the previous pass wrote back, so each pass starts from its own content or
        // from no file.
        ASSERT_TRUE(storage_simply_remove(storage, "/ext/access.json"));
        // The empty entry writes no file at all, so that pass goes through creation and leaves
        // nothing to keep as ".bad".
        if(!content.empty()) {
            ASSERT_TRUE(storage_test::write_file(storage, "/ext/access.json", content));
        }
        JsonConfig* config = json_config_alloc();
        EXPECT_EQ(json_config_open(config, "/ext/access.json"), JsonConfigStatusMissing);
        json_config_write_str(config, "mode", "enabled");
        EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);
        // Nothing is salvaged from the old text: the cut-off object also had a "mode", and its
        // "key" does not survive.
        EXPECT_EQ(service.card().read("ext/access.json"), "{\n\t\"mode\":\t\"enabled\"\n}");
        // What it held stays beside it, the newest one.
        if(!content.empty()) {
            EXPECT_EQ(service.card().read("ext/access.json.bad"), content);
        }
    }
}

TEST(JsonConfigFile, AnItemOfAnotherTypeIsMissingAndTheDefaultTakesItsPlace) {
    StorageService service;
    Storage* storage = service.storage();
    ASSERT_TRUE(storage_test::write_file(storage, "/ext/c.json", R"({"volume":"loud","gain":0.25,"name":"desk"})"));
    JsonConfig* config = json_config_alloc();
    ASSERT_EQ(json_config_open(config, "/ext/c.json"), JsonConfigStatusOk);
    int volume = 0;
    const int volume_default = 3;
    // "volume" is present but holds the string "loud", which an int read treats like an absent
    // key, so 3 is stored in its place.
    EXPECT_EQ(json_config_read_int(config, "volume", &volume, &volume_default), JsonConfigStatusMissing);
    EXPECT_EQ(volume, 3);
    float gain = 0;
    EXPECT_EQ(json_config_read_number(config, "gain", &gain, nullptr), JsonConfigStatusOk);
    // 0.25 has an exact binary form, so the trip through text and double to float allows an exact
    // comparison.
    EXPECT_EQ(gain, 0.25f);
    RovaString* name = rova_string_alloc();
    // The key is found, so the default "x" is neither returned nor stored.
    EXPECT_EQ(json_config_read_str(config, "name", name, "x"), JsonConfigStatusOk);
    EXPECT_STREQ(rova_string_get_cstr(name), "desk");
    // Keys are case-sensitive, as in JSON.
    EXPECT_EQ(json_config_read_str(config, "Name", name, nullptr), JsonConfigStatusMissing);
    rova_string_free(name);
    EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);
    // "volume" was first in the file and is now last: the mistyped item is taken out and the
    // default added at the end, while untouched keys keep their order.
    EXPECT_EQ(storage_test::read_file(storage, "/ext/c.json"),
              "{\n\t\"gain\":\t0.25,\n\t\"name\":\t\"desk\",\n\t\"volume\":\t3\n}");
}

TEST(JsonConfigFile, OnlyAWriteMakesTheFreeRewriteTheFile) {
    StorageService service;
    Storage* storage = service.storage();
    // Written without whitespace on purpose: a write-back prints with tabs and line breaks, so any
    // rewrite shows up as a difference even when the values are equal.
    const std::string compact = R"({"enabled":true,"level":2})";
    ASSERT_TRUE(storage_test::write_file(storage, "/ext/s.json", compact));

    JsonConfig* config = json_config_alloc();
    ASSERT_EQ(json_config_open(config, "/ext/s.json"), JsonConfigStatusOk);
    int level = 0;
    EXPECT_EQ(json_config_read_int(config, "level", &level, nullptr), JsonConfigStatusOk);
    EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);
    EXPECT_EQ(storage_test::read_file(storage, "/ext/s.json"), compact);

    // The same value again still counts as a change.
    config = json_config_alloc();
    ASSERT_EQ(json_config_open(config, "/ext/s.json"), JsonConfigStatusOk);
    json_config_write_bool(config, "enabled", true);
    EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);
    // The new layout proves the rewrite, and "enabled" has moved behind "level" because setting a
    // key puts its item at the end.
    EXPECT_EQ(storage_test::read_file(storage, "/ext/s.json"), "{\n\t\"level\":\t2,\n\t\"enabled\":\ttrue\n}");
}

TEST(JsonConfigFile, OneShotFormsAndPerAppPaths) {
    StorageService service;
    Storage* storage = service.storage();
    storage_test::run_as_app("audio", [&] {
        // Each one-shot call opens and frees its own object, so the three keys build up only if
        // every call reads back what the one before it wrote.
        EXPECT_EQ(json_config_write_single_int("/data/audio.json", "volume", 4), JsonConfigStatusOk);
        EXPECT_EQ(json_config_write_single_number("/data/audio.json", "gain", 0.5f), JsonConfigStatusOk);
        EXPECT_EQ(json_config_write_single_str("/data/audio.json", "mode", "loud"), JsonConfigStatusOk);
        float volume = 0;
        // The value was written as an int. JSON has a single number type, so it reads back as a
        // float.
        EXPECT_EQ(json_config_read_single_number("/data/audio.json", "volume", &volume, nullptr), JsonConfigStatusOk);
        EXPECT_EQ(volume, 4.0f);
    });
    // Outside the app the file is looked up by its full place on the card, which shows where
    // "/data" led for "audio".
    EXPECT_EQ(service.card().read("ext/apps_data/audio/audio.json"),
              "{\n\t\"volume\":\t4,\n\t\"gain\":\t0.5,\n\t\"mode\":\t\"loud\"\n}");

    // A file that cannot be opened: Error, and the read still gives its
    // default.
    storage_backup_set_readonly(storage, true);
    float gain = 0;
    const float gain_default = 1.5f;
    EXPECT_EQ(json_config_read_single_number("/bkp/audio.json", "gain", &gain, &gain_default), JsonConfigStatusError);
    EXPECT_EQ(gain, 1.5f);
    EXPECT_EQ(json_config_write_single_int("/bkp/audio.json", "volume", 1), JsonConfigStatusError);
    EXPECT_FALSE(storage_common_exists(storage, "/bkp/audio.json"));
}

TEST(JsonConfigFile, AFileTooLargeToReadIsRefusedAndKept) {
    StorageService service;
    Storage* storage = service.storage();
    // 70008 bytes with the wrapping, above the 65536 of JSON_FILE_SIZE_MAX. The text is a
    // well-formed object, so its size is the only reason to refuse it.
    const std::string large = "{\"k\":\"" + std::string(70000, 'x') + "\"}";
    ASSERT_TRUE(storage_test::write_file(storage, "/ext/theme.json", large));
    JsonConfig* config = json_config_alloc();
    // Error and not Missing matters here: Missing would come with an empty object marked for
    // writing, and the free would replace the file with it.
    EXPECT_EQ(json_config_open(config, "/ext/theme.json"), JsonConfigStatusError);
    EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);
    EXPECT_EQ(service.card().read("ext/theme.json"), large);
}

TEST(JsonConfigFile, AReadOnlyOpenNeverCreatesNorRewritesTheFile) {
    StorageService service;
    Storage* storage = service.storage();
    struct Case {
        const char* content; // nullptr: no file
        JsonConfigStatus open;
    };
    // One case for each status: no file, text that is not JSON, and a usable object.
    for(const Case& c : {Case{nullptr, JsonConfigStatusError}, Case{"order: 1", JsonConfigStatusMissing},
                         Case{R"({"order":3})", JsonConfigStatusOk}}) {
        SCOPED_TRACE(c.content ? c.content : "no file");
        storage_simply_remove(storage, "/ext/theme.json");
        if(c.content) {
            ASSERT_TRUE(storage_test::write_file(storage, "/ext/theme.json", c.content));
        }
        JsonConfig* config = json_config_alloc();
        EXPECT_EQ(json_config_open_read_only(config, "/ext/theme.json"), c.open);
        // After Error there is no tree, and a read or write on the object would stop the system,
        // so only the free is left.
        if(c.open != JsonConfigStatusError) {
            int order = 0;
            const int fallback = 999;
            // For "order: 1" this stores the default 999 in the empty tree. For the good file it
            // finds 3 and changes nothing, so the write that follows makes sure both cases have a
            // change to drop.
            json_config_read_int(config, "order", &order, &fallback);
            json_config_write_str(config, "bg_path", "/ext/x.anim");
        }
        // Dropping the changes of a read-only object is not a failure, so the free still answers
        // Ok.
        EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);
        // "<missing>" is what the helper gives for an absent file, so the first case also checks
        // that none was created.
        EXPECT_EQ(storage_test::read_file(storage, "/ext/theme.json"), c.content ? c.content : "<missing>");
    }
}

} // namespace
