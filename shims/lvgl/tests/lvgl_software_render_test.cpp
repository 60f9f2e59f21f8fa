// The software renderer of the LVGL stand-in and the display refresh:
// small buffers compared with the expected pixels.

#include "lvgl/testing/lvgl_test_support.h"

using namespace lvgl_test;

namespace {

// A bare layer over a small L8 or RGB888 buffer, cleared to black.
struct Canvas {
    // Rows are packed without padding: 4 x 3 pixels of RGB888 take 36 bytes. The layer draws
    // straight into this storage, so the vector must not be resized once the constructor has run,
    // and a Canvas should stay where it was built.
    std::vector<uint8_t> px;
    lv_draw_buf_t buf;
    lv_layer_t layer;
    int32_t w, h;
    Canvas(int32_t w_, int32_t h_, lv_color_format_t cf) : w(w_), h(h_) {
        px.assign((size_t)w * h * lv_color_format_get_size(cf), 0);
        // Comes after the assign, which is what gives px.data() its final address.
        lv_layer_init_over_buffer(&layer, &buf, px.data(), w, h, cf);
    }
    std::vector<uint8_t> l8() const {
        return px;
    }
    // Red channel of each RGB888 pixel.
    std::vector<uint8_t> red() const {
        std::vector<uint8_t> r;
        for(size_t i = 0; i < px.size(); i += 3)
            r.push_back(px[i + 2]);
        return r;
    }
};

lv_draw_rect_dsc_t fill(lv_color_t c, lv_opa_t opa = LV_OPA_COVER) {
    lv_draw_rect_dsc_t d;
    // Init fills in the whole descriptor, so it has to run before the colour and opacity are set.
    // What it leaves, such as radius 0 and no border, is what the tests build on.
    lv_draw_rect_dsc_init(&d);
    d.bg_color = c;
    d.bg_opa = opa;
    return d;
}

// The fixture makes no display. Tests of plain drawing use a Canvas, and those that need objects
// or a refresh create a TestDisplay in their own body, so it is gone before the teardown runs.
class RenderTest : public LvglTest {};

TEST_F(RenderTest, FilledRectangleInRgb888KeepsByteOrderAndClip) {
    Canvas c(4, 3, LV_COLOR_FORMAT_RGB888);
    lv_draw_rect_dsc_t d = fill(lv_color_hex(0x112233));
    // Area corners are inclusive, so this is 5 x 5 pixels, of which columns 1 to 3 and rows 1 to 2
    // lie in the buffer. In memory 0x112233 reads 33 22 11.
    lv_area_t a{1, 1, 5, 5}; // runs off the buffer
    lv_draw_rect(&c.layer, &d, &a);
    const std::vector<uint8_t> expected = {
        0, 0, 0, 0,    0,    0,    0,    0,    0,    0,    0,    0,    //
        0, 0, 0, 0x33, 0x22, 0x11, 0x33, 0x22, 0x11, 0x33, 0x22, 0x11, //
        0, 0, 0, 0x33, 0x22, 0x11, 0x33, 0x22, 0x11, 0x33, 0x22, 0x11, //
    };
    EXPECT_EQ(expected, c.px);

    // A clip area limits the drawing further.
    Canvas clipped(4, 3, LV_COLOR_FORMAT_L8);
    // Inclusive as well: the first two pixels of row 0.
    clipped.layer._clip_area = lv_area_t{0, 0, 1, 0};
    // Starts at row 1, outside the clip area, so it must leave no trace; the white fill after it
    // covers the buffer but reaches two pixels.
    lv_draw_rect(&clipped.layer, &d, &a);
    d = fill(lv_color_white());
    lv_area_t all{0, 0, 3, 2};
    lv_draw_rect(&clipped.layer, &d, &all);
    EXPECT_EQ((std::vector<uint8_t>{255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), clipped.l8());
}

TEST_F(RenderTest, BordersOnAllOrSomeSidesAndOutlines) {
    Canvas c(5, 4, LV_COLOR_FORMAT_L8);
    // The transparent background leaves the border as the only thing drawn. Its opacity and sides
    // keep their defaults, which give a full border on all four sides.
    lv_draw_rect_dsc_t d = fill(lv_color_black(), LV_OPA_TRANSP);
    d.border_width = 1;
    d.border_color = lv_color_white();
    lv_area_t a{0, 0, 4, 3};
    lv_draw_rect(&c.layer, &d, &a);
    EXPECT_EQ((std::vector<uint8_t>{
                  255, 255, 255, 255, 255, //
                  255, 0,   0,   0,   255, //
                  255, 0,   0,   0,   255, //
                  255, 255, 255, 255, 255, //
              }),
              c.l8());

    Canvas sides(5, 4, LV_COLOR_FORMAT_L8);
    // Each side runs the full length of its edge, corners included: the bottom row is white up to
    // x = 4 although the right side is off.
    d.border_side = LV_BORDER_SIDE_BOTTOM | LV_BORDER_SIDE_LEFT;
    lv_draw_rect(&sides.layer, &d, &a);
    EXPECT_EQ((std::vector<uint8_t>{
                  255, 0,   0,   0,   0,   //
                  255, 0,   0,   0,   0,   //
                  255, 0,   0,   0,   0,   //
                  255, 255, 255, 255, 255, //
              }),
              sides.l8());

    // An outline 1 wide, 1 away from a 1 x 1 rectangle.
    Canvas out(5, 5, LV_COLOR_FORMAT_L8);
    lv_draw_rect_dsc_t o = fill(lv_color_black(), LV_OPA_TRANSP);
    o.outline_width = 1;
    o.outline_pad = 1;
    o.outline_color = lv_color_hex(0x808080);
    o.outline_opa = LV_OPA_COVER;
    lv_area_t dot{2, 2, 2, 2};
    lv_draw_rect(&out.layer, &o, &dot);
    // The rectangle is the pixel (2, 2). The pad of 1 leaves a gap over 1 to 3 in both directions,
    // and the outline falls on the 16 pixels around that, at grey level 128. The middle stays
    // black too, as the background is transparent.
    std::vector<uint8_t> ring(25, 128);
    for(int y = 1; y <= 3; y++) {
        for(int x = 1; x <= 3; x++)
            ring[(size_t)y * 5 + x] = 0;
    }
    EXPECT_EQ(ring, out.l8());
}

TEST_F(RenderTest, RoundedCornersAreSymmetricAndAntialiased) {
    Canvas c(8, 8, LV_COLOR_FORMAT_L8);
    lv_draw_rect_dsc_t d = fill(lv_color_white());
    d.radius = LV_RADIUS_CIRCLE; // clamped to half the short side
    // A square of 8 pixels, so the radius becomes 4 and the shape a full circle centred on the
    // corner shared by the four middle pixels.
    lv_area_t a{0, 0, 7, 7};
    lv_draw_rect(&c.layer, &d, &a);
    auto at = [&](int x, int y) { return c.px[(size_t)y * 8 + x]; };
    for(int y = 0; y < 8; y++) {
        for(int x = 0; x < 8; x++) {
            EXPECT_EQ(at(x, y), at(7 - x, y));
            EXPECT_EQ(at(x, y), at(x, 7 - y));
            // Swapping x and y is a valid check only because the shape is square.
            EXPECT_EQ(at(x, y), at(y, x));
        }
    }
    // Even the innermost corner of this pixel, (1, 1), is 4.24 from the centre at (4, 4), beyond
    // the radius of 4.
    EXPECT_EQ(0, at(0, 0));
    EXPECT_EQ(255, at(3, 3));
    // The circle cuts about 1/24 off this pixel, which leaves roughly 244 of 255.
    EXPECT_GT(at(0, 3), 240) << "the middle of an edge is nearly all inside";
    // The farthest corner, (1, 3), is 3.16 from the centre, so the pixel is covered whole.
    EXPECT_EQ(255, at(1, 3));
    // This pixel reaches from 2.83 to 4.24 from the centre, so the edge at 4 passes through it.
    EXPECT_GT(at(1, 1), 0);
    EXPECT_LT(at(1, 1), 255) << "a corner pixel is partly covered";

    // Radius 0 is a plain rectangle.
    Canvas square(3, 3, LV_COLOR_FORMAT_L8);
    d.radius = 0;
    lv_area_t s{0, 0, 2, 2};
    lv_draw_rect(&square.layer, &d, &s);
    EXPECT_EQ(std::vector<uint8_t>(9, 255), square.l8());
}

// A plain fill writes whole runs of a row at once; a gradient across the
// row of one colour twice is worked out pixel by pixel. Both give the same
// pixels for every shape, opacity, format and clip, over a busy background.
TEST_F(RenderTest, RunsOfARowMatchThePixelByPixelFill) {
    const lv_color_format_t formats[] = {LV_COLOR_FORMAT_RGB888, LV_COLOR_FORMAT_L8, LV_COLOR_FORMAT_ARGB8888};
    // On the 13 x 8 rectangle below, LV_RADIUS_CIRCLE comes down to 4, half the height.
    const int32_t radii[] = {0, 1, 3, LV_RADIUS_CIRCLE};
    const lv_opa_t opacities[] = {LV_OPA_COVER, 128};
    // The first clip is the whole canvas. The second starts at (3, 2), inside the rounded corner,
    // so runs have to begin and end in the middle of the shape.
    const lv_area_t clips[] = {{0, 0, 15, 9}, {3, 2, 9, 6}};
    for(lv_color_format_t cf : formats) {
        for(int32_t radius : radii) {
            for(lv_opa_t opa : opacities) {
                for(const lv_area_t& clip : clips) {
                    // Names the combination when a comparison fails; the clip's x1, 0 or 3, is
                    // enough to tell the two clips apart.
                    SCOPED_TRACE(testing::Message() << "format " << int(cf) << " radius " << radius << " opa "
                                                    << int(opa) << " clip x1 " << clip.x1);
                    const auto draw = [&](bool per_pixel) {
                        Canvas c(16, 10, cf);
                        for(size_t i = 0; i < c.px.size(); i++)
                            c.px[i] = uint8_t(i * 37);
                        c.layer._clip_area = clip;
                        lv_draw_rect_dsc_t d = fill(lv_color_hex(0x3366CC), opa);
                        d.radius = radius;
                        // Both stops carry the background's own colour at full opacity, so the
                        // gradient changes the way the pixels are worked out but not what they
                        // should be. bg_opa still applies to both variants.
                        if(per_pixel) {
                            d.bg_grad.dir = LV_GRAD_DIR_HOR;
                            d.bg_grad.stops_count = 2;
                            d.bg_grad.stops[0] = {lv_color_hex(0x3366CC), LV_OPA_COVER, 0};
                            d.bg_grad.stops[1] = {lv_color_hex(0x3366CC), LV_OPA_COVER, 255};
                        }
                        lv_area_t a{1, 1, 13, 8};
                        lv_draw_rect(&c.layer, &d, &a);
                        // Returns a copy of the pixels, as the canvas ends with the call.
                        return c.px;
                    };
                    EXPECT_EQ(draw(true), draw(false));
                }
            }
        }
    }
}

// A rounded border, whose runs skip what the inner shape covers whole, is
// the outer shape filled pixel by pixel with the inner one filled over it
// in the background's colour, for every radius, width and clip.
TEST_F(RenderTest, RoundedBorderIsTheOuterShapeLessTheInner) {
    // The rectangle is 14 x 10, so 5 is the largest radius that needs no clamping.
    const int32_t radii[] = {1, 3, 5};
    const int32_t widths[] = {1, 2, 3};
    const lv_area_t clips[] = {{0, 0, 15, 11}, {2, 1, 12, 9}};
    for(int32_t radius : radii) {
        for(int32_t width : widths) {
            for(const lv_area_t& clip : clips) {
                SCOPED_TRACE(testing::Message() << "radius " << radius << " width " << width << " clip x1 " << clip.x1);
                const lv_area_t a{1, 1, 14, 10};
                Canvas border(16, 12, LV_COLOR_FORMAT_L8);
                // Both canvases need the same clip, or the comparison would differ outside it.
                border.layer._clip_area = clip;
                lv_draw_rect_dsc_t d = fill(lv_color_black(), LV_OPA_TRANSP);
                d.radius = radius;
                d.border_width = width;
                d.border_color = lv_color_white();
                lv_draw_rect(&border.layer, &d, &a);

                Canvas shapes(16, 12, LV_COLOR_FORMAT_L8);
                shapes.layer._clip_area = clip;
                // Draws into shapes with a gradient of one colour, which takes the pixel by pixel
                // path.
                const auto per_pixel = [&](lv_color_t colour, int32_t r, const lv_area_t& area) {
                    lv_draw_rect_dsc_t f = fill(colour);
                    f.radius = r;
                    f.bg_grad.dir = LV_GRAD_DIR_HOR;
                    f.bg_grad.stops_count = 2;
                    f.bg_grad.stops[0] = {colour, LV_OPA_COVER, 0};
                    f.bg_grad.stops[1] = {colour, LV_OPA_COVER, 255};
                    lv_draw_rect(&shapes.layer, &f, &area);
                };
                // The order matters: white outer shape first, then the black inner one on top.
                // Black is also what the canvas was cleared to, so the inside looks as if nothing
                // had been drawn there.
                per_pixel(lv_color_white(), radius, a);
                // The border lies within the rectangle, so the inner area shrinks by the width on
                // every side: width 2 gives {3, 3, 12, 8}.
                const lv_area_t inner{a.x1 + width, a.y1 + width, a.x2 - width, a.y2 - width};
                // Radius 5 with width 2 has an inner radius of 3; radius 1 with width 3 would go
                // below zero, so the inner corners are square.
                per_pixel(lv_color_black(), LV_MAX(radius - width, 0), inner);
                EXPECT_EQ(shapes.l8(), border.l8());
            }
        }
    }
}

TEST_F(RenderTest, GradientsOpacityAndLuminance) {
    Canvas g(5, 1, LV_COLOR_FORMAT_RGB888);
    lv_draw_rect_dsc_t d = fill(lv_color_black());
    d.bg_grad.dir = LV_GRAD_DIR_HOR;
    d.bg_grad.stops[0] = {lv_color_black(), LV_OPA_COVER, 0};
    d.bg_grad.stops[1] = {lv_color_hex(0xFF0000), LV_OPA_COVER, 255};
    lv_area_t a{0, 0, 4, 0};
    lv_draw_rect(&g.layer, &d, &a);
    // Five pixels span the gradient, so pixel x gets x * 255 / 4 rounded down: 63.75 becomes 63
    // and 127.5 becomes 127.
    EXPECT_EQ((std::vector<uint8_t>{0, 63, 127, 191, 255}), g.red());

    // The stops' opacities fade the fill too.
    Canvas fade(5, 1, LV_COLOR_FORMAT_L8);
    // The colour is white throughout and only the opacity rises, so over black the levels form the
    // same ramp.
    d.bg_grad.stops[0] = {lv_color_white(), LV_OPA_TRANSP, 0};
    d.bg_grad.stops[1] = {lv_color_white(), LV_OPA_COVER, 255};
    lv_draw_rect(&fade.layer, &d, &a);
    EXPECT_EQ((std::vector<uint8_t>{0, 63, 127, 191, 255}), fade.l8());

    Canvas l8(3, 1, LV_COLOR_FORMAT_L8);
    lv_draw_rect_dsc_t red = fill(lv_color_hex(0xFF0000));
    lv_area_t p0{0, 0, 0, 0}, p1{1, 0, 1, 0}, p2{2, 0, 2, 0};
    lv_draw_rect(&l8.layer, &red, &p0);
    lv_draw_rect_dsc_t half = fill(lv_color_white(), 128);
    lv_draw_rect(&l8.layer, &half, &p1);
    lv_draw_rect_dsc_t grey = fill(lv_color_hex(0xAAAAAA));
    lv_draw_rect(&l8.layer, &grey, &p2);
    // Red weighs about 0.299 in the luminance, and 0.299 x 255 gives 76. White at opacity 128 over
    // black gives 128, and 0xAA is 170, unchanged by the conversion.
    EXPECT_EQ((std::vector<uint8_t>{76, 128, 170}), l8.l8()) << "greys keep their level";
}

TEST_F(RenderTest, BlendModesOfAnObjectApplyToItsDrawing) {
    TestDisplay disp(3, 1, LV_COLOR_FORMAT_L8);
    lv_obj_t* scr = disp.screen();
    // 0x64 is the 100 of the table below and 0x32, the object's colour, is the 50.
    lv_obj_set_style_bg_color(scr, lv_color_hex(0x646464), 0);
    lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
    struct Case {
        lv_blend_mode_t mode;
        uint8_t expected; // 100 blended with 50
    };
    const Case cases[] = {{LV_BLEND_MODE_NORMAL, 50},
                          {LV_BLEND_MODE_ADDITIVE, 150},
                          {LV_BLEND_MODE_SUBTRACTIVE, 50},
                          {LV_BLEND_MODE_MULTIPLY, 20}};
    for(const Case& c : cases) {
        lv_obj_t* o = lv_obj_create(scr);
        lv_obj_remove_style_all(o);
        lv_obj_set_size(o, 1, 1);
        lv_obj_set_style_bg_color(o, lv_color_hex(0x323232), 0);
        lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
        lv_obj_set_style_blend_mode(o, c.mode, 0);
        lv_refr_now(disp.disp);
        EXPECT_EQ(c.expected, disp.px(0, 0)) << "mode " << c.mode;
        // Without this the next object would blend with the result of the last mode instead of the
        // screen's 100.
        lv_obj_delete(o);
    }
}

TEST_F(RenderTest, ObjectsDrawInTreeOrderClippedToTheirParents) {
    TestDisplay disp(6, 4, LV_COLOR_FORMAT_L8);
    lv_obj_t* parent = lv_obj_create(disp.screen());
    lv_obj_remove_style_all(parent);
    lv_obj_set_size(parent, 3, 3);
    lv_obj_set_style_bg_color(parent, lv_color_hex(0x404040), 0);
    lv_obj_set_style_bg_opa(parent, LV_OPA_COVER, 0);
    lv_obj_t* child = lv_obj_create(parent);
    lv_obj_remove_style_all(child);
    // Wider than its parent: from x = 1 it would reach x = 10, but the parent ends at x = 2, so
    // two white pixels remain.
    lv_obj_set_size(child, 10, 1);
    lv_obj_set_pos(child, 1, 1);
    lv_obj_set_style_bg_color(child, lv_color_white(), 0);
    lv_obj_set_style_bg_opa(child, LV_OPA_COVER, 0);
    // Last among the screen's children and as large as the display, so it would cover everything
    // if the hidden flag were ignored.
    lv_obj_t* hidden = lv_obj_create(disp.screen());
    lv_obj_remove_style_all(hidden);
    lv_obj_set_size(hidden, 6, 4);
    lv_obj_set_style_bg_opa(hidden, LV_OPA_COVER, 0);
    lv_obj_add_flag(hidden, LV_OBJ_FLAG_HIDDEN);
    int posts = 0;
    lv_obj_add_event_cb(
        parent,
        [](lv_event_t* e) {
            // Counts only events that carry a layer, since a handler needs one to draw on.
            if(lv_event_get_layer(e) != nullptr) ++*static_cast<int*>(lv_event_get_user_data(e));
        },
        LV_EVENT_DRAW_POST, &posts);
    lv_refr_now(disp.disp);
    EXPECT_EQ((std::vector<uint8_t>{
                  64, 64,  64,  0, 0, 0, //
                  64, 255, 255, 0, 0, 0, //
                  64, 64,  64,  0, 0, 0, //
                  0,  0,   0,   0, 0, 0, //
              }),
              disp.buf);
    EXPECT_EQ(1, posts);
}

TEST_F(RenderTest, DirectModeRedrawsOnlyWhatChangedAndSignalsEachRefresh) {
    TestDisplay disp(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* box = lv_obj_create(disp.screen());
    lv_obj_remove_style_all(box);
    lv_obj_set_size(box, 4, 4);
    lv_obj_set_style_bg_color(box, lv_color_hex(0x00FF00), 0);
    lv_obj_set_style_bg_opa(box, LV_OPA_COVER, 0);
    lv_refr_now(disp.disp);
    // One flushed area per redrawn region; x2 is inclusive, so 71 means all 72 columns.
    ASSERT_EQ(1u, disp.flushed.size());
    EXPECT_EQ(71, disp.flushed[0].x2) << "the first frame is the whole screen";
    EXPECT_EQ(0x00FF00u, disp.px(3, 3));
    EXPECT_EQ(1, disp.refr_ready);

    // The flushed list grows from refresh to refresh, so it is emptied before each check of what a
    // single one did.
    disp.flushed.clear();
    lv_refr_now(disp.disp);
    EXPECT_TRUE(disp.flushed.empty()) << "nothing changed";
    // The ready event is sent even when there was nothing to draw.
    EXPECT_EQ(2, disp.refr_ready);

    // Both the old place, {0, 0, 3, 3}, and the new one, {10, 2, 13, 5}, need redrawing. The
    // limits of 13 and 5 hold whether the two are flushed apart or joined.
    lv_obj_set_pos(box, 10, 2);
    lv_refr_now(disp.disp);
    ASSERT_FALSE(disp.flushed.empty());
    for(const lv_area_t& a : disp.flushed) {
        EXPECT_LE(a.x2, 13);
        EXPECT_LE(a.y2, 5);
    }
    // The buffer keeps the previous frame, so the box's old place must be painted over with the
    // background.
    EXPECT_EQ(0u, disp.px(0, 0));
    EXPECT_EQ(0x00FF00u, disp.px(10, 2));

    // The refresh timer redraws on its own as the tick advances.
    lv_obj_set_style_bg_color(box, lv_color_hex(0x0000FF), 0);
    // No lv_refr_now here: 40 has to be long enough for the timer to come due at least once.
    run_for(40);
    EXPECT_EQ(0x0000FFu, disp.px(10, 2));
}

} // namespace
