// XPM2 texts decoded into both layouts: the accepted forms of every line,
// the colour-type preferences per layout, and each refusal with its message.
#include "xpm2/xpm2.h"

#include "rova/testing/log_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The smallest complete text: a 1x1 image with one colour and one-character keys. It has no final
// line break, so tests can append one.
constexpr const char* RedPixel = "! XPM2\n1 1 1 1\na c #f00\na";

// Outcome of one run through the three steps. A step that was not reached leaves its flag false
// and its vectors empty, so a test can tell from the flags where decoding stopped.
struct Decoded {
    bool header = false;
    bool colors = false;
    std::vector<uint8_t> bgra;
    std::vector<uint8_t> la;
    bool pixels = false;
    std::string log;
};

// Copies the decoder's buffer into a vector and frees it, so callers own nothing. On NULL, `size`
// is not used and the result is an empty vector with `*ok` false.
std::vector<uint8_t> pixels_of(Xpm* xpm, XpmPixelFormat format, bool* ok) {
    size_t size = 0;
    uint8_t* data = xpm_decode_pixels(xpm, format, &size);
    *ok = data != nullptr;
    std::vector<uint8_t> out(data, data + (data ? size : 0));
    free(data);
    return out;
}

// Runs the steps in their required order and stops at the first refusal, because calling a later
// step after a failed one would end the process instead of returning false.
Decoded decode(const std::string& text) {
    LogCapture capture;
    Decoded result;
    // The decoder keeps pointing into `text`, which the caller's string keeps alive until after
    // xpm_free.
    Xpm* xpm = xpm_alloc(text.c_str());
    result.header = xpm_decode_header(xpm);
    if(result.header) result.colors = xpm_decode_colors(xpm);
    if(result.colors) {
        bool bgra_ok = false;
        bool la_ok = false;
        result.bgra = pixels_of(xpm, XpmPixelFormatBGRA8888, &bgra_ok);
        // Second decode on the same decoder: it only works if xpm_decode_pixels goes back to the
        // first pixel row by itself.
        result.la = pixels_of(xpm, XpmPixelFormatLA88, &la_ok);
        // Both layouts parse the same rows, so they must succeed or fail together.
        EXPECT_EQ(bgra_ok, la_ok);
        result.pixels = bgra_ok;
    }
    xpm_free(xpm);
    result.log = capture.text();
    return result;
}

using Bytes = std::vector<uint8_t>;

// Variants that must give the same pixel: CRLF line ends, one final line break, other letter case
// in signature, type and value, a tab in the signature, header values split over two lines, blanks
// after the header, and an `s` pair that is skipped.
TEST(Xpm2Decode, OneRedPixelInBothLayoutsAndLineEnds) {
    for(const std::string& text :
        {std::string(RedPixel), std::string("! XPM2\r\n1 1 1 1\r\na c #f00\r\na"), std::string(RedPixel) + "\n",
         std::string(RedPixel) + "\r\n", std::string("! xpm2\n1 1 1 1\na C #F00\na"),
         std::string("!\tXPM2\n1 1\n1 1\na c #f00\na"), std::string("! XPM2\n1 1 1 1  \t\na c #f00 s red_name\na")}) {
        const Decoded d = decode(text);
        ASSERT_TRUE(d.pixels) << text << d.log;
        EXPECT_EQ(d.bgra, (Bytes{0, 0, 255, 255})) << text;
        // Red weighs 77 of 256 in the luminance: 77 * 255 >> 8 = 76.
        EXPECT_EQ(d.la, (Bytes{76, 255})) << text;
        EXPECT_EQ(d.log, "") << text;
    }
}

TEST(Xpm2Decode, HeaderDataAndCallingOrder) {
    // Three pixels of two characters make a row of six: `..##..` is transparent, white,
    // transparent, and `######` is white three times.
    const std::string text = "! XPM2\n3 2 2 2\n.. c none\n## c white\n..##..\n######";
    Xpm* xpm = xpm_alloc(text.c_str());
    ASSERT_TRUE(xpm_decode_header(xpm));
    EXPECT_TRUE(xpm_decode_header(xpm)); // already decoded
    const XpmHeaderData header = xpm_get_header_data(xpm);
    EXPECT_EQ(header.width, 3u);
    EXPECT_EQ(header.height, 2u);
    EXPECT_EQ(header.colors_count, 2u);
    EXPECT_EQ(header.chars_per_pixel, 2u);
    ASSERT_TRUE(xpm_decode_colors(xpm));
    size_t size = 0;
    uint8_t* la = xpm_decode_pixels(xpm, XpmPixelFormatLA88, &size);
    ASSERT_NE(la, nullptr);
    EXPECT_EQ(Bytes(la, la + size), (Bytes{0, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255, 255}));
    free(la);
    xpm_free(xpm);
}

// Each line is checked in both layouts, as they may pick different types from it. Short values are
// scaled to a byte: `#800` gives 8 * 255 / 15 = 136, whose luminance is 77 * 136 >> 8 = 40.
TEST(Xpm2Decode, ColourValuesAndTypePreference) {
    struct Case {
        const char* colour_line; // after the key "a"
        Bytes bgra;
        Bytes la;
    };
    const Case cases[] = {
        {" c #fff", {255, 255, 255, 255}, {255, 255}},
        {" c #ffffff", {255, 255, 255, 255}, {255, 255}},
        {" c #fffffffff", {255, 255, 255, 255}, {255, 255}},
        {" c #ffffffffffff", {255, 255, 255, 255}, {255, 255}},
        {" c #102030", {0x30, 0x20, 0x10, 255}, {(77 * 0x10 + 150 * 0x20 + 29 * 0x30) >> 8, 255}},
        {" c #800", {0, 0, 136, 255}, {40, 255}},
        {" c NONE", {0, 0, 0, 0}, {0, 0}},
        {" c Grey", {128, 128, 128, 255}, {128, 255}},
        // c is BGRA8888's first choice, g LA88's, in either order.
        {" c #ff0000 g #808080", {0, 0, 255, 255}, {128, 255}},
        {" g #808080 c #ff0000", {0, 0, 255, 255}, {128, 255}},
        // A worse type does not replace a better one; a tie goes to the later.
        {" c blue m white", {255, 0, 0, 255}, {28, 255}},
        {" c blue c green", {0, 255, 0, 255}, {149, 255}},
        {" m white g4 #444", {0x44, 0x44, 0x44, 255}, {0x44, 255}},
    };
    for(const Case& c : cases) {
        const Decoded d = decode(std::string("! XPM2\n1 1 1 1\na") + c.colour_line + "\na");
        ASSERT_TRUE(d.pixels) << c.colour_line << d.log;
        EXPECT_EQ(d.bgra, c.bgra) << c.colour_line;
        EXPECT_EQ(d.la, c.la) << c.colour_line;
    }
}

// The first colour line starts with two blanks: the first is the key, the second separates it from
// `c`. The row ` aAa` then reads as transparent, red, blue, red, with the later green `a` never
// chosen.
TEST(Xpm2Decode, KeysAreExactBytesFirstEntryWins) {
    // A blank is a key; keys are case-sensitive; of two equal keys the first
    // counts.
    const Decoded d = decode("! XPM2\n4 1 4 1\n  c none\na c red\nA c blue\na c green\n aAa");
    ASSERT_TRUE(d.pixels) << d.log;
    EXPECT_EQ(d.bgra, (Bytes{0, 0, 0, 0, 0, 0, 255, 255, 255, 0, 0, 255, 0, 0, 255, 255}));
}

TEST(Xpm2Decode, RefusedTextsWithTheirMessages) {
    // Declared in running order, because the checks below compare steps with `>`.
    enum Step { Header, Colors, Pixels };
    struct Case {
        std::string text;
        Step failing;
        std::string message; // empty: none of its own
    };
    // Near misses of the accepted forms. A blank after `XPM2` is refused although one after the
    // header is not; -1 is what sscanf returns when the text ends before a first value; a colour
    // line with only an `s` pair, or with no pair, fails without a message; one line break may
    // follow the last row, a second may not.
    const Case cases[] = {
        {"! XPM2 \n1 1 1 1\na c #f00\na", Header, "Missing or malformed XPM2 signature line"},
        {"XPM2\n1 1 1 1\na c #f00\na", Header, "Missing or malformed XPM2 signature line"},
        {"! XPM3\n1 1 1 1\na c #f00\na", Header, "Missing or malformed XPM2 signature line"},
        {"! XPM2\n", Header, "Expected 4 header values, got -1"},
        {"! XPM2\n1 1 x", Header, "Expected 4 header values, got 2"},
        {"! XPM2\n1 1 1 1 5\na c #f00\na", Header, "Unexpected token after header: '5'"},
        {"! XPM2\n1025 1 1 1\na c #f00\na", Header, "Header contains invalid value(s)"},
        {"! XPM2\n1 1 1 11\na c #f00\na", Header, "Header contains invalid value(s)"},
        {"! XPM2\n1 1 257 1\na c #f00\na", Header, "Header contains invalid value(s)"},
        {"! XPM2\n0 1 1 1\na c #f00\na", Header, "Header contains invalid value(s)"},
        {"! XPM2\n1 1 1 1", Colors, "Expected newline before color entry 0"},
        {"! XPM2\n1 1 1 1\n\na c #f00\na", Colors, "Color entry 0: expected key of 1 chars, got ''"},
        {"! XPM2\n1 1 1 3\nab\nab", Colors, "Color entry 0: expected key of 3 chars, got 'ab'"},
        {"! XPM2\n1 1 1 1\na s name\na", Colors, ""},
        {"! XPM2\n1 1 1 1\na\na", Colors, ""},
        {"! XPM2\n1 1 1 1\na q #f00\na", Colors, "Unknown color type 'q'"},
        {"! XPM2\n1 1 1 1\na c\na", Colors, "Missing value for color type 'c'"},
        {"! XPM2\n1 1 1 1\na c #ffff\na", Colors, "Failed to parse color value '#ffff' for type 'c'"},
        {"! XPM2\n1 1 1 1\na c #ff\na", Colors, "Failed to parse color value '#ff' for type 'c'"},
        {"! XPM2\n1 1 1 1\na c #+f+f+f\na", Colors, "Failed to parse color value '#+f+f+f' for type 'c'"},
        {"! XPM2\n1 1 1 1\na c pink\na", Colors, "Failed to parse color value 'pink' for type 'c'"},
        {"! XPM2\n1 1 1 1\na c #f00", Pixels, "Expected newline before pixel row 0"},
        {"! XPM2\n2 1 1 1\na c #f00\na", Pixels, "Pixel row 0 ended early at column 1 (expected 2 pixel keys)"},
        {"! XPM2\n1 1 1 1\na c #f00\nA", Pixels, "Unknown pixel key 'A' at row 0, column 0"},
        {"! XPM2\n1 1 1 1\na c #f00\na\n\n", Pixels, "Unexpected data after pixel rows"},
        {"! XPM2\n1 1 1 1\na c #f00\na ", Pixels, "Unexpected data after pixel rows"},
        {"! XPM2\n1 2 1 1\na c #f00\na \na", Pixels, "Expected newline before pixel row 1"},
    };
    for(const Case& c : cases) {
        const Decoded d = decode(c.text);
        // A step must have succeeded exactly when the failing one comes later: for Colors, header
        // is true and colors is false.
        EXPECT_EQ(d.header, c.failing > Header) << c.text;
        EXPECT_EQ(d.colors, c.failing > Colors) << c.text;
        EXPECT_FALSE(d.pixels) << c.text;
        if(c.message.empty()) {
            EXPECT_EQ(d.log, "") << c.text;
        } else {
            // Searched for rather than compared whole, since a pixel error is logged once per
            // layout and so appears twice.
            EXPECT_NE(d.log.find(c.message), std::string::npos) << c.text << " logged: " << d.log;
        }
    }
}

// Each statement runs in a child process, so its decoder need not be freed.
TEST(Xpm2DecodeDeathTest, MisuseStops) {
    EXPECT_DEATH(xpm_alloc(nullptr), "");
    EXPECT_DEATH(
        {
            Xpm* xpm = xpm_alloc(RedPixel);
            xpm_get_header_data(xpm);
        },
        "");
    // The header is decoded but the colours are not, so there is no colour table to look keys up
    // in.
    EXPECT_DEATH(
        {
            Xpm* xpm = xpm_alloc(RedPixel);
            xpm_decode_header(xpm);
            xpm_decode_pixels(xpm, XpmPixelFormatBGRA8888, nullptr);
        },
        "");
    // Both earlier steps succeed here, which leaves the layout, one past the last valid value, as
    // the only reason to stop.
    EXPECT_DEATH(
        {
            Xpm* xpm = xpm_alloc(RedPixel);
            xpm_decode_header(xpm);
            xpm_decode_colors(xpm);
            xpm_decode_pixels(xpm, XpmPixelFormatsCount, nullptr);
        },
        "");
}

} // namespace
