// The navigation bar: header or breadcrumbs of the pushed locations.
#include "gui_modules/nav_bar.h"

#include "gui_modules/testing/module_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using module_test::ModuleTest;
using module_test::text_of;

const std::string hs = "\xE2\x80\x8A"; // hair space

// These values are child positions under the bar's base object, so reordering the children the bar
// creates would point these lookups at the wrong objects.
enum NavBarChild { HeaderImage = 0, HeaderLabel = 1, Breadcrumbs = 2 };

lv_obj_t* child(NavBar* bar, int index) {
    return lv_obj_get_child(&nav_bar_get_base(bar)->base, index);
}
bool hidden(lv_obj_t* obj) {
    return lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN);
}

class NavBarTest : public ModuleTest {};

TEST_F(NavBarTest, BreadcrumbsOfNestedLocations) {
    NavBar* bar = nav_bar_alloc(root(*back));
    nav_bar_set_header_text(bar, "Settings");
    EXPECT_FALSE(hidden(child(bar, HeaderLabel)));
    EXPECT_TRUE(hidden(child(bar, Breadcrumbs)));
    // Recolor has to be on, or the label would print the "#FFFFFF A #" markup as plain text.
    EXPECT_TRUE(lv_label_get_recolor(child(bar, Breadcrumbs)));
    // The mask drops the alpha byte that lv_color_to_u32 adds, leaving RGB. This grey shows for
    // the text outside the white markup, that is, the parent locations.
    EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(child(bar, Breadcrumbs), LV_PART_MAIN)) & 0xFFFFFF,
              0x777777u);

    // The caller's buffer is copied.
    std::string name = "A";
    nav_bar_push_location(bar, name.c_str());
    // Overwriting the string after the push would show up in the three-level trail below, where
    // "A" has to be composed again without its markup.
    name = "X";
    EXPECT_EQ(text_of(child(bar, Breadcrumbs)), ">" + hs + "#FFFFFF A #");
    nav_bar_push_location(bar, "B");
    nav_bar_push_location(bar, "C");
    // Only the last location carries the white markup, so pushing "C" also strips it from "B". The
    // first ">" has no hair space before it, the later ones have one on both sides.
    EXPECT_EQ(text_of(child(bar, Breadcrumbs)), ">" + hs + "A" + hs + ">" + hs + "B" + hs + ">" + hs + "#FFFFFF C #");
    EXPECT_FALSE(hidden(child(bar, Breadcrumbs)));
    EXPECT_TRUE(hidden(child(bar, HeaderLabel)));

    // Popping moves the highlight back to the new last location.
    nav_bar_pop_location(bar);
    EXPECT_EQ(text_of(child(bar, Breadcrumbs)), ">" + hs + "A" + hs + ">" + hs + "#FFFFFF B #");
    // These two pops empty the trail, which brings back the header with the text set before any
    // push.
    nav_bar_pop_location(bar);
    nav_bar_pop_location(bar);
    EXPECT_TRUE(hidden(child(bar, Breadcrumbs)));
    EXPECT_FALSE(hidden(child(bar, HeaderLabel)));
    EXPECT_EQ(text_of(child(bar, HeaderLabel)), "Settings");

    nav_bar_push_location(bar, "A");
    nav_bar_push_location(bar, "B");
    // Reset drops both locations at once. The pop that dies afterwards confirms that none was
    // left, since popping an empty trail is fatal.
    nav_bar_reset_location(bar);
    EXPECT_TRUE(hidden(child(bar, Breadcrumbs)));
    EXPECT_DEATH(nav_bar_pop_location(bar), "");
}

TEST_F(NavBarTest, HeaderImageTextAndVisibility) {
    for(lvgl_test::TestDisplay* display : displays()) {
        NavBar* bar = nav_bar_alloc(root(*display));
        EXPECT_TRUE(hidden(child(bar, HeaderImage)));
        nav_bar_set_header_image(bar, "/ext/apps_assets/shared/images/nothing.image");
        EXPECT_FALSE(hidden(child(bar, HeaderImage)));
        nav_bar_set_header_image(bar, nullptr);
        EXPECT_TRUE(hidden(child(bar, HeaderImage)));
        EXPECT_EQ(lv_image_get_src(child(bar, HeaderImage)), nullptr);
        // A null text becomes an empty string in the label, which text_of can turn into a
        // std::string.
        nav_bar_set_header_text(bar, nullptr);
        EXPECT_EQ(text_of(child(bar, HeaderLabel)), "");
        // The expected font is asked of the label's own theme, so the same check holds on both
        // displays.
        EXPECT_EQ(lv_obj_get_style_text_font(child(bar, HeaderLabel), LV_PART_MAIN),
                  lv_theme_get_font_small(child(bar, HeaderLabel)));
        EXPECT_EQ(lv_obj_get_style_text_letter_space(child(bar, HeaderLabel), LV_PART_MAIN), 1);
        nav_bar_set_visible(bar, false);
        EXPECT_FALSE(widget_is_visible(nav_bar_get_base(bar)));
        // Freed with its locations.
        nav_bar_push_location(bar, "Wi-Fi");
        nav_bar_free(bar);
    }
}

} // namespace
