// Themes from their directories: what reads as a theme, what is left out
// of the list and why, the list's order, the shipped example themes, and
// the picker going round the list.
#include "../theme_picker.h"
#include "vexa_test_support.h"
#include "../vexa_theme.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Themes are written under this path and SetUp clears it, so a test starts with the built-in theme
// and nothing else. copy_factory("vexa/themes") builds the same path from its own prefix, so the
// two must change together.
constexpr const char* themes_dir = "/ext/apps_assets/vexa/themes";

class VexaThemeTest : public vexa_test::VexaModuleTest {
  protected:
    void SetUp() override {
        VexaModuleTest::SetUp();
        // The result goes unchecked, so a card that has no themes directory yet does not fail the
        // set-up.
        storage_simply_remove_recursive(storage(), themes_dir);
        // A theme whose background file is missing is left out of the list, so both files must
        // exist. Plain text is enough as content, because listing a theme does not need a valid
        // picture.
        write("/ext/pictures/bg_72x16.anim", "not decoded here");
        write("/ext/pictures/bg_72x16.png", "not decoded here");
    }
    // A theme directory with this theme.json text.
    static void add_theme(const std::string& name, const std::string& json) {
        // write() makes the parent directories first, so the theme's directory appears together
        // with its file. A failed ASSERT inside write() leaves only that helper: the failure is
        // recorded, but the test runs on.
        write(std::string(themes_dir) + "/" + name + "/theme.json", json);
    }
    // Loads a new model from the card on each call, so it sees what the test has written so far.
    // The names are copied into strings before the model is freed, and nothing returned points
    // into it.
    static std::vector<std::string> list() {
        ThemePickerModel* model = theme_picker_model_alloc();
        theme_picker_model_load(model);
        std::vector<std::string> names;
        for(size_t i = 0; i < theme_picker_model_get_item_count(model); i++)
            names.push_back(vexa_theme_get_name(theme_picker_model_get_item(model, i)));
        theme_picker_model_free(model);
        return names;
    }
    static std::string with_order(int order) {
        return "{\"order\": " + std::to_string(order) + ", \"bg_path\": \"/ext/pictures/bg_72x16.anim\"}";
    }
};

TEST_F(VexaThemeTest, ListPutsOrdersFirstThenNamesWithTheBuiltInThemeAtOrderZero) {
    struct Case {
        const char* name;
        std::string json;
    };
    // The rows are written in an order unlike the expected one, so creation order cannot pass for
    // sorting. Sorted: -5 gives negative; 0 gives alpha, vexa, zeta; 20 gives a_twenty, b_twenty;
    // 998 gives high; 999 gives late.
    const Case cases[] = {
        {"zeta", with_order(0)},                                   // order 0 as the built-in "vexa": by name, after it
        {"alpha", with_order(0)},                                  // order 0, before "vexa" by name
        {"late", "{\"bg_path\": \"/ext/pictures/bg_72x16.png\"}"}, // no order: 999
        {"b_twenty", with_order(20)},
        {"a_twenty", with_order(20)}, // equal orders by name
        {"high", with_order(998)},    // just below the missing order
        {"negative", with_order(-5)},
    };
    for(const Case& c : cases)
        add_theme(c.name, c.json);
    EXPECT_EQ(list(),
              (std::vector<std::string>{"negative", "alpha", "vexa", "zeta", "a_twenty", "b_twenty", "high", "late"}));
}

TEST_F(VexaThemeTest, BrokenThemesAreLeftOutAndTheirFilesStayAsTheyWere) {
    add_theme("good", with_order(5));
    struct Case {
        const char* name;
        const char* json; // nullptr: no theme.json at all
    };
    // The last row differs from the rest: its background is usable, so it stays in the list. Its
    // order falls back to 999, which puts it after "good" with order 5.
    const Case broken[] = {
        {"no_json", nullptr},
        {"not_json", "order: 1"},
        {"no_bg", "{\"order\": 1}"},
        {"bg_not_text", "{\"bg_path\": 12}"},
        {"gif", "{\"bg_path\": \"/ext/pictures/bg_72x16.gif\"}"},
        {"bare_extension", "{\"bg_path\": \"anim\"}"},
        {"missing_file", "{\"bg_path\": \"/ext/pictures/gone_72x16.anim\"}"},
        {"order_not_number", "{\"order\": \"first\", \"bg_path\": \"/ext/pictures/bg_72x16.anim\"}"},
    };
    for(const Case& c : broken) {
        if(c.json) {
            add_theme(c.name, c.json);
        } else {
            // The directory is made without a file, so the loader meets an entry that has no
            // theme.json.
            ASSERT_TRUE(storage_simply_mkpath(storage(), (std::string(themes_dir) + "/" + c.name).c_str()));
        }
    }
    // A plain file beside the directories is no theme either.
    write(std::string(themes_dir) + "/readme.txt", "themes live here");

    // A theme whose order is not a number reads with the missing order.
    EXPECT_EQ(list(), (std::vector<std::string>{"vexa", "good", "order_not_number"}));
    for(const Case& c : broken) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string(themes_dir) + "/" + c.name + "/theme.json";
        // Reading neither creates nor completes a theme's file.
        EXPECT_FALSE(storage_file_exists(storage(), path.c_str()) && !c.json);
        if(c.json) {
            // Comparing the whole text catches a rewrite as well as a loss: no_bg must still hold
            // only its order, with no default background added.
            EXPECT_EQ(read(path), c.json);
        }
    }
}

TEST_F(VexaThemeTest, ReadFillsTheThemeOrKeepsItsNameAndPath) {
    add_theme("sunrise", "{\"bg_path\": \"/ext/pictures/bg_72x16.png\"}");
    // One theme object serves the whole test, so a failed read can be seen to leave the earlier
    // values alone. The info is fetched again after each read.
    VexaTheme* theme = vexa_theme_alloc();
    VexaThemeInfo info;
    vexa_theme_get_info(theme, &info);
    EXPECT_STREQ(info.name, "");
    EXPECT_STREQ(info.bg_path, "");
    EXPECT_EQ(info.bg_type, VexaThemeFileTypeImage);

    ASSERT_TRUE(vexa_theme_read(theme, "sunrise"));
    vexa_theme_get_info(theme, &info);
    EXPECT_STREQ(info.name, "sunrise");
    EXPECT_STREQ(info.bg_path, "/ext/pictures/bg_72x16.png");
    EXPECT_EQ(info.bg_type, VexaThemeFileTypeImage);
    EXPECT_EQ(info.order, VEXA_THEME_ORDER_MISSING);
    EXPECT_FALSE(vexa_theme_is_default(theme));

    // Names that are not one entry of the themes directory never reach
    // storage as a path.
    add_theme("inner", with_order(3));
    // "inner" exists, so "../themes/inner" and "inner/" would find a real theme if they were
    // simply joined to the directory; they must fail for their form. "nothing_here" is well formed
    // and fails because no such theme exists.
    for(const char* name : {"", ".", "..", "../themes/inner", "inner/", "a\\b", "nothing_here"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(vexa_theme_read(theme, name));
        vexa_theme_get_info(theme, &info);
        EXPECT_STREQ(info.name, "sunrise");
        EXPECT_STREQ(info.bg_path, "/ext/pictures/bg_72x16.png");
    }

    // The built-in theme reads although SetUp removed the directory and nothing wrote a "vexa"
    // theme. It replaces all of sunrise's values, the order going from 999 to 0.
    ASSERT_TRUE(vexa_theme_read(theme, "vexa"));
    vexa_theme_get_info(theme, &info);
    EXPECT_TRUE(vexa_theme_is_default(theme));
    EXPECT_STREQ(info.bg_path, VEXA_THEME_DEFAULT_BG_PATH);
    EXPECT_EQ(info.bg_type, VexaThemeFileTypeAnim);
    EXPECT_EQ(info.order, 0);
    vexa_theme_free(theme);
}

TEST_F(VexaThemeTest, FileTypeComesFromTheWholeExtension) {
    struct Case {
        const char* path;
        VexaThemeFileType type;
    };
    // Only the text of the path counts, as none of these files is created. The match is
    // case-sensitive, looks at the last extension alone and needs a name before the dot; anything
    // else gives VexaThemeFileTypeMax.
    for(const Case& c : {Case{"/a/b.bin", VexaThemeFileTypeImage}, Case{"/a/b.png", VexaThemeFileTypeImage},
                         Case{"/a/b.anim", VexaThemeFileTypeAnim}, Case{"/a/b.anim.txt", VexaThemeFileTypeMax},
                         Case{"/a/banim", VexaThemeFileTypeMax}, Case{".png", VexaThemeFileTypeMax},
                         Case{"/a/b.PNG", VexaThemeFileTypeMax}, Case{"", VexaThemeFileTypeMax}}) {
        EXPECT_EQ(vexa_theme_file_type_of(c.path), c.type) << c.path;
    }
}

TEST_F(VexaThemeTest, ShippedExampleThemesReadAfterTheBuiltInOne) {
    // SetUp emptied the directory, so the list holds just the built-in theme and what the build
    // ships. The two shipped ones cover both background types, animation and image.
    copy_factory("vexa/themes");
    EXPECT_EQ(list(), (std::vector<std::string>{"vexa", "aurora", "ember"}));
    VexaTheme* theme = vexa_theme_alloc();
    VexaThemeInfo info;
    ASSERT_TRUE(vexa_theme_read(theme, "aurora"));
    vexa_theme_get_info(theme, &info);
    EXPECT_EQ(info.bg_type, VexaThemeFileTypeAnim);
    ASSERT_TRUE(vexa_theme_read(theme, "ember"));
    vexa_theme_get_info(theme, &info);
    EXPECT_EQ(info.bg_type, VexaThemeFileTypeImage);
    vexa_theme_free(theme);
}

// Collects the picker's choices in order. record is static so that it fits a plain callback
// pointer, and the object itself travels as the context, so it must outlive the callback's
// registration.
struct Chosen {
    std::vector<uint32_t> indexes;
    static void record(uint32_t index, void* context) {
        static_cast<Chosen*>(context)->indexes.push_back(index);
    }
};

TEST_F(VexaThemeTest, PickerGoesRoundTheListAndChoosesWithOkBackOrStart) {
    add_theme("alpha", with_order(1));
    add_theme("beta", with_order(2));
    ThemePickerModel* model = theme_picker_model_alloc();
    theme_picker_model_load(model);
    // The built-in theme has order 0, alpha 1 and beta 2, so here the indexes equal the orders.
    // The steps below rely on that.
    ASSERT_EQ(theme_picker_model_get_item_count(model), 3u);
    EXPECT_EQ(theme_picker_model_get_item_index_by_name(model, "beta"), 2);
    // A profile's deleted theme opens the picker on the first item.
    EXPECT_EQ(theme_picker_model_get_item_index_by_name(model, "deleted"), -1);

    ThemePicker* picker = theme_picker_alloc(root(*front));
    Chosen chosen;
    theme_picker_set_callback(picker, Chosen::record, &chosen);
    theme_picker_set_model(picker, model);
    Widget* base = theme_picker_get_base(picker);

    struct Step {
        InputKey key;
        InputType type;
        bool consumed;
        uint32_t shown;
    };
    // Each row starts from the item the row before left: Down goes 0 to 2, Up 2 to 0, Up 0 to 1,
    // and the rest stay on 1. Inserting a row changes what the later ones must expect.
    const Step steps[] = {
        {InputKeyDown, InputTypeShort, true, 2},                                          // before the first: the last
        {InputKeyUp, InputTypeShort, true, 0},                                            // after the last: the first
        {InputKeyUp, InputTypeShort, true, 1},    {InputKeyUp, InputTypePress, false, 1}, // only Short presses move it
        {InputKeyUp, InputTypeLong, false, 1},    {InputKeyLeft, InputTypeShort, false, 1},
        {InputKeyOk, InputTypeShort, true, 1},    {InputKeyBack, InputTypeShort, true, 1},
        {InputKeyStart, InputTypeShort, true, 1},
    };
    for(const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "key " << int(s.key) << " type " << int(s.type));
        const InputEvent event = module_test::key(s.key, s.type);
        EXPECT_EQ(widget_input(base, &event), s.consumed);
        EXPECT_EQ(theme_picker_get_current_item(picker), s.shown);
    }
    // One entry each for Ok, Back and Start, all on item 1. The moves add nothing, so browsing
    // alone does not report a choice.
    EXPECT_EQ(chosen.indexes, (std::vector<uint32_t>{1, 1, 1}));

    // Without a callback Back is still the picker's.
    theme_picker_set_callback(picker, nullptr, nullptr);
    const InputEvent back = module_test::key(InputKeyBack);
    EXPECT_TRUE(widget_input(base, &back));
    // The picker is freed before the model it was given, so it is never left holding a model that
    // is gone.
    theme_picker_free(picker);
    theme_picker_model_free(model);
}

} // namespace
