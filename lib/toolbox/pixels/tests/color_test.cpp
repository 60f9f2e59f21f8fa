// Colour construction, hexadecimal colour texts and grey conversions.
#include "pixels/color.h"

#include <gtest/gtest.h>

namespace {

TEST(Color, FromNumbers) {
    const Color c = color_hex_to_rgb(0x123456);
    EXPECT_EQ(c.r, 0x12);
    EXPECT_EQ(c.g, 0x34);
    EXPECT_EQ(c.b, 0x56);
    EXPECT_EQ(c.a, 0xff);
    const Color d = color_hexa_to_rgb(0x12345678);
    EXPECT_EQ(d.r, 0x12);
    EXPECT_EQ(d.g, 0x34);
    EXPECT_EQ(d.b, 0x56);
    EXPECT_EQ(d.a, 0x78);
    // Buffers treat a pixel as four bytes, so the struct must have no padding.
    static_assert(sizeof(Color) == 4);
}

TEST(ColorDeathTest, ANumberAboveTwentyFourBitsIsAProgrammingError) {
    // 0x1000000 is the smallest value that no longer fits in 24 bits.
    EXPECT_DEATH(color_hex_to_rgb(0x1000000), "rova_check failed");
}

TEST(Color, HexaStrings) {
    // `rgba` counts only when `ok` is true. The rows with a blank, a sign or "0x" after the first
    // character have the right length of 9, so they must fail on their characters; a parser built
    // on strtoul alone would let them through.
    struct Case {
        const char* text;
        bool ok;
        uint32_t rgba;
    } cases[] = {
        {"#FF000080", true, 0xFF000080},
        {"#ff000080", true, 0xFF000080},
        {"x0B112233", true, 0x0B112233}, // the first character is not looked at
        {"#0b112233", true, 0x0B112233}, // not a "0b" prefix
        {"#00000000", true, 0},
        {"#FFFFFFFF", true, 0xFFFFFFFF},
        {"#FF00008", false, 0},
        {"#FF0000800", false, 0},
        {"#FF00zz80", false, 0},
        {"# FF00008", false, 0},
        {"#+FF0000F", false, 0},
        {"#0x000080", false, 0},
        {"", false, 0},
    };
    for(const Case& c : cases) {
        // Recognisable start values show whether a rejected text wrote to `out`.
        Color out = {1, 2, 3, 4};
        EXPECT_EQ(color_parse_hexa_string(c.text, &out), c.ok) << c.text;
        const Color expected = c.ok ? color_hexa_to_rgb(c.rgba) : Color{1, 2, 3, 4};
        EXPECT_EQ(out.r, expected.r) << c.text;
        EXPECT_EQ(out.g, expected.g) << c.text;
        EXPECT_EQ(out.b, expected.b) << c.text;
        EXPECT_EQ(out.a, expected.a) << c.text;
    }
}

TEST(Color, GreyLevels) {
    // The weights add up to 256, so white keeps its full level: 256 * 255 >> 8 = 255.
    EXPECT_EQ(color_rgb_to_l8(color_hex_to_rgb(0xFFFFFF)), 255);
    EXPECT_EQ(color_rgb_to_l8(color_hex_to_rgb(0x000000)), 0);
    // 77 * 255 = 19635, and 19635 >> 8 = 76.
    EXPECT_EQ(color_rgb_to_l8(color_hex_to_rgb(0xFF0000)), (77 * 255) >> 8);
    EXPECT_EQ(color_rgb_to_l8(color_hex_to_rgb(0x00FF00)), (150 * 255) >> 8);
    EXPECT_EQ(color_rgb_to_l8(color_hex_to_rgb(0x0000FF)), (29 * 255) >> 8);

    const uint8_t src[] = {0x12, 0xAB, 0xF0, 0x0F, 0x77};
    uint8_t dst[3] = {0xEE, 0xEE, 0xEE};
    color_buf_l8_to_l4(dst, src, sizeof(src));
    // The high nibbles of 0x12 and 0xAB are 1 and A; the first goes low and the second high,
    // giving 0xA1.
    EXPECT_EQ(dst[0], 0xA1);
    EXPECT_EQ(dst[1], 0x0F);
    EXPECT_EQ(dst[2], 0xEE); // the odd last pixel is dropped
}

} // namespace
