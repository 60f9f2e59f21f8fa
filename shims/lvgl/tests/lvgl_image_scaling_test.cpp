// Images drawn larger than their source: the front frame mirrored on the
// back display doubles every pixel, by stretching to the object's size or by
// an explicit scale.

#include "lvgl_bin_decoder/testing/bin_decoder_test_support.h"
#include "lvgl/testing/lvgl_test_support.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

class ImageScalingTest : public bin_test::BinDecoderTest {};

// An ARGB8888 image over `data`, rows without padding.
lv_image_dsc_t argb_image(const std::vector<uint8_t>& data, int32_t width, int32_t height) {
    lv_image_dsc_t dsc{};
    dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
    dsc.header.cf = LV_COLOR_FORMAT_ARGB8888;
    dsc.header.w = (uint32_t)width;
    dsc.header.h = (uint32_t)height;
    dsc.header.stride = (uint32_t)width * 4;
    dsc.data_size = (uint32_t)data.size();
    dsc.data = data.data();
    return dsc;
}

using TestDisplayPixels = std::vector<uint32_t>;

TestDisplayPixels pixels(const lvgl_test::TestDisplay& d) {
    const int32_t w = lv_display_get_horizontal_resolution(d.disp), h = lv_display_get_vertical_resolution(d.disp);
    TestDisplayPixels all;
    for(int32_t y = 0; y < h; y++) {
        for(int32_t x = 0; x < w; x++)
            all.push_back(d.px(x, y));
    }
    return all;
}

constexpr int32_t kW = 72, kH = 16;

// A distinct colour for every source pixel.
uint32_t source_colour(int32_t x, int32_t y) {
    return ((uint32_t)x * 3 << 16) | ((uint32_t)y * 15 << 8) | 0x5A;
}

TEST_F(ImageScalingTest, FrontFrameDoubledOntoTheBackDisplay) {
    std::vector<uint8_t> frame((size_t)kW * kH * 3);
    for(int32_t y = 0; y < kH; y++) {
        for(int32_t x = 0; x < kW; x++) {
            uint32_t c = source_colour(x, y);
            uint8_t* p = &frame[((size_t)y * kW + x) * 3];
            p[0] = (uint8_t)c; // blue, green, red
            p[1] = (uint8_t)(c >> 8);
            p[2] = (uint8_t)(c >> 16);
        }
    }
    lv_image_dsc_t dsc{};
    dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
    dsc.header.cf = LV_COLOR_FORMAT_RGB888;
    dsc.header.w = kW;
    dsc.header.h = kH;
    dsc.header.stride = kW * 3;
    dsc.data_size = (uint32_t)frame.size();
    dsc.data = frame.data();

    // The back panel is L8: there each pixel is the luminance of its colour.
    const auto expected = [](lv_color_format_t cf, int32_t x, int32_t y) {
        const uint32_t c = source_colour(x, y);
        if(cf != LV_COLOR_FORMAT_L8) return c;
        return (uint32_t)lv_color_luminance(lv_color_hex(c));
    };
    enum class Way { Stretch, Scale };
    for(lv_color_format_t cf : {LV_COLOR_FORMAT_RGB888, LV_COLOR_FORMAT_L8}) {
        for(Way way : {Way::Stretch, Way::Scale}) {
            SCOPED_TRACE(testing::Message() << (cf == LV_COLOR_FORMAT_L8 ? "L8" : "RGB888") << " "
                                            << (way == Way::Stretch ? "stretch" : "scale"));
            lvgl_test::TestDisplay d(160, 80, cf);
            lv_obj_t* img = lv_image_create(d.screen());
            if(way == Way::Stretch) {
                lv_obj_set_size(img, 144, 32);
                lv_image_set_inner_align(img, LV_IMAGE_ALIGN_STRETCH);
            } else {
                lv_image_set_scale(img, 512);
            }
            lv_obj_center(img);
            lv_image_set_antialias(img, false);
            lv_image_set_src(img, &dsc);
            lv_refr_now(d.disp);
            ASSERT_EQ(lv_obj_get_width(img), 144);
            ASSERT_EQ(lv_obj_get_height(img), 32);
            int mismatches = 0;
            for(int32_t y = 0; y < 32; y++) {
                for(int32_t x = 0; x < 144; x++) {
                    if(d.px(8 + x, 24 + y) != expected(cf, x / 2, y / 2)) mismatches++;
                }
            }
            EXPECT_EQ(mismatches, 0);
            // Nothing spills past the 144 x 32 area.
            EXPECT_NE(d.px(7, 24), expected(cf, 0, 0));
            EXPECT_NE(d.px(152, 55), expected(cf, 71, 15));
            lv_obj_delete(img);
        }
    }
}

// An image drawn at twice its size looks as the same image doubled
// beforehand and drawn as it is: over a background that changes from row to
// row, with opaque, translucent and transparent pixels, in both panels'
// formats, cut off at the display's edge.
TEST_F(ImageScalingTest, ADoubledImageBlendsEachRowWithWhatIsUnderIt) {
    constexpr int32_t w = 6, h = 4;
    // ARGB8888 rows: all opaque; one translucent pixel; one transparent
    // pixel; all translucent.
    const auto alpha = [](int32_t x, int32_t y) -> uint8_t {
        switch(y) {
        case 0:
            return 255;
        case 1:
            return x == 2 ? 128 : 255;
        case 2:
            return x == 4 ? 0 : 255;
        default:
            return 90;
        }
    };
    const auto argb = [](std::vector<uint8_t>& data, int32_t width, int32_t x, int32_t y, uint8_t a, uint32_t c) {
        uint8_t* p = &data[((size_t)y * width + x) * 4];
        p[0] = (uint8_t)c;
        p[1] = (uint8_t)(c >> 8);
        p[2] = (uint8_t)(c >> 16);
        p[3] = a;
    };
    std::vector<uint8_t> source((size_t)w * h * 4), doubled((size_t)w * h * 16);
    for(int32_t y = 0; y < h; y++) {
        for(int32_t x = 0; x < w; x++) {
            argb(source, w, x, y, alpha(x, y), source_colour(x * 9, y * 3));
            for(int32_t d = 0; d < 4; d++) {
                argb(doubled, w * 2, x * 2 + d % 2, y * 2 + d / 2, alpha(x, y), source_colour(x * 9, y * 3));
            }
        }
    }
    const lv_image_dsc_t source_dsc = argb_image(source, w, h);
    const lv_image_dsc_t doubled_dsc = argb_image(doubled, w * 2, h * 2);

    for(lv_color_format_t cf : {LV_COLOR_FORMAT_RGB888, LV_COLOR_FORMAT_L8}) {
        const auto draw = [&](const lv_image_dsc_t* dsc, uint32_t scale) {
            auto d = std::make_unique<lvgl_test::TestDisplay>(20, 12, cf);
            lv_obj_set_style_bg_color(d->screen(), lv_color_hex(0x2040F0), 0);
            lv_obj_set_style_bg_grad_color(d->screen(), lv_color_hex(0xF0A010), 0);
            lv_obj_set_style_bg_grad_dir(d->screen(), LV_GRAD_DIR_VER, 0);
            lv_obj_set_style_bg_opa(d->screen(), LV_OPA_COVER, 0);
            lv_obj_t* img = lv_image_create(d->screen());
            lv_image_set_antialias(img, false);
            lv_image_set_scale(img, scale);
            lv_image_set_src(img, dsc);
            lv_obj_set_pos(img, 3, 6);
            lv_refr_now(d->disp);
            return d;
        };
        const auto scaled = draw(&source_dsc, 512);
        const auto as_is = draw(&doubled_dsc, LV_SCALE_NONE);
        int mismatches = 0;
        for(int32_t y = 0; y < 12; y++) {
            for(int32_t x = 0; x < 20; x++) {
                if(scaled->px(x, y) != as_is->px(x, y)) mismatches++;
            }
        }
        EXPECT_EQ(mismatches, 0) << (cf == LV_COLOR_FORMAT_L8 ? "L8" : "RGB888");
        // Under the transparent pixel the background differs from row to row.
        EXPECT_NE(as_is->px(11, 10), as_is->px(11, 11));
    }
}

// An ARGB8888 image added onto what is under it (the title card's wave):
// each channel plus the opaque pixel's share of it, at most full; black and
// transparent pixels change nothing; in both panels' formats, with an
// object opacity, cut off at the display's edge.
TEST_F(ImageScalingTest, AnAddedImageAddsItsShareOfEachChannel) {
    constexpr int32_t w = 6, h = 2, disp_w = 8, disp_h = 3, at_x = 1, at_y = 2;
    // Columns: mid colour, black, bright (saturates), translucent,
    // transparent, dim; the second row, the same darker, lies below the
    // display's edge.
    const uint8_t alphas[w] = {255, 255, 255, 90, 0, 255};
    const uint32_t colours[w] = {0x405060, 0x000000, 0xF0E0D0, 0x80FF20, 0xFFFFFF, 0x010203};
    std::vector<uint8_t> data((size_t)w * h * 4);
    for(int32_t y = 0; y < h; y++) {
        for(int32_t x = 0; x < w; x++) {
            const uint32_t c = y ? (colours[x] >> 1) & 0x7F7F7F : colours[x];
            uint8_t* p = &data[((size_t)y * w + x) * 4];
            p[0] = (uint8_t)c;
            p[1] = (uint8_t)(c >> 8);
            p[2] = (uint8_t)(c >> 16);
            p[3] = alphas[x];
        }
    }
    const lv_image_dsc_t dsc = argb_image(data, w, h);
    for(lv_color_format_t cf : {LV_COLOR_FORMAT_RGB888, LV_COLOR_FORMAT_L8}) {
        for(lv_opa_t opa : {(lv_opa_t)LV_OPA_COVER, (lv_opa_t)200}) {
            SCOPED_TRACE(testing::Message() << (cf == LV_COLOR_FORMAT_L8 ? "L8" : "RGB888") << " opa " << int(opa));
            lvgl_test::TestDisplay d(disp_w, disp_h, cf);
            lv_obj_set_style_bg_color(d.screen(), lv_color_hex(0x2040F0), 0);
            lv_obj_set_style_bg_grad_color(d.screen(), lv_color_hex(0xF0A010), 0);
            lv_obj_set_style_bg_grad_dir(d.screen(), LV_GRAD_DIR_HOR, 0);
            lv_obj_set_style_bg_opa(d.screen(), LV_OPA_COVER, 0);
            lv_refr_now(d.disp);
            const TestDisplayPixels under = pixels(d);
            lv_obj_t* img = lv_image_create(d.screen());
            lv_image_set_src(img, &dsc);
            lv_obj_set_pos(img, at_x, at_y);
            lv_obj_set_style_blend_mode(img, LV_BLEND_MODE_ADDITIVE, 0);
            lv_obj_set_style_opa(img, opa, 0);
            lv_refr_now(d.disp);
            const auto add = [](uint32_t dst, uint32_t value, uint32_t a) {
                return std::min<uint32_t>(255, dst + (value * a + 127) / 255);
            };
            for(int32_t y = 0; y < disp_h; y++) {
                for(int32_t x = 0; x < disp_w; x++) {
                    uint32_t want = under[(size_t)y * disp_w + x];
                    const int32_t ix = x - at_x, iy = y - at_y;
                    if(ix >= 0 && ix < w && iy >= 0 && iy < h) {
                        const uint8_t* p = &data[((size_t)iy * w + ix) * 4];
                        // A translucent pixel blends as in any image.
                        if(p[3] != 0 && p[3] != 255) continue;
                        const uint32_t image_opa = opa < LV_OPA_MAX ? (opa * 255u) >> 8 : 255u;
                        const uint32_t a = (uint32_t)p[3] * image_opa / 255;
                        if(cf == LV_COLOR_FORMAT_L8) {
                            want = add(want, lv_color_luminance(lv_color_make(p[2], p[1], p[0])), a);
                        } else {
                            want = add(want >> 16, p[2], a) << 16 | add(want >> 8 & 0xFF, p[1], a) << 8 |
                                   add(want & 0xFF, p[0], a);
                        }
                    }
                    EXPECT_EQ(d.px(x, y), want) << "pixel " << x << ", " << y;
                }
            }
            lv_obj_delete(img);
        }
    }
}

} // namespace
