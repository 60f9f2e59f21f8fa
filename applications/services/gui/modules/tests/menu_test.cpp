// Icon menus: the parts of an item and their states, keys, selection by
// position with and without snapping, and icons that are images or
// animations playing only while focused.
#include "gui_modules/menu.h"

#include "anim_menu_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using menu_test::MenuFilesTest;
using module_test::key;
using module_test::text_of;

// The children of an item, in their order.
enum Part { Icon = 0, Animated = 1, Text = 2, SubLabel = 3, Arrow = 4 };

// Indexes reported by chosen items, shared by the tests here. Items are added with a caller's
// index that mostly differs from their position, keys or a selection by position move the focus,
// and Ok or Start hands the focused item's index to the callback that fills this vector. The tests
// then compare the vector with the focus and the parts of each item, read from the LVGL object
// tree. SetUp clears it per test, so a loop over displays must clear it again or look only at the
// last entry.
std::vector<uint32_t> g_chosen;

// Stores the caller's index, not the position that menu_get_selected_item_index returns.
void choose(uint32_t index, void*) {
    g_chosen.push_back(index);
}

// A 2 x 2 L8 image in LVGL's binary format.
std::vector<uint8_t> small_image() {
    // Value-initialised, so header fields not set below are zero in the file.
    lv_image_header_t header{};
    header.magic = LV_IMAGE_HEADER_MAGIC;
    header.cf = LV_COLOR_FORMAT_L8;
    header.w = 2;
    header.h = 2;
    // One byte per L8 pixel and no padding, so a row of 2 pixels takes 2 bytes.
    header.stride = 2;
    // The 4 extra bytes are the 2 x 2 pixels at level 0x80. The same fill under the header is
    // overwritten by the copy that follows.
    std::vector<uint8_t> file(sizeof(header) + 4, 0x80);
    memcpy(file.data(), &header, sizeof(header));
    return file;
}

// Reaches into a menu by child position: items are children of the list, and parts are children of
// an item in the order of Part. This ties the helpers to the order in which the menu creates its
// objects.
class MenuTest : public MenuFilesTest {
  protected:
    void SetUp() override {
        MenuFilesTest::SetUp();
        g_chosen.clear();
    }
    static lv_obj_t* list(Menu* menu) {
        return &menu_get_base(menu)->base;
    }
    static lv_obj_t* item(Menu* menu, int i) {
        return lv_obj_get_child(list(menu), i);
    }
    static lv_obj_t* part(Menu* menu, int i, Part p) {
        return lv_obj_get_child(item(menu, i), p);
    }
    // The cast is valid only for the Animated part, whose object is itself the start of an
    // AnimPlayer.
    static AnimPlayer* animated(Menu* menu, int i) {
        return reinterpret_cast<AnimPlayer*>(part(menu, i, Animated));
    }
    static lv_obj_t* focused(Menu* menu) {
        return lv_group_get_focused(reinterpret_cast<MenuBase*>(menu)->group);
    }
    // Sends a short press unless told otherwise and returns whether the menu consumed it.
    static bool press(Menu* menu, InputKey k, InputType type = InputTypeShort) {
        InputEvent event = key(k, type);
        return widget_input(menu_get_base(menu), &event);
    }
    static bool hidden(lv_obj_t* obj) {
        return lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN);
    }
    static bool has_focus_state(lv_obj_t* obj) {
        return lv_obj_has_state(obj, LV_STATE_FOCUSED);
    }
    // Returns void because ASSERT_TRUE leaves the function with a plain return. A failed write
    // marks the test as failed but does not stop the caller.
    static void write_image(const char* path) {
        const std::vector<uint8_t> file = small_image();
        ASSERT_TRUE(storage_simply_write_entire_file(storage(), path, file.data(), file.size()));
    }
};

TEST_F(MenuTest, ItemsShowTheirPartsAndFollowTheFocus) {
    // The file has to exist before items are added, so that the menu finds a still image there.
    write_image("/ext/icon.image");
    for(auto* display : displays()) {
        g_chosen.clear();
        Menu* menu = menu_alloc(root(*display));
        menu_add_item(menu, "Plain", nullptr, "/ext/icon.image", 7, choose, nullptr);
        menu_add_item(menu, "Arrow", "", "/ext/icon.image", 8, choose, nullptr);
        menu_add_item(menu, "Both", "sub", "/ext/icon.image", 9, nullptr, nullptr);

        // Listed in the order of Part, so that the part number picks the expected class.
        const lv_obj_class_t* classes[] = {&menu_icon_lvgl_class, &menu_icon_animated_lvgl_class, &lv_label_class,
                                           &menu_sublabel_lvgl_class, &menu_arrow_lvgl_class};
        ASSERT_EQ(lv_obj_get_child_count(item(menu, 0)), 5u);
        for(int p = Icon; p <= Arrow; p++)
            EXPECT_EQ(lv_obj_get_class(part(menu, 0, Part(p))), classes[p]) << p;
        EXPECT_EQ(lv_obj_get_class(item(menu, 0)), &menu_item_lvgl_class);

        // NULL: neither sub-label nor arrow; "": the arrow alone.
        struct Texts {
            const char* label;
            const char* sub_label;
            const char* arrow;
        } texts[] = {{"Plain", "", ""}, {"Arrow", "", ">"}, {"Both", "sub", ">"}};
        for(int i = 0; i < 3; i++) {
            EXPECT_EQ(text_of(part(menu, i, Text)), texts[i].label);
            EXPECT_EQ(text_of(part(menu, i, SubLabel)), texts[i].sub_label) << i;
            EXPECT_EQ(text_of(part(menu, i, Arrow)), texts[i].arrow) << i;
            EXPECT_EQ(lv_label_get_long_mode(part(menu, i, SubLabel)), LV_LABEL_LONG_CLIP);
            // A still icon: the image shows the file, the player is hidden.
            EXPECT_FALSE(hidden(part(menu, i, Icon)));
            EXPECT_TRUE(hidden(part(menu, i, Animated)));
            // Compared as text: the image's source is the path itself, not a decoded picture.
            EXPECT_STREQ(static_cast<const char*>(lv_image_get_src(part(menu, i, Icon))), "/ext/icon.image");
        }

        // The first item added is focused; its parts but the label carry it.
        EXPECT_EQ(focused(menu), item(menu, 0));
        EXPECT_EQ(menu_get_selected_item_index(menu), 0u);
        // Checks all three items, so it also catches one that kept the focus state after the focus
        // moved on.
        auto expect_focus_on = [&](int focused_item) {
            for(int i = 0; i < 3; i++) {
                const bool on = i == focused_item;
                EXPECT_EQ(has_focus_state(item(menu, i)), on) << i;
                for(Part p : {Icon, Animated, SubLabel, Arrow})
                    EXPECT_EQ(has_focus_state(part(menu, i, p)), on) << i << " part " << p;
                // The label is left out on purpose of the parts that follow the focus, and must
                // never show the state.
                EXPECT_FALSE(has_focus_state(part(menu, i, Text))) << i;
            }
        };
        expect_focus_on(0);

        // Up next, Down previous, no wrap; Ok and Start choose.
        EXPECT_TRUE(press(menu, InputKeyDown));
        expect_focus_on(0);
        EXPECT_TRUE(press(menu, InputKeyOk));
        EXPECT_TRUE(press(menu, InputKeyUp));
        expect_focus_on(1);
        EXPECT_EQ(menu_get_selected_item_index(menu), 1u);
        EXPECT_TRUE(press(menu, InputKeyStart));
        EXPECT_TRUE(press(menu, InputKeyUp));
        // The previous Up reached item 2, the last, so this one must leave the focus there and
        // still be consumed.
        EXPECT_TRUE(press(menu, InputKeyUp));
        expect_focus_on(2);
        EXPECT_TRUE(press(menu, InputKeyOk)) << "no callback, still consumed";
        // Item 0 gave 7 and item 1 gave 8; item 2 has no callback, so its 9 does not appear.
        EXPECT_EQ(g_chosen, (std::vector<uint32_t>{7, 8}));

        for(InputType type : {InputTypePress, InputTypeRelease, InputTypeLong, InputTypeRepeat})
            EXPECT_FALSE(press(menu, InputKeyOk, type)) << type;
        EXPECT_FALSE(press(menu, InputKeyBack));
        // Still the two entries from above: neither the other input types nor Back chose anything.
        EXPECT_EQ(g_chosen.size(), 2u);
        menu_free(menu);
    }
}

TEST_F(MenuTest, EmptyMenuSelectsNothing) {
    Menu* menu = menu_alloc(root(*back));
    // An empty menu answers 0, the same as a menu with its first item selected, so this result
    // alone does not tell them apart.
    EXPECT_EQ(menu_get_selected_item_index(menu), 0u);
    EXPECT_TRUE(press(menu, InputKeyOk));
    EXPECT_TRUE(press(menu, InputKeyUp));
    EXPECT_TRUE(g_chosen.empty());
}

TEST_F(MenuTest, SelectingByPositionScrollsTheItemIntoView) {
    // The back list scrolls to the item itself; the front one snaps and
    // leaves it to the focus.
    for(auto* display : displays()) {
        Menu* menu = menu_alloc(root(*display));
        // Twelve items are more than the list can show at once, which the scroll check below
        // relies on. Indexes start at 100, so a position can't be mistaken for an index.
        for(uint32_t i = 0; i < 12; i++)
            menu_add_item(menu, ("Item " + std::to_string(i)).c_str(), nullptr, "/ext/none.image", 100 + i, choose,
                          nullptr);
        // Positions and sizes are computed lazily by LVGL; without this the selection would scroll
        // from stale coordinates.
        lv_obj_update_layout(display->screen());
        const bool snapping = lv_obj_get_scroll_snap_y(list(menu)) != LV_SCROLL_SNAP_NONE;
        EXPECT_EQ(snapping, display == front.get());

        menu_set_selected_item_index(menu, 9);
        EXPECT_EQ(focused(menu), item(menu, 9));
        EXPECT_EQ(menu_get_selected_item_index(menu), 9u);
        // Selecting has changed the scroll position, so the layout is brought up to date before
        // coordinates are read.
        lv_obj_update_layout(display->screen());
        lv_area_t list_area;
        lv_obj_get_content_coords(list(menu), &list_area);
        lv_area_t item_area;
        lv_obj_get_coords(item(menu, 9), &item_area);
        EXPECT_GT(lv_obj_get_scroll_y(list(menu)), 0);
        // The snapping list places the item by its own rule, so up to 1 pixel above and 2 below
        // the content area is accepted. The list without snapping is held to the exact top further
        // down.
        EXPECT_GE(item_area.y1, list_area.y1 - 1) << "the item is in view";
        EXPECT_LE(item_area.y2, list_area.y2 + 2) << "the item is in view";
        if(!snapping) {
            EXPECT_EQ(item_area.y1, list_area.y1) << "scrolled to the item's top";
        }

        menu_set_selected_item_index(menu, 0);
        lv_obj_update_layout(display->screen());
        lv_obj_get_coords(item(menu, 0), &item_area);
        EXPECT_GE(item_area.y1, list_area.y1) << "back in view at the top";
        if(!snapping) {
            EXPECT_EQ(lv_obj_get_scroll_y(list(menu)), 0);
        }
        EXPECT_TRUE(press(menu, InputKeyOk));
        // Selecting position 0 also moved the focus there, so Ok reports 100 + 0. Only the last
        // entry is read, as the first display's choice is still in the vector.
        EXPECT_EQ(g_chosen.back(), 100u);
        menu_free(menu);
    }
}

TEST_F(MenuTest, AnimatedIconsPlayOnlyWhileTheirItemIsFocused) {
    write_anim("/ext/icons/spin.anim", module_test::counting_frames(4));
    Menu* menu = menu_alloc(root(*front));
    menu_add_item(menu, "One", nullptr, "/ext/icons/spin.anim", 1, nullptr, nullptr);
    menu_add_item(menu, "Two", "", "/ext/icons/spin.anim", 2, nullptr, nullptr);
    for(int i = 0; i < 2; i++) {
        // For an animation the roles are swapped: the still image is hidden and the player shows.
        EXPECT_TRUE(hidden(part(menu, i, Icon)));
        EXPECT_FALSE(hidden(part(menu, i, Animated)));
    }

    // The focused icon runs through its frames; the other shows its first.
    std::vector<uint8_t> first = levels_over(animated(menu, 0), 500);
    EXPECT_GE(first.size(), 4u);
    // The unfocused player gives a single level, that of its first frame, however long it is
    // watched.
    EXPECT_EQ(levels_over(animated(menu, 1), 300), (std::vector<uint8_t>{1}));

    press(menu, InputKeyUp);
    // Read right after the focus has left. The comparison below, made once the other icon has
    // played, shows that this player stands still on the frame it had reached.
    const uint8_t stopped_at = level(animated(menu, 0));
    EXPECT_GE(levels_over(animated(menu, 1), 500).size(), 4u);
    EXPECT_EQ(level(animated(menu, 0)), stopped_at);

    press(menu, InputKeyDown);
    // Getting the focus back must start the same player again, not leave it on the frame where it
    // stopped.
    EXPECT_GE(levels_over(animated(menu, 0), 500).size(), 4u);
    menu_free(menu);
}

TEST_F(MenuTest, MissingAnimatedIconShowsTheLoadErrorImage) {
    Menu* menu = menu_alloc(root(*back));
    menu_add_item(menu, "Lost", nullptr, "/ext/icons/missing.anim", 1, choose, nullptr);
    lv_obj_t* canvas = lv_obj_get_child(part(menu, 0, Animated), 0);
    // An assertion, because the next line reads through this pointer.
    ASSERT_NE(lv_canvas_get_draw_buf(canvas), nullptr);
    // The load-error picture is 9 pixels wide, so the canvas width tells that it took the
    // animation's place.
    EXPECT_EQ(lv_canvas_get_draw_buf(canvas)->header.w, 9u);
    // The item is focused, so time passes for a player that has no animation to play; the item
    // must still answer Ok afterwards.
    run_for(200);
    press(menu, InputKeyOk);
    EXPECT_EQ(g_chosen, (std::vector<uint32_t>{1}));
}

using MenuDeathTest = MenuTest;

TEST_F(MenuDeathTest, MissingTextsOrPositionsStopTheSystem) {
    Menu* menu = menu_alloc(root(*back));
    // A label and an icon path are both required, while the sub-label may be NULL. Each stop
    // happens in a child process, so the menu here stays empty.
    EXPECT_DEATH(menu_add_item(menu, nullptr, nullptr, "/ext/icon.image", 0, nullptr, nullptr), "");
    EXPECT_DEATH(menu_add_item(menu, "x", nullptr, nullptr, 0, nullptr, nullptr), "");
    // Position 0 does not exist in an empty menu, even though the getter would return 0 for it.
    EXPECT_DEATH(menu_set_selected_item_index(menu, 0), "");
    menu_add_item(menu, "x", nullptr, "/ext/icon.image", 0, nullptr, nullptr);
    // With one item, 0 is the only valid position; the first one past the end must stop too.
    EXPECT_DEATH(menu_set_selected_item_index(menu, 1), "");
}

} // namespace
