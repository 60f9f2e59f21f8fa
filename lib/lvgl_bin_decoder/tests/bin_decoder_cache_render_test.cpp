// Decoded images in LVGL's image cache, and image widgets drawn from
// ".image" files and memory images, compared with small reference frames.

#include "lvgl_bin_decoder/testing/bin_decoder_test_support.h"
#include "lvgl/testing/lvgl_test_support.h"

using namespace bin_test;

namespace {

std::vector<uint8_t> rgb_image(uint8_t value, uint16_t w = 2, uint16_t h = 1) {
    return image_file(LV_COLOR_FORMAT_RGB888, w, h, (uint16_t)(w * 3), std::vector<uint8_t>((size_t)w * h * 3, value));
}

class BinCacheTest : public BinDecoderTest {};

TEST_F(BinCacheTest, DecodedFilesAreCachedUntilDropped) {
    write_file("/ext/c.image", rgb_image(0x11));
    lv_image_decoder_dsc_t a, b;
    ASSERT_EQ(LV_RESULT_OK, lv_image_decoder_open(&a, "/ext/c.image", nullptr));
    ASSERT_EQ(LV_RESULT_OK, lv_image_decoder_open(&b, "/ext/c.image", nullptr));
    EXPECT_EQ(a.decoded, b.decoded);
    EXPECT_EQ(1u, lv_image_cache_get_count());
    lv_image_decoder_close(&a);
    lv_image_decoder_close(&b);

    // A file rewritten under the same path still shows the cached pixels...
    write_file("/ext/c.image", rgb_image(0x22));
    ASSERT_EQ(LV_RESULT_OK, lv_image_decoder_open(&a, "/ext/c.image", nullptr));
    EXPECT_EQ(0x11, a.decoded->data[0]);
    // ...until its entry is dropped; a holder keeps its buffer meanwhile.
    lv_image_cache_drop("/ext/c.image");
    EXPECT_EQ(0u, lv_image_cache_get_count());
    EXPECT_EQ(0x11, a.decoded->data[0]);
    ASSERT_EQ(LV_RESULT_OK, lv_image_decoder_open(&b, "/ext/c.image", nullptr));
    EXPECT_EQ(0x22, b.decoded->data[0]);
    lv_image_decoder_close(&a);
    lv_image_decoder_close(&b);

    // Asked for no caching, or with the cache off: decoded afresh each time.
    lv_image_cache_drop(nullptr);
    lv_image_decoder_args_t args{};
    args.no_cache = true;
    ASSERT_EQ(LV_RESULT_OK, lv_image_decoder_open(&a, "/ext/c.image", &args));
    EXPECT_EQ(0u, lv_image_cache_get_count());
    lv_image_decoder_close(&a);
    lv_image_cache_resize(0, true);
    EXPECT_FALSE(lv_image_cache_is_enabled());
    ASSERT_EQ(LV_RESULT_OK, lv_image_decoder_open(&a, "/ext/c.image", nullptr));
    EXPECT_EQ(0u, lv_image_cache_get_count());
    lv_image_decoder_close(&a);
}

TEST_F(BinCacheTest, CacheKeepsWithinItsSizeByDroppingTheLeastRecentlyUsed) {
    lv_image_cache_resize(2 * 100 * 3, true); // two 100 x 1 RGB888 images
    for(const char* p : {"/ext/1.image", "/ext/2.image", "/ext/3.image"})
        write_file(p, rgb_image(1, 100));
    lv_image_decoder_dsc_t d;
    for(const char* p : {"/ext/1.image", "/ext/2.image", "/ext/1.image", "/ext/3.image"}) {
        ASSERT_EQ(LV_RESULT_OK, lv_image_decoder_open(&d, p, nullptr));
        lv_image_decoder_close(&d);
    }
    EXPECT_EQ(2u, lv_image_cache_get_count());
    // 2 was the least recently used: it is decoded again (a new entry), 1 is not.
    write_file("/ext/1.image", rgb_image(7, 100));
    write_file("/ext/2.image", rgb_image(7, 100));
    ASSERT_EQ(LV_RESULT_OK, lv_image_decoder_open(&d, "/ext/1.image", nullptr));
    EXPECT_EQ(1, d.decoded->data[0]);
    lv_image_decoder_close(&d);
    ASSERT_EQ(LV_RESULT_OK, lv_image_decoder_open(&d, "/ext/2.image", nullptr));
    EXPECT_EQ(7, d.decoded->data[0]);
    lv_image_decoder_close(&d);
}

class BinRenderTest : public BinDecoderTest {};

TEST_F(BinRenderTest, ImageWidgetShowsFilesAndKeepsNoSourceOnFailure) {
    lvgl_test::TestDisplay disp(4, 2, LV_COLOR_FORMAT_RGB888);
    // 3 x 2 I1 image: palette {transparent, opaque red}.
    std::vector<uint8_t> body = {0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xA0, 0x60};
    write_file("/ext/red.image", image_file(LV_COLOR_FORMAT_I1, 3, 2, 1, body));
    lv_obj_t* img = lv_image_create(disp.screen());
    lv_image_set_src(img, "/ext/missing.image");
    EXPECT_EQ(nullptr, lv_image_get_src(img));
    lv_image_set_src(img, "/ext/red.image");
    ASSERT_NE(nullptr, lv_image_get_src(img));
    EXPECT_STREQ("/ext/red.image", static_cast<const char*>(lv_image_get_src(img)));
    lv_obj_update_layout(img);
    EXPECT_EQ(3, lv_obj_get_width(img));
    EXPECT_EQ(2, lv_obj_get_height(img));
    lv_refr_now(disp.disp);
    // Rows 0xA0 (1 0 1) and 0x60 (0 1 1) over the black screen.
    const uint32_t R = 0xFF0000;
    EXPECT_EQ((std::vector<uint32_t>{R, 0, R, 0, 0, R, R, 0}),
              (std::vector<uint32_t>{disp.px(0, 0), disp.px(1, 0), disp.px(2, 0), disp.px(3, 0), disp.px(0, 1),
                                     disp.px(1, 1), disp.px(2, 1), disp.px(3, 1)}));

    // Recolour and opacity from the style.
    lv_obj_set_style_image_recolor(img, lv_color_hex(0x0000FF), 0);
    lv_obj_set_style_image_recolor_opa(img, LV_OPA_COVER, 0);
    lv_obj_set_style_image_opa(img, LV_OPA_50, 0);
    lv_refr_now(disp.disp);
    EXPECT_EQ(0x00007F, disp.px(0, 0));
    EXPECT_EQ(0, disp.px(1, 0));

    // A failed source change leaves the old one, NULL leaves none.
    lv_image_set_src(img, "/ext/missing.image");
    EXPECT_STREQ("/ext/red.image", static_cast<const char*>(lv_image_get_src(img)));
    lv_image_set_src(img, nullptr);
    EXPECT_EQ(nullptr, lv_image_get_src(img));
    lv_refr_now(disp.disp);
    EXPECT_EQ(0, disp.px(0, 0));
}

TEST_F(BinRenderTest, MemoryImagesStretchAndAlphaImagesTakeTheRecolour) {
    lvgl_test::TestDisplay disp(4, 2, LV_COLOR_FORMAT_RGB888);
    // 2 x 1 RGB888 memory image (blue, green, red bytes) stretched to 4 x 2.
    const uint8_t px[] = {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00};
    lv_image_dsc_t dsc{};
    dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
    dsc.header.cf = LV_COLOR_FORMAT_RGB888;
    dsc.header.w = 2;
    dsc.header.h = 1;
    dsc.header.stride = 6;
    dsc.data = px;
    dsc.data_size = sizeof px;
    lv_obj_t* img = lv_image_create(disp.screen());
    lv_image_set_src(img, &dsc);
    lv_obj_set_size(img, 4, 2);
    lv_image_set_inner_align(img, LV_IMAGE_ALIGN_STRETCH);
    lv_image_set_antialias(img, false);
    lv_refr_now(disp.disp);
    const uint32_t R = 0xFF0000, B = 0x0000FF;
    for(int32_t y = 0; y < 2; y++) {
        EXPECT_EQ((std::vector<uint32_t>{R, R, B, B}),
                  (std::vector<uint32_t>{disp.px(0, y), disp.px(1, y), disp.px(2, y), disp.px(3, y)}));
    }

    // An A4 file is a mask painted in the recolour colour.
    write_file("/ext/mask.image", image_file(LV_COLOR_FORMAT_A4, 2, 1, 1, {0xF8}));
    lv_obj_t* mask = lv_image_create(disp.screen());
    lv_image_set_src(mask, "/ext/mask.image");
    lv_obj_set_style_image_recolor(mask, lv_color_white(), 0);
    lv_obj_set_pos(mask, 1, 1);
    lv_refr_now(disp.disp);
    EXPECT_EQ(0xFFFFFFu, disp.px(1, 1));
    // 0x88 of white over blue.
    EXPECT_EQ(0x8888FFu, disp.px(2, 1));
}

} // namespace
