// The PNG decoder of the image chain: ".png" files and PNG data in memory
// decode to ARGB8888; other files are declined, and a damaged PNG file (the
// outside input: app icons, theme pictures) fails to open without harm.

#include <lodepng.h>

#include "lvgl_bin_decoder/testing/bin_decoder_test_support.h"
#include "lvgl/testing/lvgl_test_support.h"

using namespace bin_test;

namespace {

// 3 x 2 RGBA: red, green, blue / half-transparent white, clear, opaque grey.
const std::vector<uint8_t> kRgba = {
    0xFF, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x00, 0x40, 0x40, 0x40, 0xFF,
};

std::vector<uint8_t> encode_png(const std::vector<uint8_t>& rgba, unsigned w, unsigned h) {
    unsigned char* out = nullptr;
    size_t size = 0;
    EXPECT_EQ(lodepng_encode32(&out, &size, rgba.data(), w, h), 0u);
    std::vector<uint8_t> png(out, out + size);
    free(out);
    return png;
}

void put_be32(uint8_t* p, uint32_t v) {
    for(int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (24 - 8 * i));
}

// The PNG with a new width in its header (and the header's CRC made right,
// so only the size is wrong).
std::vector<uint8_t> with_width(std::vector<uint8_t> png, uint32_t w) {
    put_be32(&png[16], w);
    put_be32(&png[29], lodepng_crc32(&png[12], 17));
    return png;
}

lv_image_dsc_t memory_image(const std::vector<uint8_t>& png) {
    lv_image_dsc_t dsc{};
    dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
    dsc.header.cf = LV_COLOR_FORMAT_RAW_ALPHA;
    dsc.data = png.data();
    dsc.data_size = (uint32_t)png.size();
    return dsc;
}

void expect_pixels(const lv_image_decoder_dsc_t& dec) {
    ASSERT_NE(dec.decoded, nullptr);
    const lv_draw_buf_t* buf = dec.decoded;
    ASSERT_EQ(buf->header.cf, LV_COLOR_FORMAT_ARGB8888);
    ASSERT_EQ(buf->header.w, 3u);
    ASSERT_EQ(buf->header.h, 2u);
    for(uint32_t y = 0; y < 2; y++) {
        for(uint32_t x = 0; x < 3; x++) {
            const uint8_t* want = &kRgba[(y * 3 + x) * 4];
            const uint8_t* got = buf->data + y * buf->header.stride + x * 4;
            EXPECT_EQ(got[0], want[2]) << x << "," << y; // blue
            EXPECT_EQ(got[1], want[1]) << x << "," << y;
            EXPECT_EQ(got[2], want[0]) << x << "," << y; // red
            EXPECT_EQ(got[3], want[3]) << x << "," << y;
        }
    }
}

class PngDecoderTest : public BinDecoderTest {};

TEST_F(PngDecoderTest, FilesAndMemoryImagesDecodeToArgb8888) {
    const std::vector<uint8_t> png = encode_png(kRgba, 3, 2);
    write_file("/ext/apps/app/appmeta/icon_front_8x8.png", png);
    const lv_image_dsc_t mem = memory_image(png);
    for(const void* src : {(const void*)"/ext/apps/app/appmeta/icon_front_8x8.png", (const void*)&mem}) {
        lv_image_header_t header{};
        ASSERT_EQ(lv_image_decoder_get_info(src, &header), LV_RESULT_OK);
        EXPECT_EQ(header.cf, LV_COLOR_FORMAT_ARGB8888);
        EXPECT_EQ(header.w, 3u);
        EXPECT_EQ(header.h, 2u);
        // Cached and not: the same pixels, and nothing left behind on close.
        for(bool no_cache : {false, true}) {
            lv_image_decoder_args_t args{};
            args.no_cache = no_cache;
            lv_image_decoder_dsc_t dec;
            ASSERT_EQ(lv_image_decoder_open(&dec, src, &args), LV_RESULT_OK);
            expect_pixels(dec);
            lv_image_decoder_close(&dec);
        }
    }
    EXPECT_EQ(lv_image_cache_get_count(), 2u);
}

TEST_F(PngDecoderTest, DeclinesOtherSourcesAndFailsOnDamagedPngs) {
    const std::vector<uint8_t> png = encode_png(kRgba, 3, 2);
    std::vector<uint8_t> bad_crc = png;
    bad_crc[bad_crc.size() - 20] ^= 0xFF; // inside the image data chunk
    const std::vector<uint8_t> truncated(png.begin(), png.begin() + 40);
    std::vector<uint8_t> not_png = png;
    not_png[1] = 'Q';
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool info_ok; /* the header alone looks sound */
    };
    const Case cases[] = {
        {"damaged data", bad_crc, true},
        {"cut short", truncated, true},
        {"no signature", not_png, false},
        {"zero width", with_width(png, 0), false},
        {"wider than an image header holds", with_width(png, 70000), false},
        {"only the signature", std::vector<uint8_t>(png.begin(), png.begin() + 8), false},
        {"header larger than its pixels", with_width(png, 300), true},
    };
    for(const Case& c : cases) {
        write_file("/ext/bad.png", c.bytes);
        lv_image_header_t header{};
        EXPECT_EQ(lv_image_decoder_get_info("/ext/bad.png", &header) == LV_RESULT_OK, c.info_ok) << c.what;
        lv_image_decoder_dsc_t dec;
        EXPECT_EQ(lv_image_decoder_open(&dec, "/ext/bad.png", nullptr), LV_RESULT_INVALID) << c.what;
        EXPECT_TRUE(!c.info_ok || logged("Error decoding PNG /ext/bad.png")) << c.what;
        g_log.clear();
    }
    EXPECT_EQ(lv_image_cache_get_count(), 0u);

    // A sound PNG under another extension is not this decoder's.
    write_file("/ext/icon.bin", png);
    lv_image_header_t header{};
    EXPECT_EQ(lv_image_decoder_get_info("/ext/icon.bin", &header), LV_RESULT_INVALID);
}

TEST_F(PngDecoderTest, ImageWidgetDrawsAPngBlendedOverItsBackground) {
    write_file("/ext/icon.png", encode_png(kRgba, 3, 2));
    lvgl_test::TestDisplay d(4, 2, LV_COLOR_FORMAT_RGB888);
    lv_obj_set_style_bg_color(d.screen(), lv_color_black(), 0);
    lv_obj_set_style_bg_opa(d.screen(), LV_OPA_COVER, 0);
    lv_obj_t* img = lv_image_create(d.screen());
    lv_image_set_src(img, "/ext/icon.png");
    lv_obj_set_pos(img, 0, 0);
    lv_refr_now(d.disp);
    EXPECT_EQ(d.px(0, 0), 0xFF0000u);
    EXPECT_EQ(d.px(1, 0), 0x00FF00u);
    EXPECT_EQ(d.px(2, 0), 0x0000FFu);
    EXPECT_NEAR((int)(d.px(0, 1) & 0xFF), 0x80, 1); // half white over black
    EXPECT_EQ(d.px(1, 1), 0x000000u);
    EXPECT_EQ(d.px(2, 1), 0x404040u);
}

} // namespace
