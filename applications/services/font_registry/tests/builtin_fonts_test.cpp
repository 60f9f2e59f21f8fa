// The two fonts built into the firmware, compiled from their glyph sources.
#include "font_registry/font_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The glyph as rows of '#' and '.', read back through LVGL's font calls.
std::string rows_of(const lv_font_t* font, uint32_t letter) {
    lv_font_glyph_dsc_t dsc{};
    if(!lv_font_get_glyph_dsc(font, &dsc, letter, 0)) return "<none>";
    // One byte per pixel. The extra byte keeps the buffer non-empty for a glyph whose box has no
    // area.
    std::vector<uint8_t> pixels(size_t(dsc.box_w) * dsc.box_h + 1);
    lv_draw_buf_t buf{};
    buf.data = pixels.data();
    buf.data_size = uint32_t(pixels.size());
    if(!lv_font_get_glyph_bitmap(&dsc, &buf)) return "<no bitmap>";
    std::string rows;
    // The slash goes before every row but the first, so a box of 3 by 5 gives 15 pixels and 4
    // slashes. Rows are read as packed, with box_w bytes each, and any non-zero coverage counts as
    // set.
    for(int y = 0; y < dsc.box_h; y++) {
        if(y) rows += '/';
        for(int x = 0; x < dsc.box_w; x++)
            rows += pixels[size_t(y) * dsc.box_w + x] ? '#' : '.';
    }
    return rows;
}

TEST(BuiltinFonts, EveryPrintableCharacterFitsTheLine) {
    for(const lv_font_t* font : {&lv_font_vexa_regular_5, &lv_font_vexa_regular_9}) {
        // 0x20 to 0x7E, the 95 printable ASCII characters including the space.
        for(uint32_t c = 0x20; c < 0x7F; c++) {
            lv_font_glyph_dsc_t dsc{};
            ASSERT_TRUE(lv_font_get_glyph_dsc(font, &dsc, c, 0)) << c;
            EXPECT_GT(dsc.adv_w, 0) << c;
            // Offsets count upwards from the baseline, which lies base_line above the bottom of
            // the line. The box must therefore stay between -base_line and line_height -
            // base_line, or glyphs of neighbouring lines could overlap.
            EXPECT_GE(dsc.ofs_y, -font->base_line) << c;
            EXPECT_LE(dsc.ofs_y + dsc.box_h, font->line_height - font->base_line) << c;
        }
    }
    EXPECT_EQ(lv_font_vexa_regular_5.line_height, 6);
    EXPECT_EQ(lv_font_vexa_regular_9.line_height, 9);
}

TEST(BuiltinFonts, GlyphsMatchTheirSource) {
    EXPECT_EQ(rows_of(&lv_font_vexa_regular_5, 'A'), ".#./#.#/###/#.#/#.#");
    EXPECT_EQ(rows_of(&lv_font_vexa_regular_5, 'M'), "#...#/##.##/#.#.#/#...#/#...#");
    EXPECT_EQ(rows_of(&lv_font_vexa_regular_9, 'g'), ".####/#...#/#...#/#...#/.####/....#/.###.");
    // The advance includes the gap to the next letter: 'A' is 3 pixels wide above and advances by
    // 4.
    EXPECT_EQ(lv_font_get_glyph_width(&lv_font_vexa_regular_5, 'A', 0), 4);
    EXPECT_EQ(lv_font_get_glyph_width(&lv_font_vexa_regular_5, ' ', 0), 3);
    EXPECT_EQ(lv_font_get_glyph_width(&lv_font_vexa_regular_9, 'M', 0), 6);
}

} // namespace
