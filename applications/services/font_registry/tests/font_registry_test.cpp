// The font registry over the storage service: shared loads, reference
// counts, eviction, the fallback font and the "fontstat" command. Each case
// starts the service, so each runs in a process of its own.
#include "../font_registry_internal.h"
#include "lvgl_addons/lvgl_addons.h"

#include "peripherals/host_power.h"
#include "rova/testing/log_capture.h"
#include "lvgl/testing/lvgl_font_builder.h"
#include "cli/testing/command_output.h"
#include "storage/testing/storage_test_support.h"
#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using storage_test::StorageService;

// None of these paths is a built-in one, so every load goes through the cache: 3 gives
// ".../test_3.font".
std::string font_path(int n) {
    return "/ext/apps_assets/shared/fonts/test_" + std::to_string(n) + ".font";
}

class FontRegistryTest : public ::testing::Test {
  protected:
    // The order matters: LVGL is initialised before its storage driver, and both before any font
    // is read from a file. The storage service is a member, so it already runs when the registry's
    // start-up opens the storage record.
    void SetUp() override {
        lv_init();
        lv_storage_driver_init();
        font_registry_startup();
        registry = static_cast<FontRegistry*>(rova_record_open(RECORD_FONT_REGISTRY));
        ASSERT_TRUE(storage_simply_mkpath(service.storage(), FONT_REGISTRY_FONTS_DIR));
        // Every test file gets these same bytes, so the fonts differ only by path and all have the
        // same size.
        font_file = lvgl_test::FontBuilder::ascii().build();
    }
    void TearDown() override {
        rova_record_close(RECORD_FONT_REGISTRY);
    }

    void write_fonts(int count) {
        for(int n = 0; n < count; n++) {
            ASSERT_TRUE(storage_simply_write_entire_file(service.storage(), font_path(n).c_str(), font_file.data(),
                                                         font_file.size()));
        }
    }
    const lv_font_t* load(int n) {
        return font_registry_load_font(registry, font_path(n).c_str());
    }
    // Throws for a path that is not in the cache, so it suits only fonts that are expected to be
    // there.
    size_t references(int n) {
        return registry->loaded_fonts.at(font_path(n)).references;
    }
    bool cached(int n) {
        return registry->loaded_fonts.count(font_path(n)) == 1;
    }

    // Runs "fontstat" with the arguments and returns what it printed.
    std::string fontstat(const char* args) {
        return cli_command_output(fontstat_cli_command_entry, args);
    }

    StorageService service;
    FontRegistry* registry = nullptr;
    std::vector<uint8_t> font_file;
};

TEST_F(FontRegistryTest, SharedLoadsAreCountedAndBuiltinsAreNot) {
    write_fonts(1);
    const lv_font_t* first = load(0);
    const lv_font_t* second = load(0);
    EXPECT_EQ(first, second);
    // A failed load would return the built-in font both times and satisfy the equality above as
    // well, so this rules out the fallback.
    EXPECT_NE(first, &lv_font_vexa_regular_5);
    EXPECT_EQ(references(0), 2u);
    // The entry starts with size 0. The load fills it in from the file's size before it returns.
    EXPECT_EQ(registry->loaded_fonts.at(font_path(0)).estimated_memory_size, font_file.size());
    // A usable font: its glyphs come from the file.
    EXPECT_EQ(lv_font_get_glyph_width(first, 'A', 0), 4);

    EXPECT_EQ(font_registry_load_font(registry, FONT_REGISTRY_REGULAR_5_PATH), &lv_font_vexa_regular_5);
    EXPECT_EQ(font_registry_load_font(registry, FONT_REGISTRY_REGULAR_9_PATH), &lv_font_vexa_regular_9);
    EXPECT_EQ(registry->loaded_fonts.size(), 1u);
    // Returns before the map is searched; a search would not find the font and would stop the
    // system.
    font_registry_unload_font(registry, &lv_font_vexa_regular_9);

    font_registry_unload_font(registry, first);
    EXPECT_EQ(references(0), 1u);
    font_registry_unload_font(registry, second);
    EXPECT_EQ(references(0), 0u);
    // Below the cache limit an unreferenced font stays, and comes back as is.
    EXPECT_EQ(load(0), first);
}

TEST_F(FontRegistryTest, EvictsTheOldestUnreferencedFontOnlyAtTheLimit) {
    write_fonts(10);
    std::vector<const lv_font_t*> fonts;
    // These loads get access numbers 1 to 6, so font 1 holds 2 and font 4 holds 5. That makes font
    // 1 the older candidate once both are released.
    for(int n = 0; n < 6; n++)
        fonts.push_back(load(n));
    font_registry_unload_font(registry, fonts[1]);
    font_registry_unload_font(registry, fonts[4]);
    EXPECT_EQ(registry->loaded_fonts.size(), 6u);

    // The eighth entry reaches the limit: the least recently loaded
    // unreferenced font (1) goes, the other one (4) stays.
    load(6);
    load(7);
    EXPECT_EQ(registry->loaded_fonts.size(), 7u);
    EXPECT_FALSE(cached(1));
    EXPECT_TRUE(cached(4));

    // A later load refreshes 4; with 8 entries again it is the only candidate.
    EXPECT_EQ(load(4), fonts[4]);
    // Only 7 entries are cached here, so this unload evicts nothing itself and font 4 stays until
    // the next load.
    font_registry_unload_font(registry, fonts[4]);
    load(8);
    EXPECT_FALSE(cached(4));
    EXPECT_EQ(registry->loaded_fonts.size(), 7u);

    // With every font referenced the cache grows past the limit.
    load(9);
    // Fonts 1 and 4 were evicted, so they are read from their files again as new entries. The 7
    // cached fonts plus 9, 1 and 4 make 10, and no count is zero, so no eviction finds a
    // candidate.
    load(1);
    load(4);
    EXPECT_EQ(registry->loaded_fonts.size(), 10u);
}

TEST_F(FontRegistryTest, UnloadAtTheLimitEvictsAtOnce) {
    write_fonts(8);
    std::vector<const lv_font_t*> fonts;
    for(int n = 0; n < 8; n++)
        fonts.push_back(load(n));
    // The eighth load did reach the limit, but all the fonts were referenced, so none could go.
    EXPECT_EQ(registry->loaded_fonts.size(), 8u);
    // The count drops to zero before the eviction runs, so the font being unloaded is itself the
    // candidate. It is destroyed within the call, and fonts[3] must not be used afterwards.
    font_registry_unload_font(registry, fonts[3]);
    EXPECT_FALSE(cached(3));
    EXPECT_EQ(registry->loaded_fonts.size(), 7u);
}

TEST_F(FontRegistryTest, UnloadableFontFallsBackToRegular5) {
    ASSERT_TRUE(storage_test::write_file(service.storage(), font_path(0).c_str(), "not a font"));
    LogCapture log;
    for(int n : {0, 1}) { // broken, missing
        const lv_font_t* font = load(n);
        EXPECT_EQ(font, &lv_font_vexa_regular_5);
        // The fallback is a built-in font, so unloading it does nothing. Callers can pair each
        // load with an unload without checking whether the load succeeded.
        font_registry_unload_font(registry, font);
    }
    // A failed load returns before an entry is made, so the next load of that path tries the file
    // again.
    EXPECT_TRUE(registry->loaded_fonts.empty());
    EXPECT_NE(log.text().find("Font \"" + font_path(1) + "\" failed to load, using default"), std::string::npos);
}

TEST_F(FontRegistryTest, FontstatPrintsTheCache) {
    write_fonts(2);
    load(0);
    load(0);
    load(1);
    const std::string size = std::to_string(font_file.size());
    const std::string output = fontstat("");
    // Three loads make two entries, and a shared font counts once in the total: twice the file
    // size, not three times.
    const std::string head = "Loaded: 2 fonts, " + std::to_string(2 * font_file.size()) + " bytes\r\n" +
                             "Font                                Refs     Size\r\n";
    // Only the head is compared by position. The rows follow the order of an unordered map, so
    // each is searched for on its own.
    EXPECT_EQ(output.substr(0, head.size()), head);
    char line[96];
    snprintf(line, sizeof(line), "%-35s %4d %8s\r\n", "test_0", 2, size.c_str());
    EXPECT_NE(output.find(line), std::string::npos) << output;
    snprintf(line, sizeof(line), "%-35s %4d %8s\r\n", "test_1", 1, size.c_str());
    EXPECT_NE(output.find(line), std::string::npos) << output;
}

TEST_F(FontRegistryTest, FontstatArguments) {
    const std::string usage = "Usage: fontstat [options]\r\n"
                              "Print font registry cache state.\r\n"
                              "Options:\r\n"
                              "  -h, --help    Show this help message\r\n";
    EXPECT_EQ(fontstat("-h"), usage);
    EXPECT_EQ(fontstat("--help"), usage);
    EXPECT_EQ(fontstat("-v"), "Unknown argument: -v\r\n" + usage);
}

TEST_F(FontRegistryTest, MisuseStopsTheSystem) {
    write_fonts(1);
    const lv_font_t* font = load(0);
    // Built from the same bytes as the cached font but not through the registry. Unload compares
    // pointers, not contents, so it must refuse this one.
    const lv_font_t* foreign = lv_binfont_create_from_buffer(font_file.data(), uint32_t(font_file.size()));
    // The statement runs in a child process, so the stop does not end the test and the registry
    // here stays unchanged.
    EXPECT_EXIT(font_registry_unload_font(registry, foreign), testing::ExitedWithCode(HostExitReset),
                "Font provided to `unload` is not loaded in this FontRegistry");
    // The count is now 0, but with one entry the font stays cached. The next unload therefore
    // finds it and fails on the count check, not on the search.
    font_registry_unload_font(registry, font);
    // One unload more than loads must not wrap the count.
    EXPECT_EXIT(font_registry_unload_font(registry, font), testing::ExitedWithCode(HostExitReset), "rova_check failed");
    EXPECT_EXIT(font_registry_load_font(registry, nullptr), testing::ExitedWithCode(HostExitReset),
                "rova_check failed");
    EXPECT_EXIT(font_registry_load_font(nullptr, "x"), testing::ExitedWithCode(HostExitReset), "rova_check failed");
    // The registry never took this font over, so the test frees it.
    lv_binfont_destroy(const_cast<lv_font_t*>(foreign));
}

} // namespace
