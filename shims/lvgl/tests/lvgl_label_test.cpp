// Labels of the LVGL stand-in: sizes, the long modes with their scroll
// timing, recolouring and drawn text.

#include <string>

#include "lvgl/testing/lvgl_test_support.h"

using namespace lvgl_test;

namespace {

// Checks label sizes, drawn pixels and scroll offsets by exact arithmetic. The fixture gives each
// test a black 160 x 16 L8 display whose screen carries the test font and white text, which the
// labels inherit. In this font a letter advances 4 pixels (3 lit, 1 blank), a space or a dot 2,
// and a line is 8 high; the numbers below follow from that. After changing a label, a test updates
// the layout to read sizes, refreshes the display to read pixels, or lets time run to read the
// offset.
class LabelTest : public LvglTest {
  protected:
    void SetUp() override {
        LvglTest::SetUp();
        display = std::make_unique<TestDisplay>(160, 16, LV_COLOR_FORMAT_L8);
        font = std::make_unique<TestFont>();
        // A fatal failure here makes googletest skip the test body, so no test runs with a null
        // font.
        ASSERT_NE(nullptr, font->font);
        lv_obj_set_style_text_font(display->screen(), font->font, 0);
        lv_obj_set_style_text_color(display->screen(), lv_color_white(), 0);
        lv_obj_set_style_bg_opa(display->screen(), LV_OPA_COVER, 0);
        lv_obj_set_style_bg_color(display->screen(), lv_color_black(), 0);
    }
    void TearDown() override {
        // The order matters: the screen's style points at the font, so the display and its labels
        // go first and the font last.
        display.reset();
        LvglTest::TearDown();
        font.reset();
    }
    // Makes a label on the fixture's screen and lays it out at once, so its size can be read
    // straight away. The screen owns it, so tests need not delete it.
    lv_obj_t* label(const char* text, int32_t w = LV_SIZE_CONTENT, int32_t h = LV_SIZE_CONTENT) {
        lv_obj_t* l = lv_label_create(display->screen());
        lv_label_set_text(l, text);
        lv_obj_set_size(l, w, h);
        lv_obj_update_layout(l);
        return l;
    }
    std::unique_ptr<TestDisplay> display;
    std::unique_ptr<TestFont> font;
};

TEST_F(LabelTest, ContentSizeWrapAndText) {
    lv_obj_t* l = label("AB CD");
    EXPECT_EQ(18, lv_obj_get_width(l));
    EXPECT_EQ(8, lv_obj_get_height(l));
    EXPECT_STREQ("AB CD", lv_label_get_text(l));

    // "AB " takes 10 of the 12 pixels and "C" would need 14, so "CD" moves to a second line: 2 x 8
    // = 16.
    lv_obj_t* wrapped = label("AB CD", 12);
    EXPECT_EQ(16, lv_obj_get_height(wrapped)) << "wraps after the space";
    lv_obj_t* word = label("ABCD", 10);
    EXPECT_EQ(16, lv_obj_get_height(word)) << "a word longer than the line breaks inside";
    // "\r\n" counts as one line break and "\r" adds no width: three lines of one letter are 24
    // high and 4 wide.
    lv_obj_t* lines = label("A\nB\r\nC");
    EXPECT_EQ(24, lv_obj_get_height(lines));
    EXPECT_EQ(4, lv_obj_get_width(lines));

    // Letter space goes between characters and not after the last: 18 + 4 gaps = 22. Line space
    // likewise: 8 + 2 + 8 = 18.
    lv_obj_set_style_text_letter_space(l, 1, 0);
    lv_obj_set_style_text_line_space(wrapped, 2, 0);
    lv_obj_update_layout(l);
    EXPECT_EQ(22, lv_obj_get_width(l));
    EXPECT_EQ(18, lv_obj_get_height(wrapped));

    lv_label_set_text_fmt(l, "%d.%d", 1, 2);
    EXPECT_STREQ("1.2", lv_label_get_text(l));
    char buf[8] = "AB";
    lv_label_set_text_static(l, buf);
    buf[1] = 'C';
    EXPECT_EQ(buf, lv_label_get_text(l)) << "the buffer is shown, not copied";
}

TEST_F(LabelTest, MaxWidthLimitsAContentSizedLabel) {
    lv_obj_t* l = lv_label_create(display->screen());
    lv_obj_set_style_max_width(l, 12, 0);
    lv_label_set_text(l, "AB CD");
    lv_obj_update_layout(l);
    // Unwrapped, the text would be 18 wide. The label shrinks to its widest line instead of
    // filling the 12 allowed.
    EXPECT_EQ(10, lv_obj_get_width(l)) << "the wrapped line \"AB \"";
    EXPECT_EQ(16, lv_obj_get_height(l));
}

TEST_F(LabelTest, DotModeEndsTheVisibleTextWithThreeDots) {
    lv_obj_t* l = label("ABCDEFG", 14, 8);
    lv_label_set_long_mode(l, LV_LABEL_LONG_DOT);
    lv_refr_now(display->disp);
    // "AB..." is 14 pixels; the dots are 1 x 1 at x 8, 10 and 12, y 5.
    for(int x : {8, 10, 12})
        EXPECT_EQ(255u, display->px(x, 5)) << x;
    EXPECT_EQ(0u, display->px(9, 5));
    EXPECT_STREQ("ABCDEFG", lv_label_get_text(l)) << "the text itself is kept";

    lv_obj_t* fits = label("AB", 14, 8);
    lv_label_set_long_mode(fits, LV_LABEL_LONG_DOT);
    // Moved down one line to keep clear of the first label. A first dot would be at x 8, y 8 + 5 =
    // 13.
    lv_obj_set_y(fits, 8);
    lv_refr_now(display->disp);
    EXPECT_EQ(0u, display->px(8, 13)) << "no dots when the text fits";
}

TEST_F(LabelTest, ClipModeCutsWithoutChangingTheSize) {
    // Wrapped as "AB" / "CD" / "E"; only the first line is inside.
    lv_obj_t* l = label("ABCDE", 10, 8);
    lv_label_set_long_mode(l, LV_LABEL_LONG_CLIP);
    lv_refr_now(display->disp);
    EXPECT_EQ(10, lv_obj_get_width(l));
    EXPECT_EQ(8, lv_obj_get_height(l));
    EXPECT_EQ(255u, display->px(4, 1));
    // On an unwrapped line "C" would start at x 8; as the start of the second line it would light
    // x 0, y 8 + 1 = 9.
    EXPECT_EQ(0u, display->px(8, 1));
    EXPECT_EQ(0u, display->px(0, 9)) << "nothing below the label";
}

TEST_F(LabelTest, ScrollModeRunsBackAndForthWithDelays) {
    lv_obj_t* l = label("ABCDE", 10, 8); // 20 pixels of text in 10
    lv_obj_set_style_anim_duration(l, 1000, 0);
    lv_label_set_long_mode(l, LV_LABEL_LONG_SCROLL);
    // An lv_label_t begins with its lv_obj_t, so the object pointer can be cast to reach the
    // scroll offset.
    auto* lab = reinterpret_cast<lv_label_t*>(l);
    EXPECT_EQ(0, lab->offset.x);
    run_for(500);
    // Half of the 10 hidden pixels after half of the 1000 ms. The animation moves in timer steps,
    // hence the tolerance of one pixel.
    EXPECT_NEAR(-5, lab->offset.x, 1);
    run_for(500);
    EXPECT_EQ(-10, lab->offset.x);
    run_for(250);
    EXPECT_EQ(-10, lab->offset.x) << "held for the 300 ms playback delay";
    // The time is now 1800 ms: 1000 out, 300 held and 500 of the way back, so half the distance is
    // left.
    run_for(550);
    EXPECT_NEAR(-5, lab->offset.x, 1);
    // A style refresh (a state change) does not restart the scroll.
    lv_obj_add_state(l, LV_STATE_FOCUSED);
    EXPECT_NEAR(-5, lab->offset.x, 1);

    // Text that fits does not scroll.
    lv_label_set_text(l, "AB");
    EXPECT_EQ(0, lab->offset.x);
    // A null callback matches any animation of the label, so this shows that the scroll itself is
    // gone and not just reset to 0.
    EXPECT_EQ(nullptr, lv_anim_get(l, nullptr));
}

TEST_F(LabelTest, CircularScrollLoopsTextPlusThreeSpacesInOneDuration) {
    // 100 pixels of text, a 2-pixel space: one loop is 106 pixels. At
    // 1060 pixels per minute that is 60000 x 106 / 1060 = 6000 ms.
    lv_obj_t* l = label(std::string(25, 'A').c_str(), 50, 8);
    lv_obj_set_style_anim_duration(l, 6000, 0);
    lv_label_set_long_mode(l, LV_LABEL_LONG_SCROLL_CIRCULAR);
    auto* lab = reinterpret_cast<lv_label_t*>(l);
    lv_anim_t* a = lv_anim_get(l, nullptr);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(0, a->start_value);
    EXPECT_EQ(-106, a->end_value);
    EXPECT_EQ(6000, a->duration);
    // With no playback the offset jumps from -106 to 0. The second copy then stands where the
    // first one starts, so the jump is not seen.
    EXPECT_EQ(0u, a->playback_duration);
    run_for(3000);
    EXPECT_NEAR(-53, lab->offset.x, 1);
    run_for(3000 - 5);
    EXPECT_NEAR(-106, lab->offset.x, 1);
    run_for(70); // two steps of the 33 ms animation timer
    EXPECT_NEAR(-1, lab->offset.x, 1) << "starts over without a pause";

    // The second copy follows at 106 pixels: at offset -60 the first ends
    // at 39, the second starts at 46.
    lv_obj_t* shown = label(std::string(25, 'A').c_str(), 160, 8);
    lv_obj_delete(shown);
    // The offset is set by hand below, so the animation must go first or its next step would
    // overwrite it.
    lv_anim_delete(l, nullptr);
    lab->offset.x = -60;
    // Writing the field directly marks nothing for redrawing, so the label has to be invalidated
    // before the refresh.
    lv_obj_invalidate(l);
    lv_refr_now(display->disp);
    EXPECT_EQ(255u, display->px(38, 1)) << "last letter of the first copy";
    EXPECT_EQ(0u, display->px(41, 1)) << "the gap";
    EXPECT_EQ(0u, display->px(45, 1)) << "the gap";
    EXPECT_EQ(255u, display->px(46, 1)) << "first letter of the second copy";
}

TEST_F(LabelTest, DrawnTextMatchesTheGlyphs) {
    TestDisplay small(8, 8, LV_COLOR_FORMAT_L8);
    lv_obj_set_style_text_font(small.screen(), font->font, 0);
    lv_obj_set_style_text_color(small.screen(), lv_color_white(), 0);
    lv_obj_t* l = lv_label_create(small.screen());
    lv_label_set_text(l, "A.");
    lv_refr_now(small.disp);
    // The buffer is compared whole, so a stray pixel fails the test too. "A" fills x 0 to 2 on
    // rows 1 to 5; the dot follows at x 4 on row 5.
    std::vector<uint8_t> expected(64, 0);
    for(int y = 1; y <= 5; y++) {
        for(int x = 0; x < 3; x++)
            expected[(size_t)y * 8 + x] = 255;
    }
    expected[5 * 8 + 4] = 255;
    EXPECT_EQ(expected, small.buf);

    // Centred text in a wider label.
    lv_obj_set_width(l, 8);
    // The letter's 4-pixel advance leaves 4 of the 8 pixels, 2 on each side, so "A" is lit from x
    // 2 to 4.
    lv_obj_set_style_text_align(l, LV_TEXT_ALIGN_CENTER, 0);
    lv_label_set_text(l, "A");
    lv_refr_now(small.disp);
    EXPECT_EQ(0u, small.px(1, 1));
    EXPECT_EQ(255u, small.px(2, 1));
    EXPECT_EQ(255u, small.px(4, 1));
    EXPECT_EQ(0u, small.px(5, 1));
}

TEST_F(LabelTest, RecolourCommandsColourTheirTextAndTakeNoSpace) {
    TestDisplay rgb(20, 8, LV_COLOR_FORMAT_RGB888);
    lv_obj_set_style_text_font(rgb.screen(), font->font, 0);
    lv_obj_set_style_text_color(rgb.screen(), lv_color_white(), 0);
    lv_obj_t* l = lv_label_create(rgb.screen());
    lv_label_set_recolor(l, true);
    // "#FF0000 " with its space opens the red part, the next single "#" closes it, and "##" stands
    // for one "#". What is drawn is "AAA#" with the second letter red.
    lv_label_set_text(l, "A#FF0000 A#A##");
    lv_refr_now(rgb.disp);
    EXPECT_EQ(4 * 4, lv_obj_get_width(l)) << "three letters and one escaped '#'";
    EXPECT_EQ(0xFFFFFFu, rgb.px(0, 1));
    EXPECT_EQ(0xFF0000u, rgb.px(4, 1));
    EXPECT_EQ(0xFFFFFFu, rgb.px(8, 1));
    EXPECT_EQ(0xFFFFFFu, rgb.px(12, 1));

    lv_label_set_recolor(l, false);
    lv_obj_update_layout(l);
    // All 14 characters now count: 13 of 4 pixels and the one space of 2.
    EXPECT_EQ(4 * 13 + 2, lv_obj_get_width(l)) << "without recolouring the commands are text";
}

TEST_F(LabelTest, AnInheritedFontChangeResizesTheLabel) {
    // A copy of the test font with doubled advances, so "AB" grows from 8 to 16 pixels.
    FontBuilder wide = FontBuilder::ascii();
    for(auto& g : wide.glyphs)
        g.adv *= 2;
    TestFont big(wide);
    lv_obj_t* parent = lv_obj_create(display->screen());
    lv_obj_t* l = lv_label_create(parent);
    lv_label_set_text(l, "AB");
    lv_obj_update_layout(l);
    EXPECT_EQ(8, lv_obj_get_width(l));
    // Set on the parent, not the label: the label must drop its cached size although none of its
    // own styles changed.
    lv_obj_set_style_text_font(parent, big.font, 0);
    lv_obj_update_layout(l);
    EXPECT_EQ(16, lv_obj_get_width(l));
    // The parent's style points at `big`, which is destroyed when this function returns, before
    // TearDown deletes the screen. The parent has to go while the font still exists.
    lv_obj_delete(parent);
}

} // namespace
