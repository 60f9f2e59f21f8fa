// SnapImage: the copy of its display's frame and the blur and dim applied
// to it.
#include "gui_modules/testing/module_test_support.h"
#include "gui_modules/snap_image.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

class SnapImageTest : public module_test::ModuleTest {
  protected:
    static lv_draw_buf_t* buf(SnapImage* snap) {
        return lv_canvas_get_draw_buf(lv_obj_get_child(&snap_image_get_base(snap)->base, 0));
    }
    static Bytes pixels(SnapImage* snap) {
        const lv_draw_buf_t* b = buf(snap);
        return Bytes(b->data, b->data + size_t(b->header.stride) * b->header.h);
    }
    // The front display's frame as one grey level, with one pixel of
    // another level at (x, y).
    void paint_front(uint8_t level, int32_t x = -1, int32_t y = -1, uint8_t spot = 0) {
        std::fill(front->buf.begin(), front->buf.end(), level);
        if(x >= 0) std::fill_n(front->buf.begin() + (y * 72 + x) * 3, 3, spot);
    }
    // Grey level of the copy at (x, y), checking the three bytes agree.
    static uint8_t level(SnapImage* snap, int32_t x, int32_t y) {
        const uint8_t* p = buf(snap)->data + y * buf(snap)->header.stride + x * 3;
        EXPECT_EQ(p[0], p[1]);
        EXPECT_EQ(p[1], p[2]);
        return p[0];
    }
};

TEST_F(SnapImageTest, CopiesTheWholeFrameOfItsDisplay) {
    struct Case {
        lvgl_test::TestDisplay* display;
        uint32_t width, height, size;
        lv_color_format_t cf;
    };
    for(const Case& c : {Case{front.get(), 72, 16, 3456, LV_COLOR_FORMAT_RGB888},
                         Case{back.get(), 160, 80, 12800, LV_COLOR_FORMAT_L8}}) {
        SCOPED_TRACE(c.width);
        SnapImage* snap = snap_image_alloc(root(*c.display));
        lv_obj_update_layout(c.display->screen());
        EXPECT_EQ(buf(snap)->header.w, c.width);
        EXPECT_EQ(buf(snap)->header.h, c.height);
        EXPECT_EQ(buf(snap)->header.cf, c.cf);
        EXPECT_EQ(widget_get_width(snap_image_get_base(snap)), int32_t(c.width));
        EXPECT_EQ(widget_get_height(snap_image_get_base(snap)), int32_t(c.height));

        for(size_t i = 0; i < c.display->buf.size(); i++)
            c.display->buf[i] = uint8_t(i * 7);
        snap_image_capture_display(snap);
        EXPECT_EQ(pixels(snap).size(), c.size);
        EXPECT_EQ(pixels(snap), c.display->buf);

        // A still: later frames do not reach it until the next capture.
        c.display->buf[0] ^= 0xFF;
        EXPECT_NE(pixels(snap), c.display->buf);
        snap_image_free(snap);
    }
}

TEST_F(SnapImageTest, UniformGreyStaysUniformUnderBlur) {
    SnapImage* snap = snap_image_alloc(root(*front));
    paint_front(90);
    for(uint8_t strength : {127, 255}) {
        snap_image_set_effect(snap, SnapImageEffectBlur, strength);
        snap_image_capture_display(snap);
        // Corners, edges and the inside alike.
        EXPECT_EQ(pixels(snap), Bytes(3456, 90)) << int(strength);
    }
}

TEST_F(SnapImageTest, BlurPassesFollowTheStrength) {
    SnapImage* snap = snap_image_alloc(root(*front));
    // A bright spot of 162 on black, away from the edges.
    paint_front(0, 10, 8, 162);
    struct Case {
        uint8_t strength;
        uint8_t centre;    // at (10, 8)
        uint8_t neighbour; // at (11, 8)
        uint8_t two_away;  // at (12, 8)
    };
    // One pass spreads the spot over 3 x 3 (162 / 9 = 18); a second over
    // 5 x 5, the centre then summing nine 18s (18), (11, 8) six of them
    // (108 / 9 = 12) and (12, 8) three (54 / 9 = 6).
    for(const Case& c : {Case{126, 162, 0, 0}, Case{127, 18, 18, 0}, Case{253, 18, 18, 0}, Case{254, 18, 12, 6},
                         Case{255, 18, 12, 6}}) {
        snap_image_set_effect(snap, SnapImageEffectBlur, c.strength);
        snap_image_capture_display(snap);
        EXPECT_EQ(level(snap, 10, 8), c.centre) << int(c.strength);
        EXPECT_EQ(level(snap, 11, 8), c.neighbour) << int(c.strength);
        EXPECT_EQ(level(snap, 12, 8), c.two_away) << int(c.strength);
        EXPECT_EQ(level(snap, 0, 0), 0) << int(c.strength);
    }
}

TEST_F(SnapImageTest, BlurAtTheBorderAveragesOnlyPixelsInside) {
    SnapImage* snap = snap_image_alloc(root(*front));
    // A corner spot: the corner averages four pixels (180 / 4 = 45), the
    // edge pixels beside it six (30), the one inside nine (20).
    paint_front(0, 0, 0, 180);
    snap_image_set_effect(snap, SnapImageEffectBlur, 127);
    snap_image_capture_display(snap);
    EXPECT_EQ(level(snap, 0, 0), 45);
    EXPECT_EQ(level(snap, 1, 0), 30);
    EXPECT_EQ(level(snap, 0, 1), 30);
    EXPECT_EQ(level(snap, 1, 1), 20);
    EXPECT_EQ(level(snap, 2, 0), 0);
}

TEST_F(SnapImageTest, DimDarkensAfterTheBlur) {
    SnapImage* snap = snap_image_alloc(root(*front));
    paint_front(200, 10, 8, 20);
    snap_image_set_effect(snap, SnapImageEffectDim, 255);
    snap_image_capture_display(snap);
    EXPECT_EQ(pixels(snap), Bytes(3456, 0));

    // Half way: each channel as LVGL darkens it.
    snap_image_set_effect(snap, SnapImageEffectDim, 128);
    snap_image_capture_display(snap);
    EXPECT_EQ(level(snap, 0, 0), lv_color_darken(lv_color_make(200, 200, 200), 128).red);
    EXPECT_LT(level(snap, 0, 0), 110);
    EXPECT_GT(level(snap, 0, 0), 90);

    // Off again: the plain frame.
    snap_image_set_effect(snap, SnapImageEffectDim, 0);
    snap_image_capture_display(snap);
    EXPECT_EQ(level(snap, 0, 0), 200);
    EXPECT_EQ(level(snap, 10, 8), 20);

    // Blur first: the dark spot is spread before the whole is darkened.
    snap_image_set_effect(snap, SnapImageEffectBlur, 127);
    snap_image_set_effect(snap, SnapImageEffectDim, 128);
    snap_image_capture_display(snap);
    const uint8_t blurred = (8 * 200 + 20) / 9;
    EXPECT_EQ(level(snap, 10, 8), lv_color_darken(lv_color_make(blurred, blurred, blurred), 128).red);
}

TEST_F(SnapImageTest, CaptureShowsOnTheDisplay) {
    SnapImage* snap = snap_image_alloc(root(*front));
    paint_front(0, 5, 5, 0xC0);
    snap_image_capture_display(snap);
    // The display redraws over its own buffer, from the copy.
    paint_front(0x10);
    lv_obj_invalidate(front->screen());
    lv_refr_now(front->disp);
    EXPECT_EQ(front->px(5, 5), 0xC0C0C0u);
    EXPECT_EQ(front->px(4, 5), 0u);
}

using SnapImageDeathTest = SnapImageTest;

TEST_F(SnapImageDeathTest, EffectsNeedAnRgbDisplay) {
    SnapImage* snap = snap_image_alloc(root(*back));
    snap_image_capture_display(snap);
    snap_image_set_effect(snap, SnapImageEffectBlur, 127);
    EXPECT_DEATH(snap_image_capture_display(snap), "");
    snap_image_set_effect(snap, SnapImageEffectBlur, 126);
    snap_image_capture_display(snap); // no pass, nothing to check
    snap_image_set_effect(snap, SnapImageEffectBlur, 0);
    snap_image_set_effect(snap, SnapImageEffectDim, 1);
    EXPECT_DEATH(snap_image_capture_display(snap), "");
    EXPECT_DEATH(snap_image_set_effect(snap, SnapImageEffectMax, 1), "");
    EXPECT_DEATH(snap_image_alloc(nullptr), "");
}

} // namespace
