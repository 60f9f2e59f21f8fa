// The manifest's rules: which documents are packages and what they say.
#include "js_app/js_app.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs the manifest parser on JSON held in memory, with no storage involved. The table test sends
// each document through a helper that allocates a manifest, parses, reads the info and frees, then
// compares the verdict and the heap size. The remaining tests hold one manifest across several
// parses, because they look at its strings or at what an earlier parse leaves behind. Info strings
// belong to the manifest, so those tests compare them before freeing it.
struct Parsed {
    bool valid;
    JsAppManifestInfo info;
};

// Besides returning the verdict, this checks for each document that reading the info succeeds
// exactly when parsing did.
Parsed parse(const std::string& json) {
    JsAppManifest* manifest = js_app_manifest_alloc();
    Parsed parsed{};
    // The length is passed explicitly, so the empty case reaches the parser as length 0.
    parsed.valid = js_app_manifest_parse_data(manifest, json.data(), uint32_t(json.size()));
    EXPECT_EQ(js_app_manifest_get_info(manifest, &parsed.info), parsed.valid);
    js_app_manifest_free(manifest);
    // The strings died with the manifest.
    parsed.info.id = parsed.info.name = parsed.info.version = parsed.info.description = parsed.info.author = nullptr;
    return parsed;
}

// The extra text lands just before the closing brace, so it must start with its own comma:
// ,"heap_size_kib":1 becomes the fifth member of the object.
std::string manifest_with(const std::string& extra) {
    return R"({"format_version":1,"id":"demo","name":"Demo","version":"1.0")" + extra + "}";
}

// The heap size is in bytes and is compared for valid rows alone; the 0 in refused rows is a
// filler.
struct Case {
    const char* what;
    std::string json;
    bool valid;
    uint32_t heap_size;
};

// Accepted heap sizes run from 1 to 256 KiB, and 256 * 1024 gives the 262144 bytes expected. The
// fraction is dropped before the range is checked: 256.9 becomes 256 and passes, while 0.5 becomes
// 0 and is refused. A heap size of the wrong type counts as absent and yields the default of
// 32768, whereas a wrong type in format_version or id refuses the whole document.
TEST(JsAppManifest, ValidityAndHeapSize) {
    const Case cases[] = {
        {"minimal", manifest_with(""), true, 32768},
        {"heap 256", manifest_with(R"(,"heap_size_kib":256)"), true, 262144},
        {"heap 1", manifest_with(R"(,"heap_size_kib":1)"), true, 1024},
        {"heap 256.9 truncates", manifest_with(R"(,"heap_size_kib":256.9)"), true, 262144},
        {"heap 0", manifest_with(R"(,"heap_size_kib":0)"), false, 0},
        {"heap 0.5 truncates to 0", manifest_with(R"(,"heap_size_kib":0.5)"), false, 0},
        {"heap -1", manifest_with(R"(,"heap_size_kib":-1)"), false, 0},
        {"heap 257", manifest_with(R"(,"heap_size_kib":257)"), false, 0},
        {"heap 1e300", manifest_with(R"(,"heap_size_kib":1e300)"), false, 0},
        {"heap as text", manifest_with(R"(,"heap_size_kib":"64")"), true, 32768},
        {"format 2 warns only", R"({"format_version":2,"id":"demo","name":"Demo","version":"1"})", true, 32768},
        {"format missing", R"({"id":"demo","name":"Demo","version":"1"})", false, 0},
        {"format as text", R"({"format_version":"1","id":"demo","name":"Demo","version":"1"})", false, 0},
        {"id missing", R"({"format_version":1,"name":"Demo","version":"1"})", false, 0},
        {"id a number", R"({"format_version":1,"id":7,"name":"Demo","version":"1"})", false, 0},
        {"name missing", R"({"format_version":1,"id":"demo","version":"1"})", false, 0},
        {"version missing", R"({"format_version":1,"id":"demo","name":"Demo"})", false, 0},
        {"id with a slash", R"({"format_version":1,"id":"../demo","name":"D","version":"1"})", false, 0},
        {"id dot-dot", R"({"format_version":1,"id":"..","name":"D","version":"1"})", false, 0},
        {"id empty", R"({"format_version":1,"id":"","name":"D","version":"1"})", false, 0},
        // The runner refuses these ids, so a package must not carry them.
        {"id with a dash", R"({"format_version":1,"id":"my-app","name":"D","version":"1"})", false, 0},
        {"id with a space", R"({"format_version":1,"id":"my app","name":"D","version":"1"})", false, 0},
        {"id non-ASCII", R"({"format_version":1,"id":"café","name":"D","version":"1"})", false, 0},
        {"id of dots and underscores", R"({"format_version":1,"id":"app.vexa_2","name":"D","version":"1"})", true,
         32768},
        {"id of 33", R"({"format_version":1,"id":")" + std::string(33, 'a') + R"(","name":"D","version":"1"})", false,
         0},
        {"not an object", "[1,2]", false, 0},
        {"not JSON", "{\"format_version\":1,", false, 0},
        {"empty", "", false, 0},
    };
    for(const Case& c : cases) {
        // The expectations are non-fatal, so the remaining rows still run after a failure, and the
        // label tells which row it was.
        const Parsed parsed = parse(c.json);
        EXPECT_EQ(parsed.valid, c.valid) << c.what;
        if(c.valid) {
            EXPECT_EQ(parsed.info.heap_size, c.heap_size) << c.what;
        }
    }
}

TEST(JsAppManifest, OptionalFieldsAndDefaults) {
    JsAppManifest* manifest = js_app_manifest_alloc();
    const std::string full = manifest_with(R"(,"description":"Says hi","author":"Ann","debug":true)");
    ASSERT_TRUE(js_app_manifest_parse_data(manifest, full.data(), uint32_t(full.size())));
    JsAppManifestInfo info;
    ASSERT_TRUE(js_app_manifest_get_info(manifest, &info));
    EXPECT_STREQ(info.id, "demo");
    EXPECT_STREQ(info.name, "Demo");
    EXPECT_STREQ(info.version, "1.0");
    EXPECT_STREQ(info.description, "Says hi");
    EXPECT_STREQ(info.author, "Ann");
    EXPECT_TRUE(info.is_debug);

    // The same manifest is parsed again without being freed. Optional fields of the wrong type do
    // not refuse the document: they read as empty strings, not null, and as false, with nothing
    // left over from the first parse.
    const std::string odd = manifest_with(R"(,"description":5,"author":null,"debug":"yes")");
    ASSERT_TRUE(js_app_manifest_parse_data(manifest, odd.data(), uint32_t(odd.size())));
    // Until this call info still holds what the first parse gave, so it has to be fetched again
    // before comparing.
    ASSERT_TRUE(js_app_manifest_get_info(manifest, &info));
    EXPECT_STREQ(info.description, "");
    EXPECT_STREQ(info.author, "");
    EXPECT_FALSE(info.is_debug);
    js_app_manifest_free(manifest);
}

TEST(JsAppManifest, AFailedParseDropsTheEarlierManifest) {
    JsAppManifest* manifest = js_app_manifest_alloc();
    const std::string good = manifest_with("");
    ASSERT_TRUE(js_app_manifest_parse_data(manifest, good.data(), uint32_t(good.size())));
    // The text is well-formed JSON that breaks a manifest rule, so the earlier content must go
    // even when the failure comes from a value and not from the syntax.
    const std::string bad = manifest_with(R"(,"heap_size_kib":0)");
    EXPECT_FALSE(js_app_manifest_parse_data(manifest, bad.data(), uint32_t(bad.size())));
    JsAppManifestInfo info;
    EXPECT_FALSE(js_app_manifest_get_info(manifest, &info));
    js_app_manifest_free(manifest);
}

TEST(JsAppManifest, ParsesExactlyTheGivenLength) {
    // The trailing bytes are not part of the document.
    const std::string data = manifest_with("") + "garbage";
    JsAppManifest* manifest = js_app_manifest_alloc();
    // The word "garbage" has 7 characters, so this length ends exactly at the closing brace.
    EXPECT_TRUE(js_app_manifest_parse_data(manifest, data.data(), uint32_t(data.size() - 7)));
    // With the full length the same buffer is refused, because text after the object belongs to
    // the document now.
    EXPECT_FALSE(js_app_manifest_parse_data(manifest, data.data(), uint32_t(data.size())));
    js_app_manifest_free(manifest);
}

} // namespace
