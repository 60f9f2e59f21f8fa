// Images as the firmware meets them: PNGs converted by the build decode
// through the firmware's ".image" decoder to the PNG's own pixels in every
// format the converter writes, and every shared factory image opens at the
// size its name gives.
#include "lvgl_bin_decoder/testing/bin_decoder_test_support.h"
#include "image_fixture_pixels.h"

#include <fstream>
#include <iterator>
#include <cstdio>

using namespace bin_test;
using image_fixture::Rgba;

namespace {

// A file that cannot be opened gives an empty vector, just like an empty one, so callers have to
// check for emptiness themselves.
std::vector<uint8_t> read_host_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Both helpers build on one path: decode() copies a host file to the card, opens it from there and
// returns its pixels without row padding, and expect_icon() checks size, format and alpha on that
// result.
class FactoryImagesTest : public BinDecoderTest {
  protected:
    // Puts a host file on drive C under `path` and decodes it whole.
    std::vector<uint8_t> decode(const std::string& host, const std::string& path, lv_color_format_t* cf, int* w,
                                int* h) {
        std::vector<uint8_t> bytes = read_host_file(host);
        // An EXPECT, because the ASSERT macros of GoogleTest return without a value and so do not
        // compile in a function that returns a vector.
        EXPECT_FALSE(bytes.empty()) << host;
        write_file(path, bytes);
        lv_image_decoder_dsc_t dsc;
        // The format and size are written only after a successful open. On failure w and h keep
        // the zeros the callers set, and the empty result holds no pixels to compare.
        if(lv_image_decoder_open(&dsc, path.c_str(), nullptr) != LV_RESULT_OK) {
            ADD_FAILURE() << path << " does not open";
            return {};
        }
        *cf = lv_color_format_t(dsc.decoded->header.cf);
        *w = int(dsc.decoded->header.w);
        *h = int(dsc.decoded->header.h);
        std::vector<uint8_t> out;
        // A decoded row may be longer than its pixels, so rows are found by the stride but only
        // width times pixel size is copied: an 8 pixel ARGB8888 row gives 32 bytes whatever its
        // stride. The result can then be compared with expected() byte for byte and stepped
        // through pixel by pixel.
        for(int y = 0; y < *h; y++) {
            const uint8_t* row = dsc.decoded->data + size_t(y) * dsc.decoded->header.stride;
            out.insert(out.end(), row, row + size_t(*w) * lv_color_format_get_size(*cf));
        }
        // The decoded buffer belongs to the open decoder session, so the pixels are copied out
        // before this call and dsc.decoded is not touched after it.
        lv_image_decoder_close(&dsc);
        return out;
    }

    // An icon of the factory contents ("/ext/apps_assets/<path>.image"): ARGB at
    // the size its name ends in, some pixels drawn and some see-through.
    void expect_icon(const std::string& path) {
        SCOPED_TRACE(path);
        int named_w = 0, named_h = 0;
        // The last underscore starts the size, so earlier numbers in a name do no harm:
        // "speaker_front_100_8x8" is read from "_8x8" as 8 and 8. The name must contain an
        // underscore, since strrchr returns null otherwise. A failed ASSERT leaves only this
        // helper, and the calling loop goes on with the next image.
        ASSERT_EQ(sscanf(strrchr(path.c_str(), '_'), "_%dx%d", &named_w, &named_h), 2);
        lv_color_format_t cf;
        int w = 0, h = 0;
        std::vector<uint8_t> pixels = decode(std::string(FACTORY_DIR "/ext/apps_assets/") + path + ".image",
                                             "/ext/apps_assets/" + path + ".image", &cf, &w, &h);
        EXPECT_EQ(w, named_w);
        EXPECT_EQ(h, named_h);
        // The scan below relies on four bytes a pixel with alpha last, so another format has to
        // stop here.
        ASSERT_EQ(cf, LV_COLOR_FORMAT_ARGB8888);
        bool drawn = false, clear = false;
        // Pixels lie as blue, green, red, alpha, which puts the alpha bytes at 3, 7, 11 and so on.
        // An empty result leaves both flags false and fails both checks.
        for(size_t i = 3; i < pixels.size(); i += 4) {
            drawn = drawn || pixels[i] != 0;
            clear = clear || pixels[i] == 0;
        }
        EXPECT_TRUE(drawn);
        EXPECT_TRUE(clear);
    }
};

// Builds the bytes decode() should return for a picture given as a function of x and y: row by row
// from the top, no padding, each pixel converted to the decoded format.
template <typename Pixel> std::vector<uint8_t> expected(int w, int h, lv_color_format_t cf, Pixel pixel) {
    std::vector<uint8_t> out;
    for(int y = 0; y < h; y++)
        for(int x = 0; x < w; x++) {
            Rgba p = pixel(x, y);
            switch(cf) {
            case LV_COLOR_FORMAT_ARGB8888:
                out.insert(out.end(), {p.b, p.g, p.r, p.a});
                break;
            case LV_COLOR_FORMAT_A8:
                // Only the upper four bits of alpha survive, and multiplying by 0x11 repeats them
                // in both halves of the byte: 0xAB becomes 0xAA, while 0 and 0xFF stay exact.
                out.push_back(uint8_t((p.a >> 4) * 0x11));
                break; // from A4
            case LV_COLOR_FORMAT_RGB565: {
                // Red and blue keep their top five bits and green its top six. Red 255, green 128,
                // blue 8 gives 0xF800 | 0x0400 | 0x0001 = 0xFC01, stored low byte first as 01 FC.
                uint16_t v = uint16_t((p.r >> 3) << 11 | (p.g >> 2) << 5 | p.b >> 3);
                out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)});
                break;
            }
            default:
                ADD_FAILURE() << "format " << int(cf);
            }
        }
    return out;
}

TEST_F(FactoryImagesTest, ConvertedPngsDecodeToTheirPixels) {
    using namespace image_fixture;
    struct Case {
        const char* file;
        // The format after decoding, which differs from the stored one for the palette and A4
        // files.
        lv_color_format_t decoded_cf;
        bool few;
    };
    const Case cases[] = {
        {"few_argb8888", LV_COLOR_FORMAT_ARGB8888, true},
        {"few_i2", LV_COLOR_FORMAT_ARGB8888, true}, // expanded through its palette
        {"few_a4", LV_COLOR_FORMAT_A8, true},
        {"many_argb8888", LV_COLOR_FORMAT_ARGB8888, false},
        {"many_rgb565", LV_COLOR_FORMAT_RGB565, false},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.file);
        lv_color_format_t cf;
        int w = 0, h = 0;
        std::vector<uint8_t> pixels = decode(std::string(FIXTURE_DIR "/") + c.file + ".image",
                                             std::string("/ext/") + c.file + ".image", &cf, &w, &h);
        EXPECT_EQ(cf, c.decoded_cf);
        if(c.few) {
            // The size is held against the fixture's constants first, because expected() is given
            // the decoded size and would otherwise follow a wrong one.
            ASSERT_EQ(w, kFewWidth);
            ASSERT_EQ(h, kFewHeight);
            // The last argument is the fixture's pixel function, not the flag of the same name in
            // the case.
            EXPECT_EQ(pixels, expected(w, h, cf, few));
        } else {
            ASSERT_EQ(w, kManyWidth);
            ASSERT_EQ(h, kManyHeight);
            EXPECT_EQ(pixels, expected(w, h, cf, many));
        }
    }
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // log.
    EXPECT_TRUE(g_log.empty()) << g_log.front();
}

TEST_F(FactoryImagesTest, EverySharedImageOpensAtTheSizeOfItsName) {
    // The shared images the user interface names.
    const char* const names[] = {
        "active_indicator_left_28x7",
        "active_indicator_right_28x7",
        "apps_menu_back_12x12",
        "charging_battery_front_8x8",
        "checkmark_back_11x11",
        "checkmark_front_8x8",
        "error_back_11x11",
        "error_front_8x8",
        "info_back_11x11",
        "info_front_8x8",
        "low_battery_front_8x8",
        "missing_battery_front_8x8",
        "setup_11x11",
        "start_11x11",
        "unknown_app_back_11x11",
        "unknown_app_front_8x8",
    };
    for(const char* name : names)
        expect_icon(std::string("shared/images/") + name);
    EXPECT_TRUE(g_log.empty()) << g_log.front();
}

TEST_F(FactoryImagesTest, EverySettingsAppImageOpensAtTheSizeOfItsName) {
    // The icons, menu pictures and navigation header images the settings
    // apps name, by their asset folder.
    const char* const paths[] = {
        "about/images/about_ce_back_24x24",
        "about/images/about_dispose_back_24x24",
        "about/images/about_fcc_back_24x24",
        "about/images/about_rohs_back_24x24",
        "about/images/about_uk_back_24x24",
        "account_settings/images/account_back_11x11",
        "account_settings/images/account_front_gray_8x8",
        "account_settings/images/account_front_ok_8x8",
        "account_settings/images/lock_back_11x11",
        "account_settings/images/lock_front_12x12",
        "ble_settings/images/ble_back_11x11",
        "ble_settings/images/ble_back_paired_11x11",
        "ble_settings/images/ble_back_pairing_11x11",
        "ble_settings/images/ble_back_white_11x11",
        "ble_settings/images/ble_front_8x8",
        "ble_settings/images/ble_front_checkmark_8x8",
        "ble_settings/images/ble_front_gray_8x8",
        "ble_settings/images/ble_front_paired_8x8",
        "brightness_settings/images/sun_back_11x11",
        "brightness_settings/images/sun_front_8x8",
        "debug_app_list/images/debug_back_11x11",
        "debug_app_list/images/debug_front_8x8",
        "firmware_settings/images/download_front_8x8",
        "firmware_settings/images/microchip_back_11x11",
        "firmware_settings/images/microchip_front_8x8",
        "matter_settings/images/house_back_11x11",
        "matter_settings/images/house_front_8x8",
        "matter_settings/images/matter_back_21x21",
        "matter_settings/images/matter_text_back_42x8",
        "settings/images/settings_back_12x12",
        "settings/images/settings_back_18x18",
        "settings/images/warning_front_8x8",
        "settings/images/wifi_back_12x12",
        "sound_settings/images/speaker_back_100_11x11",
        "sound_settings/images/speaker_back_50_11x11",
        "sound_settings/images/speaker_back_mute_11x11",
        "sound_settings/images/speaker_front_100_8x8",
        "sound_settings/images/speaker_front_50_8x8",
        "sound_settings/images/speaker_front_8x8",
        "sound_settings/images/speaker_front_mute_8x8",
        "system_settings/images/system_settings_back_11x11",
        "system_settings/images/system_settings_front_8x8",
        "time_settings/images/clock_back_11x11",
        "time_settings/images/clock_front_8x8",
        "wifi_settings/images/back_arrow_5x5",
        "wifi_settings/images/wifi_back_11x11",
        "wifi_settings/images/wifi_back_error_11x11",
        "wifi_settings/images/wifi_back_ok_11x11",
        "wifi_settings/images/wifi_front_error_8x8",
        "wifi_settings/images/wifi_front_gray_8x8",
        "wifi_settings/images/wifi_front_ok_8x8",
    };
    // Each path is relative to the apps_assets folder and has no extension; expect_icon() adds
    // both.
    for(const char* path : paths)
        expect_icon(path);
    EXPECT_TRUE(g_log.empty()) << g_log.front();
}

TEST_F(FactoryImagesTest, EveryTimerAppImageOpensAtTheSizeOfItsName) {
    // The pictures of the timer app; the indicator mask is multiplied over
    // the progress, so it is opaque everywhere (black outside the pill).
    struct Case {
        const char* name;
        bool opaque;
    };
    const Case cases[] = {
        {"header_vexa_41x16", false},    {"header_custom_41x16", false},  {"indicator_mask_41x16", true},
        {"indicator_vexa_41x16", false}, {"indicator_rest_41x16", false}, {"pause_5x5", false},
        {"tick_red_6x5", false},         {"hourglass_8x8", false},        {"palette_8x8", false},
        {"smart_home_8x8", false},       {"hourglass_11x11", false},      {"palette_11x11", false},
        {"smart_home_11x11", false},
    };
    // The checks are written out here because expect_icon() demands a see-through pixel, which the
    // opaque mask cannot have.
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int named_w = 0, named_h = 0;
        // In the test body itself a failed ASSERT ends the whole test, so the remaining pictures
        // are not tried.
        ASSERT_EQ(sscanf(strrchr(c.name, '_'), "_%dx%d", &named_w, &named_h), 2);
        lv_color_format_t cf;
        int w = 0, h = 0;
        std::vector<uint8_t> pixels =
            decode(std::string(FACTORY_DIR "/ext/apps_assets/vexa/images/") + c.name + ".image",
                   std::string("/ext/apps_assets/vexa/images/") + c.name + ".image", &cf, &w, &h);
        EXPECT_EQ(w, named_w);
        EXPECT_EQ(h, named_h);
        ASSERT_EQ(cf, LV_COLOR_FORMAT_ARGB8888);
        bool drawn = false, clear = false;
        for(size_t i = 3; i < pixels.size(); i += 4) {
            // Alpha alone would prove nothing for the mask, whose black parts are opaque too, so a
            // drawn pixel also needs some colour in the three bytes before its alpha.
            drawn = drawn || (pixels[i] != 0 && (pixels[i - 1] | pixels[i - 2] | pixels[i - 3]) != 0);
            // Stricter than in expect_icon(): an alpha of 254 already counts as clear, so an
            // opaque picture needs 255 in every pixel.
            clear = clear || pixels[i] != 255;
        }
        EXPECT_TRUE(drawn);
        // Works both ways: the mask fails with one pixel below 255, the others fail without any.
        EXPECT_EQ(clear, !c.opaque);
    }
    EXPECT_TRUE(g_log.empty()) << g_log.front();
}

} // namespace
