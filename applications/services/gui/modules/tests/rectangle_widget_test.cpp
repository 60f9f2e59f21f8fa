// The rectangle module drawn on the front display: a solid fill with its
// alpha, a border without fill, a horizontal gradient that fades out, and a
// large radius that really rounds the corners.
#include "gui_modules/testing/module_test_support.h"
#include "gui_modules/rectangle_widget.h"

#include <gtest/gtest.h>

namespace {

using module_test::ModuleTest;

constexpr Color Black = {0, 0, 0, 0xFF};
constexpr Color Red = {0, 0, 0xFF, 0xFF};
constexpr Color Green = {0, 0xFF, 0, 0xFF};
constexpr Color TransparentBlue = {0xFF, 0, 0, 0};

class RectangleWidgetTest : public ModuleTest {
  protected:
    void SetUp() override {
        ModuleTest::SetUp();
        parent = root(*front);
        widget_set_size(parent, 72, 16);
        widget_set_background_color(parent, Black);
    }
    RectangleWidget* rectangle(size_t width, size_t height, int32_t radius) {
        RectangleWidget* r = rectangle_widget_alloc(parent);
        rectangle_widget_set_size(r, width, height, radius);
        return r;
    }
    static uint32_t red_of(uint32_t rgb) {
        return rgb >> 16;
    }

    Widget* parent = nullptr;
};

TEST_F(RectangleWidgetTest, SolidFillAndBorderOnly) {
    RectangleWidget* solid = rectangle(10, 8, 0);
    rectangle_widget_set_background(solid, RectangleWidgetBackgroundSolid, Red, Black);
    rectangle_widget_set_border(solid, 0, Black);

    RectangleWidget* frame = rectangle(10, 8, 0);
    widget_set_pos(rectangle_widget_get_base(frame), 20, 0);
    rectangle_widget_set_background(frame, RectangleWidgetBackgroundNone, Red, Red);
    rectangle_widget_set_border(frame, 2, Green);
    lv_refr_now(front->disp);

    EXPECT_EQ(front->px(0, 0), 0xFF0000u);
    EXPECT_EQ(front->px(9, 7), 0xFF0000u);
    EXPECT_EQ(front->px(10, 0), 0x000000u);
    // The border's two pixels, and the parent showing through inside.
    EXPECT_EQ(front->px(20, 3), 0x00FF00u);
    EXPECT_EQ(front->px(21, 3), 0x00FF00u);
    EXPECT_EQ(front->px(24, 4), 0x000000u);
}

TEST_F(RectangleWidgetTest, HorizontalGradientFadesLeftToRight) {
    RectangleWidget* r = rectangle(40, 4, 0);
    rectangle_widget_set_background(r, RectangleWidgetBackgroundGradientH, Red, TransparentBlue);
    lv_refr_now(front->disp);
    const uint32_t left = red_of(front->px(0, 1));
    const uint32_t middle = red_of(front->px(20, 1));
    const uint32_t right = red_of(front->px(39, 1));
    EXPECT_GE(left, 0xF0u);
    EXPECT_LT(middle, left);
    EXPECT_GT(middle, right);
    EXPECT_LE(right, 0x10u);
}

TEST_F(RectangleWidgetTest, RadiusKeepsItsFullValue) {
    // 300 as a signed byte would be 44; either rounds a 16 x 16 box fully,
    // so the radius is checked where they differ: in the style itself.
    RectangleWidget* r = rectangle(16, 16, 300);
    rectangle_widget_set_background(r, RectangleWidgetBackgroundSolid, Red, Black);
    rectangle_widget_set_border(r, 300, Green);
    lv_obj_t* obj = &rectangle_widget_get_base(r)->base;
    EXPECT_EQ(lv_obj_get_style_radius(obj, 0), 300);
    EXPECT_EQ(lv_obj_get_style_border_width(obj, 0), 300);

    RectangleWidget* round = rectangle(16, 16, 300);
    widget_set_pos(rectangle_widget_get_base(round), 30, 0);
    rectangle_widget_set_background(round, RectangleWidgetBackgroundSolid, Red, Black);
    rectangle_widget_set_border(round, 0, Black);
    lv_refr_now(front->disp);
    EXPECT_EQ(front->px(30, 0), 0x000000u); // the corner is cut away
    EXPECT_EQ(front->px(38, 8), 0xFF0000u);
}

} // namespace
