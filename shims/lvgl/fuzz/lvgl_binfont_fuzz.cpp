// libFuzzer target: LVGL binary font files from outside (storage) must be
// refused or loaded, never read out of bounds; a loaded font is measured
// and its glyphs expanded to catch bad tables that only show in use.

#include <cstdint>
#include <vector>

#include "lvgl/lvgl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);
    lv_font_t* font = lv_binfont_create_from_buffer(copy.data(), (uint32_t)copy.size());
    if(font == nullptr) return 0;
    for(uint32_t c = 0; c < 0x300; c++) {
        lv_font_glyph_dsc_t g;
        if(!lv_font_get_glyph_dsc(font, &g, c, c + 1)) continue;
        std::vector<uint8_t> a8((size_t)g.box_w * g.box_h + 1);
        lv_draw_buf_t buf{};
        buf.data = a8.data();
        buf.data_size = (uint32_t)a8.size();
        lv_font_get_glyph_bitmap(&g, &buf);
    }
    lv_point_t text_size;
    lv_text_get_size(&text_size, "The quick brown fox\njumps", font, 1, 1, 40, LV_TEXT_FLAG_NONE);
    lv_binfont_destroy(font);
    return 0;
}
