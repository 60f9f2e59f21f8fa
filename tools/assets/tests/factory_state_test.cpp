// A fresh state directory is a factory-new device: the board fits it a new
// card with the factory contents on "/ext", where the font registry and
// LVGL's drive 'C' find the shared fonts and images.
#include "card_image/card_image.h"
#include "chips/host_chips.h"
#include "ff.h"
#include "state/host_state.h"
#include "font_registry/font_registry.h"
#include "font_registry/testing/font_registry_testing.h"
#include "lvgl_addons/lvgl_addons.h"

#include "storage/testing/storage_test_support.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

using storage_test::ServiceOptions;
using storage_test::StorageService;

constexpr const char* kFileFonts[] = {
    "vexa_regular_7",     "vexa_bold_7", "vexa_bold_10",    "vexa_condensed_7",
    "vexa_superscript_7", "vexa_tiny",   "vexa_regular_14", "lana_pixel_regular_11",
};

constexpr uint64_t kCardSectors = uint64_t(storage_test::BackupSectors) + storage_test::ExternalSectors;

std::string font_path(const char* name) {
    return std::string(FONT_REGISTRY_FONTS_DIR "/") + name + ".font";
}

// A state directory that does not exist yet, inside a temporary one.
class FreshState {
  public:
    FreshState() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ovrelta-factory-XXXXXX").string();
        if(!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
        parent_ = pattern;
        dir_ = parent_ + "/state";
    }
    ~FreshState() {
        host_chips_sd_card().remove();
        std::error_code ignored;
        std::filesystem::remove_all(parent_, ignored);
    }
    const std::string& dir() const {
        return dir_;
    }

  private:
    std::string parent_;
    std::string dir_;
};

TEST(FactoryState, AFreshDeviceFindsTheFactoryFontsAndImages) {
    FreshState state;
    board::host_state_set_dir(state.dir());
    ASSERT_TRUE(board::host_state_is_fresh());
    bool made = false;
    std::string error;
    ASSERT_TRUE(board::host_state_fit_card(kCardSectors, made, error)) << error;
    EXPECT_TRUE(made);
    EXPECT_FALSE(board::host_state_is_fresh());
    ASSERT_TRUE(host_chips_sd_card().insert(board::host_state_path("card.img"), SdCardKind::Emmc, 0, error));

    ServiceOptions options;
    options.insert_card = false; // the state directory's own card
    StorageService service(options);
    lv_init();
    lv_storage_driver_init();
    font_registry_startup();
    auto* registry = static_cast<FontRegistry*>(rova_record_open(RECORD_FONT_REGISTRY));

    for(const char* name : kFileFonts) {
        SCOPED_TRACE(name);
        const lv_font_t* font = font_registry_load_font(registry, font_path(name).c_str());
        EXPECT_NE(font, &lv_font_vexa_regular_5) << "the fallback, not the file";
        EXPECT_EQ(font_registry_testing_references(font_path(name).c_str()), 1u);
        font_registry_unload_font(registry, font);
    }
    // The built-in fonts' own files are there too, through drive 'C'.
    lv_font_t* regular_9 = lv_binfont_create("C:" FONT_REGISTRY_REGULAR_9_PATH);
    ASSERT_NE(regular_9, nullptr);
    EXPECT_EQ(lv_font_get_line_height(regular_9), lv_font_vexa_regular_9.line_height);
    lv_binfont_destroy(regular_9);

    FileInfo info{};
    EXPECT_EQ(storage_common_stat(service.storage(), "/ext/apps_assets/shared/images/info_front_8x8.image", &info),
              FSE_OK);
    EXPECT_EQ(info.size, 12u + 8 * 8 * 4);

    rova_record_close(RECORD_FONT_REGISTRY);
    lv_deinit();
}

TEST(FactoryState, TheFactoryContentsArriveOnceEvenAfterAnEarlyReset) {
    FreshState state;
    board::host_state_set_dir(state.dir());
    // A reset before the card is in: the same directory, still factory-new.
    board::host_state_set_dir(state.dir());
    EXPECT_TRUE(board::host_state_is_fresh());
    bool made = false;
    std::string error;
    ASSERT_TRUE(board::host_state_fit_card(kCardSectors, made, error)) << error;
    EXPECT_FALSE(board::host_state_is_fresh());
    board::host_state_set_dir(state.dir());
    EXPECT_FALSE(board::host_state_is_fresh());
    // The card is kept from then on, with what a user put on it.
    {
        card_image::MountedCard card(board::host_state_path("card.img"), true);
        ASSERT_TRUE(card_image::write_file("1:/mine.txt", "mine", error)) << error;
    }
    ASSERT_TRUE(board::host_state_fit_card(kCardSectors, made, error)) << error;
    EXPECT_FALSE(made);
    card_image::MountedCard card(board::host_state_path("card.img"), false);
    std::string text;
    EXPECT_TRUE(card_image::read_file("1:/mine.txt", text, 64, error)) << error;
    EXPECT_EQ(text, "mine");
}

TEST(FactoryState, AnExistingDirectoryIsNotFresh) {
    FreshState state;
    std::filesystem::create_directories(state.dir());
    board::host_state_set_dir(state.dir());
    EXPECT_FALSE(board::host_state_is_fresh());
}

TEST(FactoryState, AMissingFactoryTreeIsReported) {
    FreshState state;
    board::host_state_set_dir(state.dir());
    const std::string factory = board::host_state_factory_dir();
    board::host_state_set_factory_dir(state.dir() + "/no-such-tree");
    bool made = false;
    std::string error;
    EXPECT_FALSE(board::host_state_fit_card(kCardSectors, made, error));
    EXPECT_NE(error.find("no factory tree"), std::string::npos) << error;
    EXPECT_TRUE(board::host_state_is_fresh()) << "tried again at the next boot";
    // The next boot finds the card made and the tree back: the contents
    // arrive then.
    board::host_state_set_factory_dir(factory);
    ASSERT_TRUE(board::host_state_fit_card(kCardSectors, made, error)) << error;
    EXPECT_FALSE(made);
    EXPECT_FALSE(board::host_state_is_fresh());
    card_image::MountedCard card(board::host_state_path("card.img"), false);
    FILINFO info;
    EXPECT_EQ(f_stat("1:/apps_assets/shared/ca/cacert.pem", &info), FR_OK);
}

} // namespace
