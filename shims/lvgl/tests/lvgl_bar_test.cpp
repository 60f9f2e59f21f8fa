// The bar widget of the LVGL stand-in: its value and range, the indicator
// drawn on a small grey display, and the value animation.

#include <memory>

#include "lvgl/testing/lvgl_test_support.h"

using namespace lvgl_test;

namespace {

class BarTest : public LvglTest {
  protected:
    // A 12 x 6 display with a bar over all of it: transparent main part,
    // paddings of 1 (inner area 10 x 4 at (1, 1)), opaque white indicator.
    std::unique_ptr<TestDisplay> disp;
    lv_obj_t* bar = nullptr;

    void SetUp() override {
        LvglTest::SetUp();
        disp = std::make_unique<TestDisplay>(12, 6, LV_COLOR_FORMAT_L8);
        bar = make_bar(12, 6);
    }

    lv_obj_t* make_bar(int32_t w, int32_t h) {
        lv_obj_t* b = lv_bar_create(disp->screen());
        lv_obj_remove_style_all(b);
        lv_obj_set_size(b, w, h);
        lv_obj_set_style_pad_all(b, 1, 0);
        lv_obj_set_style_bg_color(b, lv_color_white(), LV_PART_INDICATOR);
        lv_obj_set_style_bg_opa(b, LV_OPA_COVER, LV_PART_INDICATOR);
        return b;
    }

    // Row y of the display: '#' lit, '.' dark.
    std::string row(int32_t y) {
        lv_refr_now(disp->disp);
        std::string s;
        for(int32_t x = 0; x < lv_display_get_horizontal_resolution(disp->disp); x++) {
            s += disp->px(x, y) > 127 ? '#' : '.';
        }
        return s;
    }
};

TEST_F(BarTest, IndicatorCoversTheValuesShareOfTheInnerArea) {
    EXPECT_EQ(0, lv_bar_get_min_value(bar));
    EXPECT_EQ(100, lv_bar_get_max_value(bar));
    EXPECT_EQ(0, lv_bar_get_value(bar));
    struct Case {
        int32_t set;
        int32_t value; // as read back
        const char* row;
    };
    const Case cases[] = {
        {50, 50, ".#####......"}, {100, 100, ".##########."}, {120, 100, ".##########."},
        {0, 0, "............"},   {-5, 0, "............"},    {35, 35, ".###........"},
    };
    for(const Case& c : cases) {
        lv_bar_set_value(bar, c.set, LV_ANIM_OFF);
        EXPECT_EQ(c.value, lv_bar_get_value(bar)) << c.set;
        EXPECT_EQ(c.row, row(2)) << c.set;
        EXPECT_EQ(c.row, row(4)) << c.set;
        EXPECT_EQ("............", row(0)) << "the padding stays clear";
        EXPECT_EQ("............", row(5));
    }
}

TEST_F(BarTest, RangesClampReverseAndMayHoldASingleValue) {
    lv_bar_set_value(bar, 80, LV_ANIM_OFF);
    lv_bar_set_range(bar, 0, 40);
    EXPECT_EQ(40, lv_bar_get_value(bar)) << "the value follows the range";
    EXPECT_EQ(".##########.", row(2));

    lv_bar_set_range(bar, -10, 10);
    lv_bar_set_value(bar, 0, LV_ANIM_OFF);
    EXPECT_EQ(".#####......", row(2)) << "from the minimum, not from zero";

    // min > max: the values run from the other end.
    lv_bar_set_range(bar, 100, 0);
    EXPECT_EQ(0, lv_bar_get_min_value(bar));
    EXPECT_EQ(100, lv_bar_get_max_value(bar));
    lv_bar_set_value(bar, 30, LV_ANIM_OFF);
    EXPECT_EQ("........###.", row(2));

    // One value only: nothing to divide the length by.
    lv_bar_set_range(bar, 5, 5);
    EXPECT_EQ(5, lv_bar_get_value(bar));
    EXPECT_EQ("............", row(2));
}

TEST_F(BarTest, ATallBarGrowsUpwardsAndAThinOneKeepsAVisibleIndicator) {
    lv_obj_delete(bar);
    lv_obj_t* tall = make_bar(4, 6); // inner area 2 x 4: vertical, widened to 4
    lv_bar_set_value(tall, 50, LV_ANIM_OFF);
    const char* expected[] = {"............", "............", "............",
                              "####........", "####........", "............"};
    for(int32_t y = 0; y < 6; y++)
        EXPECT_EQ(expected[y], row(y)) << y;
}

TEST_F(BarTest, GradientSpansTheWholeInnerAreaAndCornersFollowTheBar) {
    lv_obj_set_style_bg_color(bar, lv_color_black(), LV_PART_INDICATOR);
    lv_obj_set_style_bg_grad_color(bar, lv_color_white(), LV_PART_INDICATOR);
    lv_obj_set_style_bg_grad_dir(bar, LV_GRAD_DIR_HOR, LV_PART_INDICATOR);
    lv_bar_set_value(bar, 100, LV_ANIM_OFF);
    lv_refr_now(disp->disp);
    std::vector<uint32_t> full;
    for(int32_t x = 1; x <= 10; x++)
        full.push_back(disp->px(x, 2));
    EXPECT_LT(full[0], 40u);
    EXPECT_GT(full[9], 215u);

    lv_bar_set_value(bar, 50, LV_ANIM_OFF);
    lv_refr_now(disp->disp);
    for(int32_t x = 1; x <= 5; x++)
        EXPECT_EQ(full[x - 1], disp->px(x, 2)) << "column " << x;
    EXPECT_EQ(0u, disp->px(6, 2));

    // The indicator's rounded ends are cut to its own shape.
    lv_obj_set_style_bg_grad_dir(bar, LV_GRAD_DIR_NONE, LV_PART_INDICATOR);
    lv_obj_set_style_bg_color(bar, lv_color_white(), LV_PART_INDICATOR);
    lv_obj_set_style_radius(bar, 2, LV_PART_INDICATOR);
    EXPECT_EQ("..###.......", row(1));
    EXPECT_EQ(".#####......", row(2));

    // ... and to the bar's own rounded corners.
    lv_obj_set_style_radius(bar, 0, LV_PART_INDICATOR);
    lv_obj_set_style_pad_all(bar, 0, 0);
    lv_obj_set_style_radius(bar, 3, 0);
    lv_bar_set_value(bar, 100, LV_ANIM_OFF);
    EXPECT_EQ(".##########.", row(0));
    EXPECT_EQ("############", row(2));
}

TEST_F(BarTest, AnimatedValueMovesOverTheDurationAndDiesWithTheBar) {
    lv_obj_set_style_anim_duration(bar, 200, 0);
    lv_bar_set_value(bar, 100, LV_ANIM_ON);
    EXPECT_EQ(100, lv_bar_get_value(bar)) << "the target at once";
    EXPECT_EQ("............", row(2)) << "the indicator starts from the old value";
    run_for(100);
    std::string mid = row(2);
    EXPECT_NE("............", mid);
    EXPECT_NE(".##########.", mid);
    run_for(200);
    EXPECT_EQ(".##########.", row(2));

    // A new value during an animation, then the bar deleted mid-way.
    lv_bar_set_value(bar, 0, LV_ANIM_ON);
    run_for(50);
    lv_obj_delete(bar);
    run_for(300);
    EXPECT_EQ(0u, lv_anim_count_running());
}

} // namespace
