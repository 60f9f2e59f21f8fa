// The front and back themes: what each class gets on each display, and how
// children inherit the text styles. The widget modules' classes are played
// here by classes of the test's own under the modules' names, registered
// for the modules' roles.
#include "font_registry/font_registry.h"
#include "lvgl_addons/lvgl_addons.h"
#include "rova/rova.h"

#include "peripherals/host_power.h"
#include "lvgl/testing/lvgl_font_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
// Creates objects on a small front display and a larger back one and reads the resolved style
// values back through LVGL. The classes defined here are registered before main, the suite starts
// the font registry once, and each case then gets fresh displays with newly allocated themes. That
// order is needed, since the themes take their fonts from the registry and LVGL applies a theme
// while an object is being made. Class registrations and themes outlast a case; displays and
// objects do not. The last two cases measure label scroll timing with a font built in memory.
#define TEST_CLASS(name, base)                                                                                         \
    extern const lv_obj_class_t name;                                                                                  \
    const lv_obj_class_t name = {&base, nullptr, nullptr, nullptr, nullptr, #name, 0, 0, 0, 0, sizeof(lv_obj_t), 0};
// The macro declares each class extern first, because a const at namespace scope would otherwise
// have internal linkage in C++. A base class has to be defined above the classes that take its
// address.
TEST_CLASS(widget_lvgl_class, lv_obj_class)
TEST_CLASS(menu_lvgl_class, widget_lvgl_class)
TEST_CLASS(menu_item_lvgl_class, lv_obj_class)
TEST_CLASS(submenu_lvgl_class, widget_lvgl_class)
TEST_CLASS(var_item_editor_lvgl_class, lv_obj_class)
TEST_CLASS(dialog_lvgl_class, widget_lvgl_class)
TEST_CLASS(progress_bar_fill_lvgl_class, lv_obj_class)
#undef TEST_CLASS
}

namespace {

// Registered as the modules register theirs; the other roles stay empty.
constexpr LvThemeClassRow test_classes[] = {
    {LvThemeClassWidget, &widget_lvgl_class},
    {LvThemeClassMenu, &menu_lvgl_class},
    {LvThemeClassMenuItem, &menu_item_lvgl_class},
    {LvThemeClassSubmenu, &submenu_lvgl_class},
    {LvThemeClassVarItemEditor, &var_item_editor_lvgl_class},
    {LvThemeClassDialog, &dialog_lvgl_class},
    {LvThemeClassProgressBarFill, &progress_bar_fill_lvgl_class},
};
// Nothing reads the constant; it exists so that its initialiser makes the call, hence
// maybe_unused.
[[maybe_unused]] const bool test_classes_registered = lv_theme_register_classes(test_classes, std::size(test_classes));

// The registry over a "storage" record nothing reaches: LVGL has no drive
// here, so every font but the built-in ones falls back to regular 5.
class ThemeTest : public ::testing::Test {
  protected:
    // Runs once, before the first SetUp, because allocating a theme needs the font loader that the
    // registry installs.
    static void SetUpTestSuite() {
        // Static, so the address held by the record stays valid after this function returns.
        static int storage_placeholder;
        rova_record_create("storage", &storage_placeholder);
        font_registry_startup();
    }
    // The front display is created first and so becomes LVGL's default, until a test selects
    // another.
    void SetUp() override {
        lv_init();
        front = lv_display_create(72, 16);
        themes().push_back(lv_theme_front_alloc(front));
        // Set before a test makes its objects: an object takes its styles from the theme of its
        // display at creation.
        lv_display_set_theme(front, themes().back());
        back = lv_display_create(160, 80);
        themes().push_back(lv_theme_back_alloc(back));
        lv_display_set_theme(back, themes().back());
    }
    void TearDown() override {
        // Removes the displays with their objects, which is why most cases delete nothing
        // themselves. The themes stay allocated.
        lv_deinit();
    }

    // Themes live for good, as on the device.
    static std::vector<lv_theme_t*>& themes() {
        static std::vector<lv_theme_t*> all;
        return all;
    }

    // Builds an object from a bare class in LVGL's two steps: the first allocates it under the
    // active screen, the second applies the theme and runs the constructors. The state is added
    // afterwards, so the values read later are those for that state.
    lv_obj_t* make(lv_display_t* display, const lv_obj_class_t* cls, lv_state_t state = LV_STATE_DEFAULT) {
        lv_obj_t* obj = lv_obj_class_create_obj(cls, lv_display_get_screen_active(display));
        lv_obj_class_init_obj(obj);
        if(state) lv_obj_add_state(obj, state);
        return obj;
    }

    lv_display_t* front = nullptr;
    lv_display_t* back = nullptr;
};

uint32_t rgb(lv_color_t c) {
    // LVGL puts an opaque alpha in the top byte, so 0xFFAAAAAA becomes 0xAAAAAA, the form the
    // tables use.
    return lv_color_to_u32(c) & 0xFFFFFF;
}

TEST_F(ThemeTest, ScreensAndPlainObjects) {
    for(lv_display_t* display : {front, back}) {
        // An object created without a parent is a screen on the default display, so the default
        // decides which theme it gets.
        lv_display_set_default(display);
        lv_obj_t* screen = lv_obj_create(nullptr);
        EXPECT_EQ(lv_obj_get_display(screen), display);
        EXPECT_EQ(lv_obj_get_style_bg_opa(screen, LV_PART_MAIN), LV_OPA_COVER);
        EXPECT_EQ(rgb(lv_obj_get_style_bg_color(screen, LV_PART_MAIN)), 0x000000u);
    }
    // Plain objects differ between the displays in both colour and font size, so a theme applied
    // to the wrong display would fail here.
    lv_obj_t* front_obj = lv_obj_create(lv_display_get_screen_active(front));
    EXPECT_EQ(rgb(lv_obj_get_style_text_color(front_obj, LV_PART_MAIN)), 0x666666u);
    EXPECT_EQ(lv_obj_get_style_text_font(front_obj, LV_PART_MAIN), &lv_font_vexa_regular_5);
    lv_obj_t* back_obj = lv_obj_create(lv_display_get_screen_active(back));
    EXPECT_EQ(rgb(lv_obj_get_style_text_color(back_obj, LV_PART_MAIN)), 0xAAAAAAu);
    EXPECT_EQ(lv_obj_get_style_text_font(back_obj, LV_PART_MAIN), &lv_font_vexa_regular_9);

    lv_theme_t* theme = lv_display_get_theme(back);
    EXPECT_EQ(theme->font_small, &lv_font_vexa_regular_5);
    EXPECT_EQ(theme->font_normal, &lv_font_vexa_regular_9);
    // bold 10 is not on storage here: the registry's fallback.
    EXPECT_EQ(theme->font_large, &lv_font_vexa_regular_5);
}

// A class outside the tables gets nothing of its own and inherits the text
// styles of its parent.
TEST_F(ThemeTest, UnlistedClassInheritsFromItsParent) {
    // The label's class has no role, so its colour and font can only come from the plain object
    // above it.
    lv_obj_t* parent = lv_obj_create(lv_display_get_screen_active(back));
    lv_obj_t* label = lv_label_create(parent);
    EXPECT_EQ(rgb(lv_obj_get_style_text_color(label, LV_PART_MAIN)), 0xAAAAAAu);
    EXPECT_EQ(lv_obj_get_style_text_font(label, LV_PART_MAIN), &lv_font_vexa_regular_9);
    // Disabling the parent leaves the inherited colour as it was: the theme has no separate
    // disabled text colour for a plain object.
    lv_obj_add_state(parent, LV_STATE_DISABLED);
    EXPECT_EQ(rgb(lv_obj_get_style_text_color(label, LV_PART_MAIN)), 0xAAAAAAu);
}

TEST_F(ThemeTest, ClassTables) {
    struct Case {
        const char* what;
        bool on_back;
        const lv_obj_class_t* cls;
        lv_state_t state;
        lv_part_t part;
        lv_style_prop_t prop;
        int32_t expected; // colours as 0xRRGGBB
    };
    // Focus works differently on the two displays: the back inverts the item to black on white,
    // while the front only brightens the text from 0x666666 to 0xFFFFFF and keeps the background
    // transparent. The scrollbar rows read the part from a menu and a submenu, both derived from
    // widget_lvgl_class, and expect length 5 on the back and 3 on the front. The plain object's 0
    // is LVGL's own default, showing that the scrollbar style is not given to everything.
    const Case cases[] = {
        {"back item dim", true, &menu_item_lvgl_class, LV_STATE_DEFAULT, LV_PART_MAIN, LV_STYLE_TEXT_COLOR, 0xAAAAAA},
        {"back item no bg", true, &menu_item_lvgl_class, LV_STATE_DEFAULT, LV_PART_MAIN, LV_STYLE_BG_OPA, 0},
        {"back focused item inverted bg", true, &menu_item_lvgl_class, LV_STATE_FOCUSED, LV_PART_MAIN,
         LV_STYLE_BG_COLOR, 0xFFFFFF},
        {"back focused item inverted text", true, &menu_item_lvgl_class, LV_STATE_FOCUSED, LV_PART_MAIN,
         LV_STYLE_TEXT_COLOR, 0x000000},
        {"back item padding", true, &menu_item_lvgl_class, LV_STATE_DEFAULT, LV_PART_MAIN, LV_STYLE_PAD_TOP, 2},
        {"back item radius", true, &menu_item_lvgl_class, LV_STATE_DEFAULT, LV_PART_MAIN, LV_STYLE_RADIUS, 4},
        {"back menu padding", true, &menu_lvgl_class, LV_STATE_DEFAULT, LV_PART_MAIN, LV_STYLE_PAD_RIGHT, 6},
        {"back widget scrollbar", true, &menu_lvgl_class, LV_STATE_DEFAULT, LV_PART_SCROLLBAR, LV_STYLE_LENGTH, 5},
        {"back editor margin", true, &var_item_editor_lvgl_class, LV_STATE_DEFAULT, LV_PART_MAIN, LV_STYLE_MARGIN_LEFT,
         -3},
        {"back edited editor", true, &var_item_editor_lvgl_class, LV_STATE_EDITED, LV_PART_MAIN, LV_STYLE_BG_OPA,
         LV_OPA_COVER},
        {"back dialog column", true, &dialog_lvgl_class, LV_STATE_DEFAULT, LV_PART_MAIN, LV_STYLE_FLEX_FLOW,
         LV_FLEX_FLOW_COLUMN},
        {"front item dim", false, &menu_item_lvgl_class, LV_STATE_DEFAULT, LV_PART_MAIN, LV_STYLE_TEXT_COLOR, 0x666666},
        {"front focused item white", false, &menu_item_lvgl_class, LV_STATE_FOCUSED, LV_PART_MAIN, LV_STYLE_TEXT_COLOR,
         0xFFFFFF},
        {"front focused item not inverted", false, &menu_item_lvgl_class, LV_STATE_FOCUSED, LV_PART_MAIN,
         LV_STYLE_BG_OPA, 0},
        {"front item margin", false, &menu_item_lvgl_class, LV_STATE_DEFAULT, LV_PART_MAIN, LV_STYLE_MARGIN_TOP, -1},
        {"front submenu rows", false, &submenu_lvgl_class, LV_STATE_DEFAULT, LV_PART_MAIN, LV_STYLE_PAD_ROW, 1},
        {"front widget scrollbar", false, &submenu_lvgl_class, LV_STATE_DEFAULT, LV_PART_SCROLLBAR, LV_STYLE_LENGTH, 3},
        {"front dialog row", false, &dialog_lvgl_class, LV_STATE_DEFAULT, LV_PART_MAIN, LV_STYLE_FLEX_MAIN_PLACE,
         LV_FLEX_ALIGN_SPACE_BETWEEN},
        {"front fill gradient", false, &progress_bar_fill_lvgl_class, LV_STATE_DEFAULT, LV_PART_MAIN,
         LV_STYLE_BG_GRAD_COLOR, 0x16A34A},
        {"front fill colour", false, &progress_bar_fill_lvgl_class, LV_STATE_DEFAULT, LV_PART_MAIN, LV_STYLE_BG_COLOR,
         0x104224},
        {"front plain object no scrollbar style", false, &lv_obj_class, LV_STATE_DEFAULT, LV_PART_SCROLLBAR,
         LV_STYLE_LENGTH, 0},
    };
    for(const Case& c : cases) {
        // A new object for every row, so no state carries over from the row before.
        lv_obj_t* obj = make(c.on_back ? back : front, c.cls, c.state);
        // Returns a union, so the property decides which member may be read: color for the three
        // colour properties used in the table, num for the others.
        lv_style_value_t value = lv_obj_get_style_prop(obj, c.part, c.prop);
        const bool is_colour =
            c.prop == LV_STYLE_TEXT_COLOR || c.prop == LV_STYLE_BG_COLOR || c.prop == LV_STYLE_BG_GRAD_COLOR;
        const int32_t actual = is_colour ? int32_t(rgb(value.color)) : value.num;
        EXPECT_EQ(actual, c.expected) << c.what;
    }
}

// On the front display a list scrolls so that an item comes to rest in the middle; the back theme
// leaves snapping off.
TEST_F(ThemeTest, FrontListsSnapToTheCentre) {
    EXPECT_EQ(lv_obj_get_scroll_snap_y(make(front, &menu_lvgl_class)), LV_SCROLL_SNAP_CENTER);
    EXPECT_EQ(lv_obj_get_scroll_snap_y(make(front, &submenu_lvgl_class)), LV_SCROLL_SNAP_CENTER);
    EXPECT_EQ(lv_obj_get_scroll_snap_y(make(back, &menu_lvgl_class)), LV_SCROLL_SNAP_NONE);
}

// A role styles nothing until its class is registered, and keeps the class
// it was given: the same again is harmless, another one is a fault.
TEST_F(ThemeTest, RoleMatchesOnlyTheClassRegisteredForIt) {
    // Static because the role goes on referring to this class after the case has ended.
    static const lv_obj_class_t late_label = {
        &lv_obj_class, nullptr, nullptr, nullptr, nullptr, "late_label", 0, 0, 0, 0, sizeof(lv_obj_t), 0};
    static const lv_obj_class_t other_label = {
        &lv_obj_class, nullptr, nullptr, nullptr, nullptr, "other_label", 0, 0, 0, 0, sizeof(lv_obj_t), 0};
    auto text_colour = [](lv_obj_t* obj) { return rgb(lv_obj_get_style_text_color(obj, LV_PART_MAIN)); };
    // The base class does not help: a plain lv_obj_class object on this display has 0xAAAAAA text,
    // yet a class derived from it stays unstyled without a role of its own. Black also shows that
    // the screen passes no text colour down.
    EXPECT_EQ(text_colour(make(back, &late_label)), 0x000000u); // unstyled: LVGL's default

    const LvThemeClassRow row[] = {{LvThemeClassLabel, &late_label}};
    EXPECT_TRUE(lv_theme_register_classes(row, 1));
    EXPECT_TRUE(lv_theme_register_classes(row, 1));
    // Needs a new object, since the one made before the registration was themed without it.
    EXPECT_EQ(text_colour(make(back, &late_label)), 0xFFFFFFu); // a label's focused white
    // Same base and same shape, but a different class object: the role goes by the class
    // registered, not by its ancestry.
    EXPECT_EQ(text_colour(make(back, &other_label)), 0x000000u);

    const LvThemeClassRow other[] = {{LvThemeClassLabel, &other_label}};
    // The stop happens in a child process, so in this process the role still belongs to
    // late_label.
    EXPECT_EXIT(lv_theme_register_classes(other, 1), testing::ExitedWithCode(HostExitReset),
                "Another class for a theme role");
}

// One scroll cycle: (text width + 3 spaces) at the speed in pixels a minute.
TEST_F(ThemeTest, LabelAnimSpeedIsTheTimeOfOneCycle) {
    auto builder = lvgl_test::FontBuilder::ascii(); // space 2 px, letters 4 px
    std::vector<uint8_t> file = builder.build();
    lv_font_t* font = lv_binfont_create_from_buffer(file.data(), uint32_t(file.size()));
    ASSERT_NE(font, nullptr);

    struct Case {
        const char* text;
        bool recolor;
        uint32_t speed;
        uint32_t duration;
    };
    // The duration is in milliseconds: width * 60000 / speed. The first row has 25 letters of 4 px
    // plus a gap of 3 spaces of 2 px, so 106 * 60000 / 1060 = 6000. The second gives the same, as
    // the colour code and its closing mark take no width. For \"ab\" it is 14 * 60000 / 7 =
    // 120000, and for the empty text 6 * 60000 / 60000 = 6.
    const Case cases[] = {
        {"abcdefghijklmnopqrstuvwxy", false, 1060, 6000}, // 100 px
        {"#ff0000 abcdefghijklmnopqrstuvwxy#", true, 1060, 6000},
        {"ab", false, 7, 120000}, // (8 + 6) px at 7 px/min
        {"", false, 60000, 6},    // only the gap
    };
    for(const Case& c : cases) {
        lv_obj_t* label = lv_label_create(lv_display_get_screen_active(back));
        // Font, recolour mode and text are set before the speed, because all three decide the
        // width that the duration is worked out from.
        lv_obj_set_style_text_font(label, font, LV_PART_MAIN);
        lv_label_set_recolor(label, c.recolor);
        lv_label_set_text(label, c.text);
        lv_label_ext_set_anim_speed(label, c.speed);
        EXPECT_EQ(lv_obj_get_style_anim_duration(label, LV_PART_MAIN), c.duration) << c.text;
        // The label's style points to the font, so the labels must be gone before the font is
        // destroyed below.
        lv_obj_delete(label);
    }
    lv_binfont_destroy(font);
}

// A speed of zero has no cycle time, as the width is divided by it, so it stops the system just as
// a null label does.
TEST_F(ThemeTest, LabelAnimSpeedMisuseStops) {
    lv_obj_t* label = lv_label_create(lv_display_get_screen_active(back));
    EXPECT_EXIT(lv_label_ext_set_anim_speed(label, 0), testing::ExitedWithCode(HostExitReset), "rova_check failed");
    EXPECT_EXIT(lv_label_ext_set_anim_speed(nullptr, 10), testing::ExitedWithCode(HostExitReset), "rova_check failed");
}

} // namespace
