// The image module: private copies of raw pixels and the load-error image
// for a file that cannot be decoded.
#include "gui_modules/image.h"
#include "gui_modules/testing/module_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Feeds raw pixels and file paths to an image widget, then checks both the source LVGL was given
// and the pixels that reach the display. The helper reads the source from the widget's first
// child, the LVGL image that does the drawing. Drawing checks follow one order: set the source or
// a style, force a refresh with lv_refr_now, then read pixels, since the display holds the earlier
// frame until it is refreshed.
class ImageTest : public module_test::BareDisplayTest {
  protected:
    // For raw pixels the result points at an lv_image_dsc_t and may be cast to it; after a failed
    // load it is the address of the load-error image.
    static const void* source(Image* image) {
        return lv_image_get_src(lv_obj_get_child(&image_get_base(image)->base, 0));
    }
};

TEST_F(ImageTest, RawPixelsAreCopiedAndShown) {
    Image* image = image_alloc(root);
    struct Case {
        ImageColorFormat format;
        lv_color_format_t cf;
        std::vector<uint8_t> pixel; // one pixel
        uint32_t shown;             // 0xRRGGBB on the display
    };
    // Pixel bytes stand in memory order: blue, green, red, then alpha, so {0x01, 0x02, 0x03} shows
    // as 0x030201. A grey level fills all three channels, 0x40 giving 0x404040. Alpha is 0xFF
    // where present, so nothing behind the image mixes into the expected colour.
    const Case cases[] = {
        {ImageColorFormatL8, LV_COLOR_FORMAT_L8, {0x40}, 0x404040},
        {ImageColorFormatLA88, LV_COLOR_FORMAT_AL88, {0x50, 0xFF}, 0x505050},
        {ImageColorFormatBGR888, LV_COLOR_FORMAT_RGB888, {0x01, 0x02, 0x03}, 0x030201},
        {ImageColorFormatBGRA8888, LV_COLOR_FORMAT_ARGB8888, {0x11, 0x22, 0x33, 0xFF}, 0x332211},
    };
    // One image serves all the cases, so from the second on, setting a source also replaces an
    // earlier copy.
    for(const Case& c : cases) {
        SCOPED_TRACE(int(c.format));
        // 3 x 2 pixels of the same value.
        std::vector<uint8_t> data;
        for(int i = 0; i < 6; i++)
            data.insert(data.end(), c.pixel.begin(), c.pixel.end());
        image_set_source_raw(image, data.data(), data.size(), 3, 2, c.format);
        auto* dsc = static_cast<const lv_image_dsc_t*>(source(image));
        ASSERT_NE(dsc, nullptr);
        EXPECT_EQ(dsc->header.magic, LV_IMAGE_HEADER_MAGIC);
        EXPECT_EQ(dsc->header.cf, c.cf);
        EXPECT_EQ(dsc->header.w, 3u);
        EXPECT_EQ(dsc->header.h, 2u);
        // Rows are packed without padding: 3 pixels of 1, 2, 3 or 4 bytes give strides of 3, 6, 9
        // and 12.
        EXPECT_EQ(dsc->header.stride, 3 * c.pixel.size());
        EXPECT_EQ(dsc->data_size, data.size());
        // The caller's buffer may go: the image shows its own copy.
        EXPECT_NE(dsc->data, data.data());
        // Zeroing before the refresh matters: an image still reading this buffer would draw zeros
        // instead of the expected colour.
        std::fill(data.begin(), data.end(), 0);
        lv_refr_now(display->disp);
        EXPECT_EQ(display->px(0, 0), c.shown);
        // (2, 1) is the last pixel of the 3 x 2 picture, so both ends of the copied data are seen
        // on the display.
        EXPECT_EQ(display->px(2, 1), c.shown);
    }
    image_set_opacity(image, LV_OPA_TRANSP);
    lv_refr_now(display->disp);
    // 0x332211 is what the last case left at this pixel; a fully transparent image must no longer
    // show it.
    EXPECT_NE(display->px(0, 0), 0x332211u);
    image_free(image);
}

// A white picture on a white card: the recolour set on the image widget
// reaches the picture inside it, whose transparent pixels stay so.
TEST_F(ImageTest, RecolourDrawsThePictureInTheColourOverItsBackground) {
    Widget* card = widget_alloc(root);
    widget_set_size(card, LV_PCT(100), LV_PCT(100));
    widget_set_background_color(card, color_hex_to_rgb(0xFFFFFF));
    Image* image = image_alloc(card);
    // 2 x 1: opaque white, then transparent.
    const uint8_t pixels[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    image_set_source_raw(image, pixels, sizeof(pixels), 2, 1, ImageColorFormatBGRA8888);
    lv_refr_now(display->disp);
    EXPECT_EQ(display->px(0, 0), 0xFFFFFFu);

    image_set_recolor(image, color_hex_to_rgb(0x000000));
    lv_refr_now(display->disp);
    EXPECT_EQ(display->px(0, 0), 0x000000u);
    // The second pixel has alpha 0, so the white card still shows there although the recolour is
    // black.
    EXPECT_EQ(display->px(1, 0), 0xFFFFFFu);
    widget_free(card);
}

TEST_F(ImageTest, RawDataOfTheWrongSizeStops) {
    Image* image = image_alloc(root);
    // One byte more than the 2 x 2 x 3 = 12 needed, so the 13-byte call below names a length the
    // buffer really has.
    std::vector<uint8_t> data(2 * 2 * 3 + 1);
    // The exact size must pass first; it shows that the stops below come from the length and not
    // from the other arguments.
    image_set_source_raw(image, data.data(), 12, 2, 2, ImageColorFormatBGR888);
    EXPECT_DEATH(image_set_source_raw(image, data.data(), 13, 2, 2, ImageColorFormatBGR888), "");
    EXPECT_DEATH(image_set_source_raw(image, data.data(), 11, 2, 2, ImageColorFormatBGR888), "");
    EXPECT_DEATH(image_set_source(image, nullptr), "");
}

TEST_F(ImageTest, UndecodableFileShowsTheLoadErrorImage) {
    Image* image = image_alloc(root);
    const uint8_t pixel[] = {1, 2, 3};
    // A valid picture goes in first, so the failed load has to replace it and not just leave an
    // empty image.
    image_set_source_raw(image, pixel, sizeof(pixel), 1, 1, ImageColorFormatBGR888);
    EXPECT_FALSE(image_set_source(image, "/ext/missing.png"));
    EXPECT_EQ(source(image), &I_load_error_9x9);
    EXPECT_FALSE(image_set_source_no_cache(image, "/ext/missing.png"));
    EXPECT_EQ(source(image), &I_load_error_9x9);

    lv_refr_now(display->disp);
    EXPECT_EQ(display->px(0, 0), 0xFF00FFu);
    EXPECT_EQ(display->px(3, 3), 0xFF00FFu);
    EXPECT_NE(display->px(1, 1), 0xFF00FFu);
}

} // namespace
