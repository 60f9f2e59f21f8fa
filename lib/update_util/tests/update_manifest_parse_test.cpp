// The manifest reader over memory: key types, number conversion, paths that
// would leave the bundle, and joining the paths to the bundle's directory.
#include "update_util/update_manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Holds one parser handle for the length of a test. parse hands over a pointer and a size, so the
// text needs no terminator. path builds a std::string from the stored text, so it suits the five
// known paths; an index beyond them yields a null string object and is checked on the getter
// directly.
struct Manifest {
    UpdateManifest* m = updater_manifest_alloc();
    ~Manifest() {
        updater_manifest_free(m);
    }
    bool parse(const std::string& json) {
        return updater_manifest_init_from_memory(m, json.data(), json.size());
    }
    std::string path(UpdateManifestPath which) const {
        return rova_string_get_cstr(updater_manifest_get_path(m, which));
    }
};

TEST(UpdateManifestParse, ReadsEveryKey) {
    Manifest manifest;
    // The numbers are picked for their conversions: 263 is 0x107, so a one-byte target keeps 0x07,
    // and 18.9 loses its fraction and reads as 18.
    ASSERT_TRUE(manifest.parse(R"({"version":1,"target":263,"updater_stage_crc32":3735928559,
        "updater_stage":"updater.bin","updater_resources":"resources.tar","updater_sil_fw":"sil.rps",
        "updater_sil_radio_fw":"radio.rps","updater_dfu":"fw.dfu","update_name":"1.2.3",
        "security_flags":18.9})"));
    EXPECT_EQ(updater_manifest_get_version(manifest.m), 1u);
    EXPECT_EQ(updater_manifest_get_target(manifest.m), 7u); // low 8 bits of 263
    // Above INT_MAX: read as the unsigned number it is.
    EXPECT_EQ(updater_manifest_get_updater_stage_crc32(manifest.m), 0xDEADBEEFu);
    EXPECT_EQ(updater_manifest_get_security_flags(manifest.m), 18u);
    EXPECT_EQ(manifest.path(UpdateManifestPathStage), "updater.bin");
    EXPECT_EQ(manifest.path(UpdateManifestPathResources), "resources.tar");
    EXPECT_EQ(manifest.path(UpdateManifestPath917), "sil.rps");
    EXPECT_EQ(manifest.path(UpdateManifestPath917Radio), "radio.rps");
    EXPECT_EQ(manifest.path(UpdateManifestPathDfu), "fw.dfu");
    EXPECT_STREQ(rova_string_get_cstr(manifest.m->update_name), "1.2.3");
    // The paths take indexes 0 to 4, so 5 is the first value past the table and must give null
    // instead of reading beyond it.
    EXPECT_EQ(updater_manifest_get_path(manifest.m, UpdateManifestPath(5)), nullptr);
}

TEST(UpdateManifestParse, MissingOrMistypedKeysReadAsZeroAndEmpty) {
    Manifest manifest;
    // A wrong type is no parse error: the string "1" is not converted, and the array, the number
    // and the null are treated like a missing key.
    ASSERT_TRUE(manifest.parse(R"({"version":"1","target":[7],"updater_stage":5,"update_name":null})"));
    EXPECT_EQ(updater_manifest_get_version(manifest.m), 0u);
    EXPECT_EQ(updater_manifest_get_target(manifest.m), 0u);
    EXPECT_EQ(manifest.path(UpdateManifestPathStage), "");
    EXPECT_STREQ(rova_string_get_cstr(manifest.m->update_name), "");
}

TEST(UpdateManifestParse, NumbersOutOfRangeSaturate) {
    // The checksum field is used since it keeps all 32 bits. 4294967295 is the largest value that
    // fits and 4294967296 the first that does not; -0.5 and 0.999 sit on either side of zero and
    // both give 0.
    const struct {
        const char* value;
        uint32_t expected;
    } cases[] = {
        {"-1", 0u},    {"-0.5", 0u}, {"4294967295", 0xFFFFFFFFu}, {"4294967296", 0xFFFFFFFFu}, {"1e300", 0xFFFFFFFFu},
        {"0.999", 0u},
    };
    for(const auto& c : cases) {
        Manifest manifest;
        ASSERT_TRUE(manifest.parse(std::string(R"({"updater_stage_crc32":)") + c.value + "}")) << c.value;
        EXPECT_EQ(updater_manifest_get_updater_stage_crc32(manifest.m), c.expected) << c.value;
    }
}

TEST(UpdateManifestParse, RefusesTextThatIsNotJson) {
    // In order: an object left open, a bare word, a trailing comma and a control byte.
    for(const char* text : {"{", "update", "{\"version\":1,}", "\x01"}) {
        Manifest manifest;
        EXPECT_FALSE(manifest.parse(text)) << text;
    }
    // Only the given bytes count: the same text cut short does not parse.
    Manifest manifest;
    const std::string json = R"({"version":1})";
    // The closing brace is still there in memory, one byte past the given size, so a parser that
    // ignored the size would accept this.
    EXPECT_FALSE(updater_manifest_init_from_memory(manifest.m, json.data(), json.size() - 1));
}

TEST(UpdateManifestParse, RefusesPathsThatClimbOutOfTheBundle) {
    // Any piece that is exactly ".." is refused, while names that merely contain dots, such as
    // "..hidden" or "a..b", pass. The backslashes are escaped twice, once for C++ and once for
    // JSON, so the parser sees a\..\b.
    const struct {
        const char* path;
        bool accepted;
    } cases[] = {
        {"../updater.bin", false},
        {"stage/../../x", false},
        {"/..", false},
        {"a\\\\..\\\\b", false},
        {" .. /x", false},
        {"..", false},
        {"stage/..hidden/x.bin", true},
        {"...", true},
        {"./stage.bin", true},
        {"a..b", true},
    };
    // Every key goes through the whole table, so a path key left out of the check would fail here.
    for(const char* key :
        {"updater_stage", "updater_resources", "updater_sil_fw", "updater_sil_radio_fw", "updater_dfu"}) {
        for(const auto& c : cases) {
            Manifest manifest;
            // The path is pasted in without escaping, so table entries must already be valid
            // inside a JSON string.
            const std::string json = std::string("{\"") + key + "\":\"" + c.path + "\"}";
            EXPECT_EQ(manifest.parse(json), c.accepted) << json;
        }
    }
    // The name is shown, never opened.
    Manifest manifest;
    EXPECT_TRUE(manifest.parse(R"({"update_name":"../.."})"));
}

TEST(UpdateManifestParse, PrefixKeepsEveryPathInsideTheDirectory) {
    Manifest manifest;
    // One path is plain, one starts with a slash and one with two; each must end up with a single
    // slash after the directory.
    ASSERT_TRUE(manifest.parse(R"({"updater_stage":"updater.bin","updater_resources":"/res/r.tar",
        "updater_sil_fw":"//sil.rps","update_name":"name"})"));
    updater_manifest_prefix_paths(manifest.m, "/ext/update/staging");
    EXPECT_EQ(manifest.path(UpdateManifestPathStage), "/ext/update/staging/updater.bin");
    EXPECT_EQ(manifest.path(UpdateManifestPathResources), "/ext/update/staging/res/r.tar");
    EXPECT_EQ(manifest.path(UpdateManifestPath917), "/ext/update/staging/sil.rps");
    // Empty paths stay empty; the name is not a path.
    EXPECT_EQ(manifest.path(UpdateManifestPath917Radio), "");
    EXPECT_EQ(manifest.path(UpdateManifestPathDfu), "");
    EXPECT_STREQ(rova_string_get_cstr(manifest.m->update_name), "name");
}

TEST(UpdateManifestParse, AParseReplacesWhatAnEarlierOneRead) {
    Manifest manifest;
    ASSERT_TRUE(manifest.parse(R"({"version":1,"updater_stage":"a.bin"})"));
    // The second text has neither a version nor a stage, so both must fall back to 0 and empty and
    // not keep 1 and "a.bin".
    ASSERT_TRUE(manifest.parse(R"({"target":3})"));
    EXPECT_EQ(updater_manifest_get_version(manifest.m), 0u);
    EXPECT_EQ(manifest.path(UpdateManifestPathStage), "");
    EXPECT_EQ(updater_manifest_get_target(manifest.m), 3u);
}

// Each call breaks one precondition alone: a null pointer with a plausible size, then valid text
// with size 0.
TEST(UpdateManifestParseDeathTest, NoTextIsAProgrammingError) {
    Manifest manifest;
    EXPECT_DEATH(updater_manifest_init_from_memory(manifest.m, nullptr, 4), "rova_check failed");
    EXPECT_DEATH(updater_manifest_init_from_memory(manifest.m, "{}", 0), "rova_check failed");
}

} // namespace
