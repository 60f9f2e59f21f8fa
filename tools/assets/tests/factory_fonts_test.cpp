// The factory fonts as the firmware meets them: every ".font" the build
// writes loads with LVGL's binary loader, keeps its glyphs inside its line,
// has the symbols the user interface draws, and sets text at the width its
// glyphs give; the two fonts built into the firmware match their files
// glyph for glyph.
#include "font_registry/font_registry.h"
#include "lvgl/lvgl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

struct FontDeleter {
    void operator()(lv_font_t* font) const {
        lv_binfont_destroy(font);
    }
};
using FontFile = std::unique_ptr<lv_font_t, FontDeleter>;

class FactoryFontsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        lv_init();
    }
    void TearDown() override {
        lv_deinit();
    }

    // Loaded from memory, so the test needs no file-system driver; the
    // file-system path is the factory state test's.
    FontFile load(const std::string& name) {
        std::ifstream file(std::string(FACTORY_FONT_DIR "/") + name + ".font", std::ios::binary);
        bytes_ = {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if(bytes_.empty()) return nullptr;
        return FontFile(lv_binfont_create_from_buffer(bytes_.data(), uint32_t(bytes_.size())));
    }

  private:
    std::vector<uint8_t> bytes_;
};

// The glyph as rows of '#' and '.', or a marker when it is missing.
std::string rows_of(const lv_font_t* font, uint32_t letter, lv_font_glyph_dsc_t* dsc_out = nullptr) {
    lv_font_glyph_dsc_t dsc{};
    if(!lv_font_get_glyph_dsc(font, &dsc, letter, 0)) return "<none>";
    if(dsc_out) *dsc_out = dsc;
    std::vector<uint8_t> pixels(size_t(dsc.box_w) * dsc.box_h + 1);
    lv_draw_buf_t buf{};
    buf.data = pixels.data();
    buf.data_size = uint32_t(pixels.size());
    if(dsc.box_w && !lv_font_get_glyph_bitmap(&dsc, &buf)) return "<no bitmap>";
    std::string rows;
    for(int y = 0; y < dsc.box_h; y++) {
        if(y) rows += '/';
        for(int x = 0; x < dsc.box_w; x++)
            rows += pixels[size_t(y) * dsc.box_w + x] ? '#' : '.';
    }
    return rows;
}

constexpr uint32_t kUiSymbols[] = {0x00B0, 0x2039, 0x203A, 0x221E, 0x25B6}; // ° ‹ › ∞ ▶

struct FontCase {
    const char* name;
    int line_height;
    int32_t width; // of "WORK 12:34"; 0 for fonts rendered from outlines
    bool ui_symbols;
};

constexpr FontCase kFonts[] = {
    {"vexa_regular_5", 6, 39, true},        {"vexa_regular_7", 7, 45, true}, {"vexa_regular_9", 9, 55, true},
    {"vexa_bold_7", 7, 55, true},           {"vexa_bold_10", 10, 65, true},  {"vexa_condensed_7", 7, 42, true},
    {"vexa_superscript_7", 7, 39, false},   {"vexa_tiny", 5, 39, false},     {"vexa_regular_14", 14, 0, true},
    {"lana_pixel_regular_11", 11, 0, true},
};

TEST_F(FactoryFontsTest, EveryFontLoadsFitsItsLineAndSetsTextAtItsWidth) {
    for(const FontCase& c : kFonts) {
        SCOPED_TRACE(c.name);
        FontFile font = load(c.name);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(lv_font_get_line_height(font.get()), c.line_height);
        for(uint32_t code = 0x20; code < 0x7F; code++) {
            lv_font_glyph_dsc_t dsc{};
            ASSERT_TRUE(lv_font_get_glyph_dsc(font.get(), &dsc, code, 0)) << code;
            EXPECT_GT(dsc.adv_w, 0) << code;
            if(code == ' ') continue;
            EXPECT_GT(dsc.box_w * dsc.box_h, 0) << code;
            EXPECT_GE(dsc.ofs_y, -font->base_line) << code;
            EXPECT_LE(dsc.ofs_y + dsc.box_h, font->line_height - font->base_line) << code;
        }
        if(c.ui_symbols) {
            for(uint32_t code : kUiSymbols)
                EXPECT_NE(rows_of(font.get(), code), "<none>") << code;
        }
        const int32_t width = lv_text_get_width("WORK 12:34", 10, font.get(), 0);
        if(c.width) {
            EXPECT_EQ(width, c.width);
        } else {
            // Outline fonts: proportional letters of plausible width for
            // their height, and figures of one width so numbers do not jump.
            EXPECT_GT(width, 10 * c.line_height / 3);
            EXPECT_LT(width, 10 * c.line_height);
            for(char digit = '1'; digit <= '9'; digit++)
                EXPECT_EQ(lv_font_get_glyph_width(font.get(), uint32_t(digit), 0),
                          lv_font_get_glyph_width(font.get(), '0', 0));
        }
    }
}

TEST_F(FactoryFontsTest, GlyphsAreTheirSourcesPixels) {
    FontFile regular_7 = load("vexa_regular_7");
    FontFile bold_7 = load("vexa_bold_7");
    FontFile tiny = load("vexa_tiny");
    FontFile superscript = load("vexa_superscript_7");
    ASSERT_TRUE(regular_7 && bold_7 && tiny && superscript);
    lv_font_glyph_dsc_t dsc{};
    EXPECT_EQ(rows_of(regular_7.get(), 'g', &dsc), ".###/#..#/#..#/.###/...#/.##.");
    EXPECT_EQ(dsc.ofs_y, -2);
    EXPECT_EQ(rows_of(regular_7.get(), 0x25B6), "#../##./###/##./#..");
    // Bold widens every stroke by a pixel to the right.
    EXPECT_EQ(rows_of(bold_7.get(), 'l'), "##./##./##./##./.##");
    EXPECT_EQ(lv_font_get_glyph_width(bold_7.get(), 'l', 0), lv_font_get_glyph_width(regular_7.get(), 'l', 0) + 1);
    // The tiny font drops a doubled row of the small font's capitals.
    EXPECT_EQ(rows_of(tiny.get(), 'E'), "###/#../##./###");
    // Superscript figures sit a pixel above the baseline.
    EXPECT_EQ(rows_of(superscript.get(), '0', &dsc), "###/#.#/#.#/###");
    EXPECT_EQ(dsc.ofs_y, 1);
}

TEST_F(FactoryFontsTest, BuiltInFontsMatchTheirFilesGlyphForGlyph) {
    struct Pair {
        const char* name;
        const lv_font_t* builtin;
    };
    for(const Pair& p :
        {Pair{"vexa_regular_5", &lv_font_vexa_regular_5}, Pair{"vexa_regular_9", &lv_font_vexa_regular_9}}) {
        SCOPED_TRACE(p.name);
        FontFile file = load(p.name);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->line_height, p.builtin->line_height);
        EXPECT_EQ(file->base_line, p.builtin->base_line);
        std::vector<uint32_t> codes;
        for(uint32_t code = 0x20; code < 0x7F; code++)
            codes.push_back(code);
        codes.insert(codes.end(), std::begin(kUiSymbols), std::end(kUiSymbols));
        codes.push_back(0x00E9); // in neither
        for(uint32_t code : codes) {
            lv_font_glyph_dsc_t a{}, b{};
            EXPECT_EQ(rows_of(file.get(), code, &a), rows_of(p.builtin, code, &b)) << code;
            EXPECT_EQ(a.adv_w, b.adv_w) << code;
            EXPECT_EQ(a.ofs_x, b.ofs_x) << code;
            EXPECT_EQ(a.ofs_y, b.ofs_y) << code;
        }
    }
}

} // namespace
