// Images drawn larger than their source: the front frame mirrored on the
// back display doubles every pixel, by stretching to the object's size or by
// an explicit scale.

#include "lvgl_bin_decoder/testing/bin_decoder_test_support.h"
#include "lvgl/testing/lvgl_test_support.h"

namespace {

class ImageScalingTest : public bin_test::BinDecoderTest {};

constexpr int32_t kW = 72, kH = 16;

// A distinct colour for every source pixel.
uint32_t source_colour(int32_t x, int32_t y) { return ((uint32_t)x * 3 << 16) | ((uint32_t)y * 15 << 8) | 0x5A; }

TEST_F(ImageScalingTest, FrontFrameDoubledOntoTheBackDisplay)
{
    std::vector<uint8_t> frame((size_t)kW * kH * 3);
    for (int32_t y = 0; y < kH; y++) {
        for (int32_t x = 0; x < kW; x++) {
            uint32_t c = source_colour(x, y);
            uint8_t* p = &frame[((size_t)y * kW + x) * 3];
            p[0] = (uint8_t)c;  // blue, green, red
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

    enum class Way { Stretch, Scale };
    for (Way way : {Way::Stretch, Way::Scale}) {
        lvgl_test::TestDisplay d(160, 80, LV_COLOR_FORMAT_RGB888);
        lv_obj_t* img = lv_image_create(d.screen());
        if (way == Way::Stretch) {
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
        for (int32_t y = 0; y < 32; y++) {
            for (int32_t x = 0; x < 144; x++) {
                if (d.px(8 + x, 24 + y) != source_colour(x / 2, y / 2)) mismatches++;
            }
        }
        EXPECT_EQ(mismatches, 0) << (way == Way::Stretch ? "stretch" : "scale");
        // Nothing spills past the 144 x 32 area.
        EXPECT_NE(d.px(7, 24), source_colour(0, 0));
        EXPECT_NE(d.px(152, 55), source_colour(71, 15));
        lv_obj_delete(img);
    }
}

}  // namespace
