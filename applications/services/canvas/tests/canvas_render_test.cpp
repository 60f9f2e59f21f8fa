// Every element kind drawn on each display, as the panels' frame buffers
// show it, and the anchor rule that places an element's anchor point on the
// given display pixel.
#include "canvas_test_support.h"

#include <functional>

namespace {

using namespace canvas_test;

struct Box {
    int x0, y0, x1, y1; // inclusive
};

class CanvasRenderTest : public CanvasTest {
  protected:
    static int width_of(GuiDisplayId display) {
        return display == GuiDisplayIdFront ? 72 : 160;
    }
    static int height_of(GuiDisplayId display) {
        return display == GuiDisplayIdFront ? 16 : 80;
    }
    // Brightness of one pixel: the sum of the channels (front) or the grey
    // level (back).
    static int level(GuiDisplayId display, const uint8_t* frame, int x, int y) {
        // One byte per pixel in rows of 160 on the back, three bytes per pixel in rows of 72 on
        // the front.
        if(display == GuiDisplayIdBack) return frame[y * 160 + x];
        const uint8_t* p = &frame[(y * 72 + x) * 3];
        return p[0] + p[1] + p[2];
    }
    // Waits until `check` holds for the display's frame buffer.
    static bool frame_shows(GuiDisplayId display, const std::function<bool(const uint8_t*)>& check) {
        return wait_for([&] {
            // The lock keeps the buffer from changing while check reads it. It is released between
            // tries so the GUI thread can draw the awaited frame.
            gui_lock(gui());
            const bool ok = check(gui_display_get_frame_buffer(gui(), display));
            gui_unlock(gui());
            return ok;
        });
    }
    // Something lit inside the box, nothing lit around it (up to `around`
    // pixels outside, within the area the canvas covers).
    static bool lit_only_in(GuiDisplayId display, Box box, int around = 6) {
        // A stray lit pixel makes this try fail, not the test: the frame may still be the previous
        // one, so frame_shows asks again until its limit. One lit pixel inside is enough; the box
        // need not be filled.
        return frame_shows(display, [&](const uint8_t* frame) {
            bool inside = false;
            // The canvas covers 148 of the back display's 160 columns, so columns 148 to 159 are
            // left out of the check.
            const int right = display == GuiDisplayIdBack ? 147 : 71;
            for(int y = std::max(0, box.y0 - around); y <= std::min(height_of(display) - 1, box.y1 + around); y++)
                for(int x = std::max(0, box.x0 - around); x <= std::min(right, box.x1 + around); x++) {
                    const bool in = x >= box.x0 && x <= box.x1 && y >= box.y0 && y <= box.y1;
                    const bool on = level(display, frame, x, y) > 0;
                    if(on && !in) return false;
                    inside |= on && in;
                }
            return inside;
        });
    }
};

CanvasElement with_type(CanvasElement element, CanvasElementType type) {
    element.type = type;
    return element;
}

TEST_F(CanvasRenderTest, EveryKindIsDrawnOnEitherDisplay) {
    struct Kind {
        const char* name;
        std::function<CanvasElement(GuiDisplayId)> make;
        Box box; // where it may light pixels, at (2, 2) top-left
    };
    const Kind kinds[] = {
        {"image (load-error picture)",
         [](GuiDisplayId d) {
             CanvasElement e = with_type(rectangle("e", d, 2, 2), CanvasElementTypeImage);
             e.image.file_path = "/ext/missing.image";
             e.image.opacity = 255;
             return e;
         },
         {2, 2, 10, 10}},
        {"animation (load-error picture)",
         [](GuiDisplayId d) {
             CanvasElement e = with_type(rectangle("e", d, 2, 2), CanvasElementTypeAnimPlayer);
             e.anim_player.file_path = "/ext/missing.anim";
             e.anim_player.section = "default";
             e.anim_player.flags = AnimFilePlayFlagLoop;
             e.anim_player.opacity = 255;
             return e;
         },
         {2, 2, 10, 10}},
        {"text",
         [](GuiDisplayId d) {
             CanvasElement e = text("e", "HI", d);
             e.x = e.y = 2;
             return e;
         },
         {2, 2, 30, 15}},
        {"countdown",
         [](GuiDisplayId d) {
             CanvasElement e = with_type(rectangle("e", d, 2, 2), CanvasElementTypeCountdown);
             e.countdown.timestamp = time_t(rova_hal_rtc_get_timestamp()) + 100;
             e.countdown.color = Color{0xFF, 0xFF, 0xFF, 0xFF};
             e.countdown.direction = CountdownDirectionTimeLeft;
             e.countdown.hours = CountdownShowHourWhenNonZero;
             return e;
         },
         {2, 2, 40, 15}},
        {"rectangle", [](GuiDisplayId d) { return rectangle("e", d, 2, 2, 6, 4); }, {2, 2, 7, 5}},
        {"raw image",
         [](GuiDisplayId d) {
             CanvasElement e = with_type(rectangle("e", d, 2, 2), CanvasElementTypeRawImage);
             e.raw_image.width = 3;
             e.raw_image.height = 2;
             e.raw_image.format = ImageColorFormatL8;
             // One byte per pixel, 3 x 2 = 6 bytes, so data_size has to follow when the size
             // changes.
             e.raw_image.data.assign(6, 0x80);
             e.raw_image.data_size = 6;
             e.raw_image.opacity = 255;
             return e;
         },
         {2, 2, 4, 3}},
    };
    for(const Kind& kind : kinds)
        for(GuiDisplayId display : {GuiDisplayIdFront, GuiDisplayIdBack}) {
            SCOPED_TRACE(std::string(kind.name) + (display == GuiDisplayIdFront ? " on the front" : " on the back"));
            ASSERT_EQ(draw("a", 0, {kind.make(display)}), CanvasResultOk);
            EXPECT_TRUE(lit_only_in(display, kind.box));
            // Needed before the next turn: the id e is used throughout, and a draw that changes
            // the kind or display of a shown id is refused with CanvasResultBadParameters.
            ASSERT_EQ(canvas_delete_elements(canvas(), "a", nullptr), CanvasResultOk);
        }
}

TEST_F(CanvasRenderTest, AnchorPointLandsOnTheGivenPixel) {
    struct Case {
        GuiDisplayId display;
        Align align;
        int16_t x, y;
        Box box; // of a 4 x 4 rectangle
    };
    // Right and bottom anchors name the edge just past the last pixel: 72 - 4 = 68, so the box
    // spans 68 to 71. Centre anchors take off half the size: 36 - 2 = 34, so 34 to 37. On the back
    // the right edge is 148, not 160.
    const Case cases[] = {
        {GuiDisplayIdFront, AlignTopLeft, 0, 0, {0, 0, 3, 3}},
        {GuiDisplayIdFront, AlignCenter, 36, 8, {34, 6, 37, 9}},
        {GuiDisplayIdFront, AlignBottomRight, 72, 16, {68, 12, 71, 15}},
        {GuiDisplayIdFront, AlignTopRight, 72, 0, {68, 0, 71, 3}},
        {GuiDisplayIdBack, AlignTopRight, 148, 0, {144, 0, 147, 3}},
        {GuiDisplayIdBack, AlignBottomMid, 74, 80, {72, 76, 75, 79}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.display) + "/" + std::to_string(c.align));
        CanvasElement element = rectangle("r", c.display, c.x, c.y);
        element.align = c.align;
        ASSERT_EQ(draw("a", 0, {element}), CanvasResultOk);
        EXPECT_TRUE(lit_only_in(c.display, c.box));
        ASSERT_EQ(canvas_delete_elements(canvas(), "a", nullptr), CanvasResultOk);
    }
}

TEST_F(CanvasRenderTest, TextWidthClipsOrFollowsTheText) {
    CanvasElement wide = text("t", "WWWWWWWWWWWWWWWWWWWW");
    ASSERT_EQ(draw("a", 0, {wide}), CanvasResultOk);
    // Columns 50 and 60 lie beyond the 40 used below, so light there proves the text is not
    // clipped without a width. Two columns are tried because one may fall in a gap between
    // strokes.
    EXPECT_TRUE(frame_shows(GuiDisplayIdFront, [&](const uint8_t* frame) {
        for(int y = 0; y < 16; y++)
            if(level(GuiDisplayIdFront, frame, 50, y) > 0 || level(GuiDisplayIdFront, frame, 60, y) > 0) return true;
        return false;
    }));
    wide.text.width = 40;
    ASSERT_EQ(draw("a", 0, {wide}), CanvasResultOk);
    // With 40 pixels around the box the check runs to column 71 (39 + 40, cut to the display), so
    // any leftover of the wide text fails it.
    EXPECT_TRUE(lit_only_in(GuiDisplayIdFront, {0, 0, 39, 15}, 40));
}

TEST_F(CanvasRenderTest, RectangleKeepsItsFullRadiusAndShowsOnlyItsBorderWithoutFill) {
    // 300 as a signed byte is 44. On a 140 x 140 box (clipped by the
    // display) the full radius is 70, which cuts away (14, 14); 44 would not.
    CanvasElement round = rectangle("round", GuiDisplayIdBack, 0, 0, 140, 140);
    round.rectangle.radius = 300;
    round.rectangle.fill_color[0] = Color{0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(draw("a", 0, {round}), CanvasResultOk);
    // With radius 70 the corner is centred on (70, 70), and (14, 14) is about 79 away: outside, so
    // dark. With 44 it would be centred on (44, 44), about 42 away: inside, so lit. (70, 40) is
    // lit either way and shows that the box was drawn.
    EXPECT_TRUE(frame_shows(GuiDisplayIdBack, [&](const uint8_t* frame) {
        return level(GuiDisplayIdBack, frame, 70, 40) > 0 && level(GuiDisplayIdBack, frame, 14, 14) == 0;
    }));

    // Same id and kind, so this updates the shown element. The fill has to be turned off because
    // rectangle() sets a solid one, which would light (10, 10); columns 0 and 1 are the 2-pixel
    // left border.
    CanvasElement frame_only = rectangle("round", GuiDisplayIdBack, 0, 0, 20, 20);
    frame_only.rectangle.fill = RectangleFillNone;
    frame_only.rectangle.border_width = 2;
    frame_only.rectangle.border_color = Color{0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(draw("a", 0, {frame_only}), CanvasResultOk);
    EXPECT_TRUE(frame_shows(GuiDisplayIdBack, [&](const uint8_t* frame) {
        return level(GuiDisplayIdBack, frame, 0, 10) > 0 && level(GuiDisplayIdBack, frame, 1, 10) > 0 &&
               level(GuiDisplayIdBack, frame, 10, 10) == 0;
    }));
}

} // namespace

namespace {

// A request of many elements reaches the front panel whole, in one frame:
// the GUI thread never sees it half made, nor draws it once per element.
TEST_F(CanvasRenderTest, ARequestReachesThePanelInOneFrame) {
    // Opens the screen first, so the frame drawn for that is not counted. It sits at (70, 14),
    // clear of the grid below.
    ASSERT_EQ(draw("a", 0, {rectangle("open", GuiDisplayIdFront, 70, 14, 2, 2)}), CanvasResultOk);
    const int before = display_stand_ins::front_frames_at_rest();
    ASSERT_GE(before, 0);
    CanvasElementsArray_t elements;
    // Two rows of twenty, 3 pixels apart across and 4 down, so the 2 x 2 squares do not touch: i =
    // 27 goes to (21, 4).
    for(int i = 0; i < 40; i++)
        elements.push_back(
            rectangle("r" + std::to_string(i), GuiDisplayIdFront, int16_t(i % 20 * 3), int16_t(i / 20 * 4), 2, 2));
    ASSERT_EQ(draw("a", 0, elements), CanvasResultOk);
    EXPECT_EQ(display_stand_ins::front_frames_at_rest(), before + 1);
    std::lock_guard lock(display_stand_ins::frames().mutex);
    const std::vector<uint8_t>& frame = display_stand_ins::frames().front;
    int lit = 0;
    for(int i = 0; i < 40; i++) {
        const int x = i % 20 * 3, y = i / 20 * 4;
        // Samples the top-left pixel's third byte, where the fill of rectangle() is 0xFF. For i =
        // 27 that is (4 * 72 + 21) * 3 + 2 = 929.
        lit += frame.at(size_t(y * 72 + x) * 3 + 2) == 0xFF;
    }
    EXPECT_EQ(lit, 40);
}

} // namespace
