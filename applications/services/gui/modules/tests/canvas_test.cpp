// Canvas: its RGB888 buffer, pixels and lines written straight into it,
// rectangles rendered when the drawing block ends, clearing and filling.
#include "gui_modules/canvas.h"
#include "gui_modules/testing/module_test_support.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Points = std::set<std::pair<int32_t, int32_t>>;

// Checks what the canvas calls leave in the RGB888 draw buffer by reading its bytes back; only the
// clear and fill test also refreshes a display. The helpers find the LVGL canvas as child 0 of the
// widget, read single pixels from its buffer and gather the non-black ones into a set that
// compares in one step. Black counts as empty there, so a canvas is cleared before its lit pixels
// are compared. Drawing goes between canvas_draw_begin and canvas_draw_end, and rectangles reach
// the buffer only when the outermost block ends.
class CanvasTest : public module_test::ModuleTest {
  protected:
    static lv_obj_t* lv_canvas(Canvas* canvas) {
        return lv_obj_get_child(&canvas_get_base(canvas)->base, 0);
    }
    static lv_draw_buf_t* buf(Canvas* canvas) {
        return lv_canvas_get_draw_buf(lv_canvas(canvas));
    }
    // LVGL stores RGB888 as blue, green, red, so the bytes are put back in 0xRRGGBB order: 30 20
    // 10 in hex reads as 0x102030. Rows step by the stride, which may be wider than w * 3. Nothing
    // checks x and y, so they must lie inside the buffer.
    static uint32_t px(Canvas* canvas, int32_t x, int32_t y) {
        const uint8_t* p = buf(canvas)->data + y * buf(canvas)->header.stride + x * 3;
        return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    }
    // The pixels that are not black.
    static Points lit(Canvas* canvas) {
        Points points;
        for(int32_t y = 0; y < int32_t(buf(canvas)->header.h); y++)
            for(int32_t x = 0; x < int32_t(buf(canvas)->header.w); x++)
                if(px(canvas, x, y)) points.insert({x, y});
        return points;
    }
    Canvas* cleared(int32_t w, int32_t h, lvgl_test::TestDisplay* display = nullptr) {
        Canvas* canvas = canvas_alloc(root(display ? *display : *front), w, h);
        canvas_clear(canvas);
        return canvas;
    }
};

TEST_F(CanvasTest, BufferOfTheGivenSizeOnBothDisplays) {
    for(lvgl_test::TestDisplay* display : displays()) {
        Canvas* canvas = canvas_alloc(root(*display), 20, 7);
        // Sizes are only worked out in a layout pass, so the widget's width and height below need
        // this first.
        lv_obj_update_layout(display->screen());
        EXPECT_STREQ(lv_obj_get_class(&canvas_get_base(canvas)->base)->name, "widget-canvas");
        EXPECT_EQ(buf(canvas)->header.w, 20u);
        EXPECT_EQ(buf(canvas)->header.h, 7u);
        EXPECT_EQ(buf(canvas)->header.cf, LV_COLOR_FORMAT_RGB888);
        EXPECT_EQ(widget_get_width(canvas_get_base(canvas)), 20);
        EXPECT_EQ(widget_get_height(canvas_get_base(canvas)), 7);
        canvas_free(canvas);
    }
}

TEST_F(CanvasTest, LinesFollowBresenham) {
    struct Case {
        int32_t x1, y1, x2, y2;
        Points expected;
    };
    // From (0, 0) to (3, 1), y is 1/3 at x = 1 and rounds to 0, then 2/3 at x = 2 and rounds to 1.
    // The reversed line must give the same pixels, and the steep one does the same with x and y
    // swapped.
    const Case cases[] = {
        {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {3, 1, 0, 0, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
        {4, 4, 4, 4, {{4, 4}}},
        {2, 0, 2, 2, {{2, 0}, {2, 1}, {2, 2}}},
        {0, 3, 3, 0, {{0, 3}, {1, 2}, {2, 1}, {3, 0}}},
        // Only the part inside the canvas is drawn.
        {-2, 1, 2, 1, {{0, 1}, {1, 1}, {2, 1}}},
        {6, 5, 9, 5, {{6, 5}, {7, 5}}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " to " << c.x2 << "," << c.y2);
        // A new canvas for each case, as lit() would otherwise also return the pixels of earlier
        // lines.
        Canvas* canvas = cleared(8, 6);
        canvas_draw_begin(canvas);
        canvas_draw_line(canvas, c.x1, c.y1, c.x2, c.y2);
        canvas_draw_end(canvas);
        EXPECT_EQ(lit(canvas), c.expected);
        canvas_free(canvas);
    }
}

TEST_F(CanvasTest, LineInTheLineColourAndPixelsInTheirOwn) {
    Canvas* canvas = cleared(8, 6);
    canvas_draw_begin(canvas);
    canvas_draw_line(canvas, 0, 0, 2, 0);
    // The colour counts from the next line on: the one already drawn stays white, the default.
    canvas_set_line_color(canvas, color_hex_to_rgb(0x102030));
    canvas_draw_line(canvas, 0, 1, 2, 1);
    canvas_draw_pixel(canvas, 5, 5, color_hex_to_rgb(0xA0B0C0));
    canvas_draw_end(canvas);
    EXPECT_EQ(px(canvas, 1, 0), 0xFFFFFFu);
    EXPECT_EQ(px(canvas, 1, 1), 0x102030u);
    EXPECT_EQ(px(canvas, 5, 5), 0xA0B0C0u);
}

TEST_F(CanvasTest, PixelsOutsideAreIgnored) {
    Canvas* canvas = cleared(8, 6);
    canvas_draw_begin(canvas);
    // On an 8 x 6 canvas x = 8 and y = 6 are the first values outside. With unpadded rows (8, 0)
    // would land on (0, 1), so each coordinate needs its own bound and not just the buffer's end.
    for(auto [x, y] : {std::pair{8, 0}, {0, 6}, {-1, 0}, {0, -1}, {8, 5}, {INT32_MAX, 0}, {0, INT32_MIN}})
        canvas_draw_pixel(canvas, x, y, color_hex_to_rgb(0xFFFFFF));
    // Four pixels long and wholly off the left side; the end is INT32_MIN + 3 so that the sum
    // itself can't overflow.
    canvas_draw_line(canvas, INT32_MIN, 2, INT32_MIN + 3, 2);
    canvas_draw_end(canvas);
    EXPECT_EQ(lit(canvas), Points{});
}

TEST_F(CanvasTest, RectanglesAppearWhenTheOutermostBlockEnds) {
    Canvas* canvas = cleared(8, 6);
    canvas_set_line_color(canvas, color_hex_to_rgb(0x0000FF));
    canvas_set_fill_color(canvas, color_hex_to_rgb(0xFF0000));
    canvas_draw_begin(canvas);
    canvas_draw_begin(canvas);
    canvas_draw_rect(canvas, 1, 1, 4, 3, true);
    canvas_draw_end(canvas);
    EXPECT_EQ(lit(canvas), Points{}) << "still queued inside the outer block";
    canvas_draw_end(canvas);

    // The rectangle covers x 1..4 and y 1..3, which leaves just (2, 2) and (3, 2) for the fill.
    Points border, inside;
    for(int32_t y = 1; y <= 3; y++)
        for(int32_t x = 1; x <= 4; x++)
            (x == 1 || x == 4 || y == 1 || y == 3 ? border : inside).insert({x, y});
    for(auto [x, y] : border)
        EXPECT_EQ(px(canvas, x, y), 0x0000FFu) << x << "," << y;
    for(auto [x, y] : inside)
        EXPECT_EQ(px(canvas, x, y), 0xFF0000u) << x << "," << y;
    Points all = border;
    all.insert(inside.begin(), inside.end());
    // The loops above look only inside the rectangle; this also catches pixels drawn outside it.
    EXPECT_EQ(lit(canvas), all);
}

TEST_F(CanvasTest, UnfilledRectangleIsItsBorderInTheLineWidth) {
    Canvas* canvas = cleared(8, 8);
    canvas_draw_begin(canvas);
    canvas_draw_rect(canvas, 0, 0, 3, 3, false);
    // Set while the first rectangle is still queued, so each one must keep the width it was drawn
    // with.
    canvas_set_line_width(canvas, 2);
    canvas_draw_rect(canvas, 3, 2, 5, 6, false);
    canvas_draw_end(canvas);
    // 3 x 3 with a one-pixel border: all but its centre, white (defaults).
    EXPECT_EQ(px(canvas, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(px(canvas, 1, 1), 0u);
    // 5 x 6 with a two-pixel border: only a 1 x 2 hole inside.
    EXPECT_EQ(px(canvas, 4, 3), 0xFFFFFFu);
    EXPECT_EQ(px(canvas, 5, 4), 0u);
    EXPECT_EQ(px(canvas, 5, 5), 0u);
    // 3 * 3 - 1 = 8 and 5 * 6 - 1 * 2 = 28. The two don't overlap, the first ending at x = 2 and
    // the second starting at x = 3, so the counts add up.
    EXPECT_EQ(lit(canvas).size(), 8u + 28u);
}

TEST_F(CanvasTest, ClearAndFillCoverTheWholeBufferWhereverTheCanvasSits) {
    Canvas* canvas = canvas_alloc(root(*front), 20, 8);
    // A place away from the origin shows that clearing and filling work in the buffer's own
    // coordinates and not the display's.
    widget_set_pos(canvas_get_base(canvas), 30, 4);
    lv_obj_update_layout(front->screen());
    canvas_set_fill_color(canvas, color_hex_to_rgb(0x336699));
    canvas_fill(canvas);
    for(int32_t y = 0; y < 8; y++)
        for(int32_t x = 0; x < 20; x++)
            ASSERT_EQ(px(canvas, x, y), 0x336699u) << x << "," << y;
    canvas_clear(canvas);
    EXPECT_EQ(lit(canvas), Points{});

    // And what is drawn shows at the canvas's place.
    canvas_draw_begin(canvas);
    canvas_draw_pixel(canvas, 0, 0, color_hex_to_rgb(0x00FF00));
    canvas_draw_end(canvas);
    lv_refr_now(front->disp);
    EXPECT_EQ(front->px(30, 4), 0x00FF00u);
    EXPECT_EQ(front->px(31, 4), 0u);
}

using CanvasDeathTest = CanvasTest;

// EXPECT_DEATH runs its statement in a child process, so the canvas here is unchanged by it and
// can be used again. The last check shows that a balanced pair leaves no block open.
TEST_F(CanvasDeathTest, MisuseStops) {
    EXPECT_DEATH(canvas_alloc(root(*front), 0, 4), "");
    EXPECT_DEATH(canvas_alloc(root(*front), 4, 0), "");
    EXPECT_DEATH(canvas_alloc(nullptr, 4, 4), "");
    Canvas* canvas = cleared(4, 4);
    EXPECT_DEATH(canvas_draw_end(canvas), "");
    EXPECT_DEATH(canvas_draw_rect(canvas, 0, 0, 2, 2, false), "");
    canvas_draw_begin(canvas);
    canvas_draw_end(canvas);
    EXPECT_DEATH(canvas_draw_end(canvas), "");
}

} // namespace
