// Each setting type's JSON form, validity test and repair, through the
// dispatch the provider uses, on documents held in memory.
#include "setting_provider/setting_provider.h"

#include "setting_fixture_layout.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace fixture_layout;

// Deletes the whole tree, so items looked up inside a document are valid only as long as its Json
// lives.
struct CjsonDelete {
    void operator()(cJSON* item) const {
        cJSON_Delete(item);
    }
};
using Json = std::unique_ptr<cJSON, CjsonDelete>;

// Malformed text gives an empty pointer. EXPECT_TRUE records the failure but does not stop the
// test.
Json parse(const char* text) {
    Json json(cJSON_Parse(text));
    EXPECT_TRUE(json) << text;
    return json;
}

// Copies the text before giving cJSON's buffer back. Members print in their stored order, so
// comparing two printed objects also compares the order. The item must not be null.
std::string print(const cJSON* json) {
    char* text = cJSON_PrintUnformatted(json);
    std::string result = text;
    cJSON_free(text);
    return result;
}

// Reset fills the struct and a JSON object in one call; the object is dropped here on return.
Settings defaults() {
    Settings settings{};
    Json values(cJSON_CreateObject());
    setting_provider_internal_reset(&root, values.get(), &settings);
    return settings;
}

// The values of a valid, complete document with nothing at its default.
constexpr const char* Complete =
    R"({"enabled":false,"volume":70,"gain":0.5,"name":"Office","color":"#00FF00","clock":"12h",)"
    R"("timer":{"mode":"countdown","minutes":45},"range":{"low":3,"high":9},"key":{"hex":"a1b2c3d4"}})";

TEST(SettingTypes, CompleteValuesLoadUnchangedAndSaveBackToTheSameDocument) {
    Json values = parse(Complete);
    Settings settings{};
    // False means that nothing had to be repaired; the repair cases below expect true.
    EXPECT_FALSE(setting_provider_internal_load(&root, values.get(), &settings));
    EXPECT_FALSE(settings.enabled);
    EXPECT_EQ(settings.volume, 70);
    // 0.5 has an exact binary form, so comparing for equality is sound.
    EXPECT_EQ(settings.gain, 0.5f);
    EXPECT_STREQ(settings.name, "Office");
    EXPECT_EQ(settings.color, 0x00FF00u);
    EXPECT_EQ(settings.clock, Clock12h);
    EXPECT_EQ(settings.timer.mode, TimerModeCountdown);
    EXPECT_EQ(settings.timer.minutes, 45);
    EXPECT_EQ(settings.range.low, 3);
    EXPECT_EQ(settings.range.high, 9);
    // Vectors compare by content, where the bare array would decay to a pointer.
    EXPECT_EQ(std::vector<uint8_t>(settings.key, settings.key + 4), (std::vector<uint8_t>{0xa1, 0xb2, 0xc3, 0xd4}));
    EXPECT_TRUE(setting_provider_internal_validate(&root, &settings));

    Json saved(cJSON_CreateObject());
    ASSERT_TRUE(setting_provider_internal_save(&root, saved.get(), &settings));
    // The expected text is parsed and printed as well, so both sides go through the same number
    // and string formatting. The match in order comes from the members table, as the object
    // started out empty.
    EXPECT_EQ(print(saved.get()), print(parse(Complete).get()));
}

// One bad member in an otherwise complete document: only that member (or
// its enclosing struct) returns to its default, in memory and in the JSON.
struct RepairCase {
    const char* what;
    const char* member;   // the member replaced in the complete document
    const char* stored;   // its stored JSON
    const char* repaired; // the member's JSON afterwards
};

// Each case starts from a fresh copy of Complete, in which no member has its default. A member
// that was reset by mistake would therefore show up in the comparison of the others.
TEST(SettingTypes, AnInvalidMemberGetsItsDefaultAndTheRestStays) {
    // Several cases are refused earlier than their value suggests. "#1000000" has eight characters
    // and fails the length test in color_deserialize before color_is_valid could run, and "zz"
    // fails the length test in key_deserialize. The name has 21 characters, which leaves no room
    // for the terminator. A low of 9 and a high of 3 both pass range_bounds, so range_is_valid is
    // what refuses them, and both return to their defaults.
    const std::vector<RepairCase> cases = {
        {"bool stored as a number", "enabled", "1", "true"},
        {"int below its range", "volume", "20", "50"},
        {"int stored as text", "volume", "\"70\"", "50"},
        {"int far out of range", "volume", "1e300", "50"},
        {"float above its range", "gain", "2.5", "1"},
        {"string as long as its field", "name", "\"abcdefghijklmnopqrstu\"", "\"Desk\""},
        {"custom text refused", "color", "\"orange\"", "\"#FF8000\""},
        {"custom value out of range", "color", "\"#1000000\"", "\"#FF8000\""},
        {"enum of another case", "clock", "\"12H\"", "\"24h\""},
        {"enum stored as an index", "clock", "1", "\"24h\""},
        {"union with an unknown tag", "timer", R"({"mode":"pomodoro","minutes":45})", R"({"mode":"off"})"},
        {"named struct stored as a number", "range", "7", R"({"low":2,"high":8})"},
        {"struct whose members fit but not together", "range", R"({"low":9,"high":3})", R"({"low":2,"high":8})"},
        {"raw value refused", "key", R"({"hex":"zz"})", R"({"hex":"01020304"})"},
        {"raw stored as text", "key", "\"01020304\"", R"({"hex":"01020304"})"},
    };
    for(const RepairCase& c : cases) {
        SCOPED_TRACE(c.what);
        Json values = parse(Complete);
        // The replacement takes the old member's place in the order, and the object then owns the
        // parsed item, which is why no Json holds it.
        cJSON_ReplaceItemInObjectCaseSensitive(values.get(), c.member, cJSON_Parse(c.stored));
        Settings loaded{};
        EXPECT_TRUE(setting_provider_internal_load(&root, values.get(), &loaded));
        // Load repairs the document it was given, so the default is looked up in values itself and
        // not in a new save.
        EXPECT_EQ(print(cJSON_GetObjectItemCaseSensitive(values.get(), c.member)), print(parse(c.repaired).get()));
        EXPECT_TRUE(setting_provider_internal_validate(&root, &loaded));

        // Every other member kept its stored value.
        Json complete = parse(Complete);
        // cJSON keeps an object's members as a linked list that ends in null.
        for(const cJSON* item = complete->child; item; item = item->next) {
            // Made a std::string so that the characters are compared and not the two pointers.
            if(std::string(item->string) == c.member) continue;
            EXPECT_EQ(print(cJSON_GetObjectItemCaseSensitive(values.get(), item->string)), print(item)) << item->string;
        }
    }
}

// Unlike the unknown tag above, which sends the whole union back to "off", a valid tag is kept and
// only the missing minutes are filled in, with 25. A missing member counts as a repair, so load
// returns true.
TEST(SettingTypes, AUnionTagKeepsItsVariantWhoseMissingMembersGetDefaults) {
    Json values = parse(Complete);
    cJSON_ReplaceItemInObjectCaseSensitive(values.get(), "timer", cJSON_Parse(R"({"mode":"countdown"})"));
    Settings loaded{};
    EXPECT_TRUE(setting_provider_internal_load(&root, values.get(), &loaded));
    EXPECT_EQ(loaded.timer.mode, TimerModeCountdown);
    EXPECT_EQ(loaded.timer.minutes, 25);
    EXPECT_EQ(print(cJSON_GetObjectItemCaseSensitive(values.get(), "timer")), R"({"mode":"countdown","minutes":25})");
}

TEST(SettingTypes, ResetGivesEveryDefaultInMemoryAndInJson) {
    Settings settings = defaults();
    EXPECT_TRUE(settings.enabled);
    EXPECT_EQ(settings.volume, 50);
    EXPECT_STREQ(settings.name, "Desk");
    EXPECT_EQ(settings.color, 0xFF8000u);
    EXPECT_EQ(settings.timer.mode, TimerModeOff);
    EXPECT_EQ(settings.range.high, 8);
    EXPECT_EQ(settings.key[3], 4);

    Json values(cJSON_CreateObject());
    // With null for the struct, only the JSON side is written.
    setting_provider_internal_reset(&root, values.get(), nullptr);
    EXPECT_EQ(print(values.get()),
              R"({"enabled":true,"volume":50,"gain":1,"name":"Desk","color":"#FF8000","clock":"24h",)"
              R"("timer":{"mode":"off"},"range":{"low":2,"high":8},"key":{"hex":"01020304"}})");
}

// Each case spoils one value of otherwise valid defaults, so the refusal can only come from that
// value.
TEST(SettingTypes, SaveRefusesAnyInvalidValue) {
    struct SaveCase {
        const char* what;
        // The lambdas below capture nothing and so convert to a plain function pointer.
        void (*spoil)(Settings&);
    };
    // The memset overwrites all 21 bytes of the name and leaves no terminator. Clock 255 and mode
    // 2 are past the two names of their maps; 2 is the first value that has none.
    const std::vector<SaveCase> cases = {
        {"int below its range", [](Settings& s) { s.volume = 20; }},
        {"float above its range", [](Settings& s) { s.gain = 3.0f; }},
        {"string filling its field", [](Settings& s) { memset(s.name, 'x', sizeof(s.name)); }},
        {"custom out of range", [](Settings& s) { s.color = 0x1000000; }},
        {"enum byte out of the map", [](Settings& s) { s.clock = 255; }},
        {"union tag out of the map", [](Settings& s) { s.timer.mode = 2; }},
        {"union variant invalid",
         [](Settings& s) {
             // The mode is valid, but 0 minutes lies below the minimum of 1 in minutes_range.
             s.timer = {TimerModeCountdown, 0};
         }},
        {"struct refused as a whole",
         [](Settings& s) {
             // Both values fit range_bounds; only their order is wrong.
             s.range = {9, 3};
         }},
    };
    for(const SaveCase& c : cases) {
        SCOPED_TRACE(c.what);
        Settings settings = defaults();
        c.spoil(settings);
        EXPECT_FALSE(setting_provider_internal_validate(&root, &settings));
        Json values(cJSON_CreateObject());
        // Save refuses by itself, without relying on the caller to validate first.
        EXPECT_FALSE(setting_provider_internal_save(&root, values.get(), &settings));
    }
}

TEST(SettingTypes, SavingOverAMemberOfTheSameKindKeepsItsPlace) {
    Json values = parse(R"({"enabled":false,"volume":"loud","name":"Old"})");
    Settings settings = defaults();
    // A single member's description works like the root's: it is given the parent object and the
    // whole Settings, and finds its field by the offset. False and true are different types in
    // cJSON, yet they count as the same kind here.
    ASSERT_TRUE(setting_provider_internal_save(&members[0], values.get(), &settings));
    ASSERT_TRUE(setting_provider_internal_save(&members[1], values.get(), &settings));
    // "enabled" changed where it stood; "volume" was a string and moved.
    EXPECT_EQ(print(values.get()), R"({"enabled":true,"name":"Old","volume":50})");

    // Duplicate members collapse into the one written.
    Json twice = parse(R"({"volume":10,"volume":20})");
    // Neither stored number survives; the 50 comes from the default settings.
    ASSERT_TRUE(setting_provider_internal_save(&members[1], twice.get(), &settings));
    EXPECT_EQ(print(twice.get()), R"({"volume":50})");
}

// EXPECT_DEATH runs its statement in a child process and looks for the message in what that
// process prints. The JSON objects created in the statements end with the child, so nothing frees
// them. The descriptions are static because constexpr pointers to one another need fixed
// addresses.
TEST(SettingTypesDeath, MalformedDescriptionsStopTheSystem) {
    // The gap is at index 1, which is also the default that the enum below names.
    static constexpr const char* holey_names[] = {"a", nullptr};
    static constexpr uint8_t second = 1;
    static constexpr SettingProviderEnumInterface holey{holey_names, 2, 1, &second};
    static constexpr SettingProviderSetting holey_enum{"e", &holey, nullptr, 0, SettingProviderSettingTypeEnum};
    // 5 is below the minimum of 30 in volume_range, so the default fails its own validity test.
    static constexpr SettingProviderIntInterface bad_default{in_range, 5};
    static constexpr SettingProviderSetting bad_int{"i", &bad_default, &volume_range, 0, SettingProviderSettingTypeInt};
    // A bool needs a name to be stored under; the unnamed settings in the layout are the roots and
    // the union's variants.
    static constexpr SettingProviderSetting unnamed_bool{nullptr, &enabled_interface, nullptr, 0,
                                                         SettingProviderSettingTypeBool};
    uint8_t field[8] = {};
    EXPECT_DEATH(setting_provider_internal_reset(&holey_enum, cJSON_CreateObject(), field), "rova_check failed");
    EXPECT_DEATH(setting_provider_internal_reset(&bad_int, cJSON_CreateObject(), field), "rova_check failed");
    EXPECT_DEATH(setting_provider_internal_validate(&unnamed_bool, field), "rova_check failed");

    // A provider without a path, below version 1, or counting migrations it
    // was not given.
    EXPECT_DEATH(setting_provider_alloc(nullptr, 1, nullptr, 0), "rova_check failed");
    EXPECT_DEATH(setting_provider_alloc("/data/settings.json", 0, nullptr, 0), "rova_check failed");
    EXPECT_DEATH(setting_provider_alloc("/data/settings.json", 1, nullptr, 1), "rova_check failed");
}

} // namespace
