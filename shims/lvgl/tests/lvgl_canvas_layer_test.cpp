// The canvas widget of the LVGL stand-in and the draw layers that rendering
// and canvases hand out: pixels written directly, drawings that wait for the
// layer to be finished, and what reaches the display.

#include "lvgl/testing/lvgl_test_support.h"

using namespace lvgl_test;

namespace {

// Memory images drawn in place, as the firmware's binary decoder does; the
// stand-in brings no decoder of its own.
lv_result_t memory_info(lv_image_decoder_t*, lv_image_decoder_dsc_t* dsc, lv_image_header_t* h) {
    if(dsc->src_type != LV_IMAGE_SRC_VARIABLE) return LV_RESULT_INVALID;
    *h = static_cast<const lv_image_dsc_t*>(dsc->src)->header;
    return LV_RESULT_OK;
}

lv_result_t memory_open(lv_image_decoder_t*, lv_image_decoder_dsc_t* dsc) {
    dsc->decoded = static_cast<const lv_draw_buf_t*>(dsc->src);
    return LV_RESULT_OK;
}

class CanvasTest : public LvglTest {
  protected:
    void SetUp() override {
        LvglTest::SetUp();
        lv_image_decoder_t* d = lv_image_decoder_create();
        lv_image_decoder_set_info_cb(d, memory_info);
        lv_image_decoder_set_open_cb(d, memory_open);
    }
};

lv_draw_rect_dsc_t fill(uint32_t rgb) {
    lv_draw_rect_dsc_t d;
    lv_draw_rect_dsc_init(&d);
    d.bg_color = lv_color_hex(rgb);
    return d;
}

// 0xRRGGBB of an RGB888 pixel of a w-wide buffer.
uint32_t rgb_at(const std::vector<uint8_t>& px, int32_t w, int32_t x, int32_t y) {
    const uint8_t* p = &px[((size_t)y * w + x) * 3];
    return ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
}

TEST_F(CanvasTest, LayerDrawingsWaitForTheFinishAndKeepTheirOrder) {
    TestDisplay disp(8, 4, LV_COLOR_FORMAT_RGB888);
    std::vector<uint8_t> px(4 * 2 * 3, 0);
    lv_obj_t* canvas = lv_canvas_create(disp.screen());
    lv_canvas_set_buffer(canvas, px.data(), 4, 2, LV_COLOR_FORMAT_RGB888);

    lv_layer_t layer;
    lv_canvas_init_layer(canvas, &layer);
    EXPECT_EQ(LV_COLOR_FORMAT_RGB888, layer.color_format);
    lv_draw_rect_dsc_t red = fill(0xFF0000);
    lv_area_t all{0, 0, 3, 1};
    lv_draw_rect(&layer, &red, &all);
    EXPECT_EQ(std::vector<uint8_t>(px.size(), 0), px) << "nothing is drawn before the finish";
    ASSERT_NE(nullptr, layer.draw_task_head);

    // A pixel written straight into the buffer meanwhile lies under the
    // queued rectangle; the second rectangle lies over the first.
    px[3] = 0xFF; // blue at (1, 0)
    lv_draw_rect_dsc_t green = fill(0x00FF00);
    lv_area_t column{2, 0, 2, 1};
    lv_draw_rect(&layer, &green, &column);
    lv_canvas_finish_layer(canvas, &layer);
    EXPECT_EQ(nullptr, layer.draw_task_head);
    for(int32_t y = 0; y < 2; y++) {
        for(int32_t x = 0; x < 4; x++) {
            EXPECT_EQ(x == 2 ? 0x00FF00u : 0xFF0000u, rgb_at(px, 4, x, y)) << x << "," << y;
        }
    }
}

TEST_F(CanvasTest, QueuedLabelDrawsLikeAnImmediateOneAfterItsTextIsGone) {
    TestFont font;
    lv_draw_label_dsc_t d;
    lv_draw_label_dsc_init(&d);
    d.font = font.font;
    d.color = lv_color_white();
    lv_area_t where{1, 0, 15, 6};

    std::vector<uint8_t> direct(16 * 7, 0);
    lv_draw_buf_t buf;
    lv_layer_t bare;
    lv_layer_init_over_buffer(&bare, &buf, direct.data(), 16, 7, LV_COLOR_FORMAT_L8);
    d.text = "AB";
    lv_draw_label(&bare, &d, &where);
    ASSERT_NE(std::vector<uint8_t>(direct.size(), 0), direct) << "the text shows";

    TestDisplay disp(16, 7, LV_COLOR_FORMAT_L8);
    std::vector<uint8_t> queued(16 * 7, 0);
    lv_obj_t* canvas = lv_canvas_create(disp.screen());
    lv_canvas_set_buffer(canvas, queued.data(), 16, 7, LV_COLOR_FORMAT_L8);
    lv_layer_t layer;
    lv_canvas_init_layer(canvas, &layer);
    {
        std::string text = "AB";
        d.text = text.c_str();
        lv_draw_label(&layer, &d, &where);
        text.assign("  "); // the caller's text changes and goes before the finish
    }
    lv_canvas_finish_layer(canvas, &layer);
    EXPECT_EQ(direct, queued);
    lv_obj_delete(canvas);
}

TEST_F(CanvasTest, FinishShowsTheDrawingsOnTheDisplayAndRedrawsOnlyWhenSomethingWasQueued) {
    TestDisplay disp(8, 4, LV_COLOR_FORMAT_RGB888);
    std::vector<uint8_t> px(4 * 2 * 3, 0);
    lv_obj_t* canvas = lv_canvas_create(disp.screen());
    lv_obj_set_pos(canvas, 2, 1);
    lv_canvas_set_buffer(canvas, px.data(), 4, 2, LV_COLOR_FORMAT_RGB888);
    lv_refr_now(disp.disp);
    EXPECT_EQ(4, lv_obj_get_width(canvas));
    EXPECT_EQ(2, lv_obj_get_height(canvas));

    lv_layer_t layer;
    lv_canvas_init_layer(canvas, &layer);
    lv_canvas_finish_layer(canvas, &layer);
    disp.flushed.clear();
    lv_refr_now(disp.disp);
    EXPECT_TRUE(disp.flushed.empty()) << "an empty layer changes nothing";

    lv_canvas_init_layer(canvas, &layer);
    lv_draw_rect_dsc_t d = fill(0x123456);
    lv_area_t a{1, 1, 2, 1};
    lv_draw_rect(&layer, &d, &a);
    lv_canvas_finish_layer(canvas, &layer);
    lv_refr_now(disp.disp);
    ASSERT_FALSE(disp.flushed.empty());
    EXPECT_EQ(0x123456u, disp.px(3, 2));
    EXPECT_EQ(0x123456u, disp.px(4, 2));
    EXPECT_EQ(0u, disp.px(2, 2));
    EXPECT_EQ(0u, disp.px(3, 1));

    // A buffer written directly shows once the canvas is invalidated.
    px[0] = 0x77;
    lv_obj_invalidate(canvas);
    lv_refr_now(disp.disp);
    EXPECT_EQ(0x77u, disp.px(2, 1));
}

TEST_F(CanvasTest, ArgbCanvasBlendsByAlphaAndTakesANewSizeOfTheSameBuffer) {
    TestDisplay disp(4, 2, LV_COLOR_FORMAT_RGB888);
    lv_obj_set_style_bg_color(disp.screen(), lv_color_hex(0x0000FF), 0);
    lv_obj_set_style_bg_opa(disp.screen(), LV_OPA_COVER, 0);
    // B, G, R, A: opaque white, transparent white, half red.
    std::vector<uint8_t> px = {255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255, 128};
    lv_obj_t* canvas = lv_canvas_create(disp.screen());
    lv_canvas_set_buffer(canvas, px.data(), 3, 1, LV_COLOR_FORMAT_ARGB8888);
    lv_refr_now(disp.disp);
    EXPECT_EQ(0xFFFFFFu, disp.px(0, 0));
    EXPECT_EQ(0x0000FFu, disp.px(1, 0));
    EXPECT_EQ(0x80007Fu, disp.px(2, 0));

    // The same memory handed over again as 1 x 2 (a player resized).
    lv_canvas_set_buffer(canvas, px.data(), 1, 2, LV_COLOR_FORMAT_ARGB8888);
    lv_refr_now(disp.disp);
    EXPECT_EQ(1, lv_obj_get_width(canvas));
    EXPECT_EQ(2, lv_obj_get_height(canvas));
    EXPECT_EQ(0xFFFFFFu, disp.px(0, 0));
    EXPECT_EQ(0x0000FFu, disp.px(0, 1));
    EXPECT_EQ(0x0000FFu, disp.px(2, 0)) << "the old extent is redrawn";
}

// The back panel's format takes an ARGB canvas as grey levels: opaque
// pixels as their luminance, a transparent one not at all, a translucent
// one mixed by its alpha; a canvas partly off the display is cut off.
TEST_F(CanvasTest, ArgbCanvasOnAnL8DisplayWritesLuminanceBlendedByAlpha) {
    TestDisplay disp(4, 2, LV_COLOR_FORMAT_L8);
    lv_obj_set_style_bg_color(disp.screen(), lv_color_hex(0x0000FF), 0);
    lv_obj_set_style_bg_opa(disp.screen(), LV_OPA_COVER, 0);
    // B, G, R, A: opaque white, transparent white, half red, opaque green.
    std::vector<uint8_t> px = {255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255, 128, 0, 255, 0, 255};
    lv_obj_t* canvas = lv_canvas_create(disp.screen());
    lv_canvas_set_buffer(canvas, px.data(), 4, 1, LV_COLOR_FORMAT_ARGB8888);
    lv_obj_set_pos(canvas, 1, 1);
    lv_refr_now(disp.disp);
    // Blue is (255 * 29 + 127) / 255 = 29, red 76, green 150.
    EXPECT_EQ(29u, disp.px(0, 0));
    EXPECT_EQ(29u, disp.px(0, 1));
    EXPECT_EQ(255u, disp.px(1, 1));
    EXPECT_EQ(29u, disp.px(2, 1));
    EXPECT_EQ((76u * 128 + 29 * 127 + 127) / 255, disp.px(3, 1));
    EXPECT_EQ(29u, disp.px(3, 0));
}

TEST_F(CanvasTest, SetPixelAndFillWriteEachFormatAndStayInsideTheBuffer) {
    const lv_color_t c = lv_color_hex(0x102030);
    const uint8_t lum = lv_color_luminance(c);
    struct Case {
        lv_color_format_t cf;
        std::vector<uint8_t> pixel; // the bytes of one pixel of c at opacity 0x80
    };
    const Case cases[] = {
        {LV_COLOR_FORMAT_RGB888, {0x30, 0x20, 0x10}},
        {LV_COLOR_FORMAT_XRGB8888, {0x30, 0x20, 0x10, 0xFF}},
        {LV_COLOR_FORMAT_ARGB8888, {0x30, 0x20, 0x10, 0x80}},
        {LV_COLOR_FORMAT_L8, {lum}},
        {LV_COLOR_FORMAT_A8, {0x80}},
    };
    TestDisplay disp(4, 4, LV_COLOR_FORMAT_RGB888);
    for(const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "format " << k.cf);
        const size_t bpp = k.pixel.size();
        const size_t size = 3 * 2 * bpp;
        std::vector<uint8_t> px(size + 8, 0); // 8 guard bytes after the buffer
        lv_obj_t* canvas = lv_canvas_create(disp.screen());
        lv_canvas_set_buffer(canvas, px.data(), 3, 2, k.cf);

        lv_canvas_set_px(canvas, 2, 1, c, 0x80);
        for(int32_t xy : {-1, 3}) {
            lv_canvas_set_px(canvas, xy, 0, c, 0x80);
            lv_canvas_set_px(canvas, 0, xy, c, 0x80);
        }
        std::vector<uint8_t> expected(size + 8, 0);
        std::copy(k.pixel.begin(), k.pixel.end(), expected.begin() + (long)(5 * bpp));
        EXPECT_EQ(expected, px) << "only (2, 1) is written";

        lv_canvas_fill_bg(canvas, c, 0x80);
        for(size_t i = 0; i < 6; i++)
            std::copy(k.pixel.begin(), k.pixel.end(), expected.begin() + (long)(i * bpp));
        EXPECT_EQ(expected, px);
        lv_obj_delete(canvas);
    }
}

TEST_F(CanvasTest, DrawPostGetsTheDisplayLayerAndDrawsOverTheChildren) {
    TestDisplay disp(4, 3, LV_COLOR_FORMAT_L8);
    lv_obj_t* parent = lv_obj_create(disp.screen());
    lv_obj_remove_style_all(parent);
    lv_obj_set_size(parent, 4, 3);
    lv_obj_t* child = lv_obj_create(parent);
    lv_obj_remove_style_all(child);
    lv_obj_set_size(child, 4, 3);
    lv_obj_set_style_bg_color(child, lv_color_hex(0x404040), 0);
    lv_obj_set_style_bg_opa(child, LV_OPA_COVER, 0);
    lv_color_format_t seen = LV_COLOR_FORMAT_UNKNOWN;
    lv_obj_add_event_cb(
        parent,
        [](lv_event_t* e) {
            lv_layer_t* layer = lv_event_get_layer(e);
            *static_cast<lv_color_format_t*>(lv_event_get_user_data(e)) = layer->color_format;
            lv_draw_rect_dsc_t d;
            lv_draw_rect_dsc_init(&d);
            d.bg_opa = LV_OPA_TRANSP;
            d.border_width = 1;
            d.border_color = lv_color_white();
            lv_draw_rect(layer, &d, &lv_event_get_current_target_obj(e)->coords);
        },
        LV_EVENT_DRAW_POST, &seen);
    lv_refr_now(disp.disp);
    EXPECT_EQ(LV_COLOR_FORMAT_L8, seen);
    EXPECT_EQ((std::vector<uint8_t>{
                  255, 255, 255, 255, //
                  255, 64, 64, 255,   //
                  255, 255, 255, 255, //
              }),
              disp.buf);
}

} // namespace
