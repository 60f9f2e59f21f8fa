// Our own code standing in for LVGL 9.2: glyph lookup in "fmt_txt" fonts,
// kerning, text measuring and line breaking.

#include <algorithm>
#include <cstring>

#include "lv_internal.h"

using namespace lvgl_internal;

namespace {

// Maps a code point to a glyph index, with 0 meaning "no glyph". Cmaps are tried in order and the
// first that yields an entry wins. For example, with range_start 32 and glyph_id_start 1, letter
// 65 in a FORMAT0_TINY map gives rcp 33 and glyph 34.
uint32_t glyph_id(const lv_font_fmt_txt_dsc_t* fdsc, uint32_t letter) {
    if(letter == 0) return 0;
    for(uint16_t i = 0; i < fdsc->cmap_num; i++) {
        const lv_font_fmt_txt_cmap_t& cm = fdsc->cmaps[i];
        // The subtraction wraps when letter is below range_start, so the test below checks that
        // case as well as the upper bound.
        uint32_t rcp = letter - cm.range_start;
        if(letter < cm.range_start || rcp >= cm.range_length) continue;
        switch(cm.type) {
        case LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY:
            return cm.glyph_id_start + rcp;
        case LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL: {
            const uint8_t* ofs = static_cast<const uint8_t*>(cm.glyph_id_ofs_list);
            return cm.glyph_id_start + ofs[rcp];
        }
        case LV_FONT_FMT_TXT_CMAP_SPARSE_TINY:
        case LV_FONT_FMT_TXT_CMAP_SPARSE_FULL: {
            const uint16_t* begin = cm.unicode_list;
            const uint16_t* end = begin + cm.list_length;
            // unicode_list holds offsets from range_start, not code points, and must be sorted
            // ascending for the binary search. The cast can truncate rcp, so the next line rejects
            // values above 0xFFFF before a match is accepted. Its continue leaves the switch and
            // moves on to the next cmap, since sparse ranges may have gaps.
            const uint16_t* p = std::lower_bound(begin, end, (uint16_t)rcp);
            if(rcp > 0xFFFF || p == end || *p != rcp) continue;
            size_t idx = (size_t)(p - begin);
            if(cm.type == LV_FONT_FMT_TXT_CMAP_SPARSE_TINY) return cm.glyph_id_start + (uint32_t)idx;
            const uint16_t* ofs = static_cast<const uint16_t*>(cm.glyph_id_ofs_list);
            return cm.glyph_id_start + ofs[idx];
        }
        }
    }
    return 0;
}

// Binary search over (left, right) glyph pairs, which must be sorted by left and then by right.
// Both ids are merged into one integer key so a single comparison follows that order. The index of
// the pair is also the index of its value, and a missing pair gives 0. glyph_ids_size 0 means ids
// are stored as bytes, otherwise as 16-bit values.
int8_t kern_pair_value(const lv_font_fmt_txt_kern_pair_t* kp, uint32_t left, uint32_t right) {
    if(kp->glyph_ids_size == 0) {
        const uint8_t* ids = static_cast<const uint8_t*>(kp->glyph_ids);
        uint32_t lo = 0, hi = kp->pair_cnt;
        uint32_t key = (left << 8) | right;
        while(lo < hi) {
            uint32_t mid = (lo + hi) / 2;
            uint32_t k = ((uint32_t)ids[mid * 2] << 8) | ids[mid * 2 + 1];
            if(k == key) return kp->values[mid];
            if(k < key)
                lo = mid + 1;
            else
                hi = mid;
        }
    } else {
        const uint16_t* ids = static_cast<const uint16_t*>(kp->glyph_ids);
        uint32_t lo = 0, hi = kp->pair_cnt;
        uint32_t key = (left << 16) | right;
        while(lo < hi) {
            uint32_t mid = (lo + hi) / 2;
            uint32_t k = ((uint32_t)ids[mid * 2] << 16) | ids[mid * 2 + 1];
            if(k == key) return kp->values[mid];
            if(k < key)
                lo = mid + 1;
            else
                hi = mid;
        }
    }
    return 0;
}

int8_t kern_value(const lv_font_fmt_txt_dsc_t* fdsc, uint32_t left, uint32_t right) {
    if(fdsc->kern_dsc == nullptr || left == 0 || right == 0) return 0;
    if(fdsc->kern_classes == 0) {
        return kern_pair_value(static_cast<const lv_font_fmt_txt_kern_pair_t*>(fdsc->kern_dsc), left, right);
    }
    // Class mappings cover every glyph id of the font (the loader pads them).
    const auto* kc = static_cast<const lv_font_fmt_txt_kern_classes_t*>(fdsc->kern_dsc);
    // Class 0 means the glyph takes no part in kerning, so real classes count from 1 and the table
    // is indexed with both reduced by one. Rows are left classes: with right_class_cnt 10, left
    // class 2 and right class 3 read entry 12.
    uint8_t lc = kc->left_class_mapping[left];
    uint8_t rc = kc->right_class_mapping[right];
    if(lc == 0 || rc == 0) return 0;
    return kc->class_pair_values[(lc - 1) * kc->right_class_cnt + (rc - 1)];
}

bool is_break_char(uint32_t c) {
    static const char kBreak[] = " ,.;:-_)]}";
    // The zero test is needed because strchr also matches the terminating null of kBreak.
    return c < 128 && c != 0 && strchr(kBreak, (int)c) != nullptr;
}

// Width of one letter in a line, recolour commands taken out.
struct Measure {
    const lv_font_t* font;
    int32_t letter_space;
    bool recolor;
    int state = 0; // 0 wait, 1 parameter, 2 in command
    // Returns true when c belongs to a recolour command and takes no width. It must see every
    // character of the line in order, because the result depends on state. In "#ff0000 red#" the
    // opening mark, the parameter, the space after it and the closing mark are skipped, leaving
    // "red". In "##" the second mark arrives in state 1, resets the state and is measured as a
    // literal '#'.
    bool skip(uint32_t c) {
        if(!recolor) return false;
        bool ret = false;
        if(c == '#') {
            if(state == 0) {
                state = 1;
                ret = true;
            } else if(state == 1) {
                state = 0;
            } else {
                state = 0;
                ret = true;
            }
        }
        if(state == 1) {
            if(c == ' ') state = 2;
            // The space that ends the parameter is still skipped, although state has just become
            // 2.
            ret = true;
        }
        return ret;
    }
};

} // namespace

extern "C" {

const lv_font_t* lv_font_default(void) {
    return nullptr;
}

// Walks the fallback chain until a font supplies the glyph, and records that font in resolved_font
// so the bitmap is later fetched from the same one. On failure it returns false but still fills in
// an advance if font is not null.
bool lv_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t letter, uint32_t letter_next) {
    memset(dsc_out, 0, sizeof(*dsc_out));
    for(const lv_font_t* f = font; f; f = f->fallback) {
        if(f->get_glyph_dsc && f->get_glyph_dsc(f, dsc_out, letter, letter_next)) {
            dsc_out->resolved_font = f;
            return true;
        }
    }
    // Not found: an empty placeholder as wide as a box of the line height.
    if(font) {
        dsc_out->resolved_font = nullptr;
        // box_w is only borrowed here to derive the advance, then cleared so nothing is drawn. A
        // line height of 20 gives an advance of 12.
        dsc_out->box_w = (uint16_t)(font->line_height / 2);
        dsc_out->adv_w = (uint16_t)(dsc_out->box_w + 2);
        dsc_out->box_w = 0;
        dsc_out->is_placeholder = 1;
    }
    return false;
}

const void* lv_font_get_glyph_bitmap(lv_font_glyph_dsc_t* g_dsc, lv_draw_buf_t* draw_buf) {
    const lv_font_t* f = g_dsc->resolved_font;
    // Placeholder descriptors have a null resolved_font, so they end here without a bitmap.
    if(f == nullptr || f->get_glyph_bitmap == nullptr) return nullptr;
    return f->get_glyph_bitmap(g_dsc, draw_buf);
}

uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next) {
    if(font == nullptr) return 0;
    lv_font_glyph_dsc_t g;
    // The result can be ignored: a missing glyph leaves the placeholder advance in g, so unknown
    // letters still take up room in a line.
    lv_font_get_glyph_dsc(font, &g, letter, letter_next);
    return g.adv_w;
}

bool lv_font_get_glyph_dsc_fmt_txt(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t letter,
                                   uint32_t letter_next) {
    bool is_tab = letter == '\t';
    // A tab borrows the glyph of the space, so the font needs no entry of its own for it.
    if(is_tab) letter = ' ';
    const auto* fdsc = static_cast<const lv_font_fmt_txt_dsc_t*>(font->dsc);
    uint32_t gid = glyph_id(fdsc, letter);
    if(gid == 0) return false;
    int32_t kv = 0;
    if(fdsc->kern_dsc && font->kerning == LV_FONT_KERNING_NORMAL) {
        uint32_t gid_next = glyph_id(fdsc, letter_next);
        // kern_scale is fixed point with 4 fractional bits, so 16 leaves the kerning value
        // unchanged. The result is in sixteenths of a pixel, like the glyph's adv_w.
        if(gid_next) kv = ((int32_t)kern_value(fdsc, gid, gid_next) * fdsc->kern_scale) >> 4;
    }
    const lv_font_fmt_txt_glyph_dsc_t* g = &fdsc->glyph_dsc[gid];
    int32_t adv_w = g->adv_w;
    if(is_tab) adv_w *= 2;
    adv_w += kv;
    // Rounds sixteenths to whole pixels. An advance of 136 gives 9, while the same glyph with a
    // kerning of -8 gives 8.
    adv_w = (adv_w + (1 << 3)) >> 4;
    if(is_tab) adv_w = 0;
    // Clamping at 0 keeps a strongly negative kerning from wrapping to a huge unsigned advance.
    dsc_out->adv_w = (uint16_t)LV_MAX(adv_w, 0);
    dsc_out->box_h = g->box_h;
    dsc_out->box_w = g->box_w;
    dsc_out->ofs_x = g->ofs_x;
    dsc_out->ofs_y = g->ofs_y;
    dsc_out->format = (uint8_t)fdsc->bpp;
    dsc_out->is_placeholder = false;
    // lv_font_get_bitmap_fmt_txt finds the glyph again through this index.
    dsc_out->gid.index = gid;
    if(is_tab) dsc_out->box_w = (uint16_t)(dsc_out->box_w * 2);
    return true;
}

// Expands a packed glyph to one byte per pixel, 0 to 255, in the caller's buffer, with rows
// directly after one another. g_dsc must have a resolved font, which lv_font_get_glyph_bitmap
// checks first.
const void* lv_font_get_bitmap_fmt_txt(lv_font_glyph_dsc_t* g_dsc, lv_draw_buf_t* draw_buf) {
    const lv_font_t* font = g_dsc->resolved_font;
    const auto* fdsc = static_cast<const lv_font_fmt_txt_dsc_t*>(font->dsc);
    if(fdsc->bitmap_format != LV_FONT_FMT_TXT_PLAIN) return nullptr;
    const lv_font_fmt_txt_glyph_dsc_t* g = &fdsc->glyph_dsc[g_dsc->gid.index];
    // The size comes from the font's own glyph record, because box_w in the descriptor is doubled
    // for a tab and would not match the stored pixels.
    uint32_t n = (uint32_t)g->box_w * g->box_h;
    if(n == 0 || draw_buf->data_size < n) return nullptr;
    const uint8_t* src = fdsc->glyph_bitmap + g->bitmap_index;
    uint8_t* dst = draw_buf->data;
    uint32_t bpp = fdsc->bpp;
    uint32_t max = (1u << bpp) - 1;
    // Pixels are packed most significant bits first, rows not padded.
    for(uint32_t i = 0; i < n; i++) {
        uint32_t bit = i * bpp;
        // Each pixel is read from a single byte, so bpp has to divide 8. With bpp 4, pixel 3
        // starts at bit 12 and is the low half of byte 1; a value of 10 becomes 10 * 255 / 15 =
        // 170.
        uint32_t v = (src[bit / 8] >> (8 - bpp - (bit % 8))) & max;
        dst[i] = (uint8_t)((v * 255) / max);
    }
    return dst;
}

void lv_text_get_size(lv_point_t* size_res, const char* text, const lv_font_t* font, int32_t letter_space,
                      int32_t line_space, int32_t max_width, lv_text_flag_t flag) {
    size_res->x = 0;
    size_res->y = 0;
    if(text == nullptr || font == nullptr) return;
    if(flag & LV_TEXT_FLAG_EXPAND) max_width = LV_COORD_MAX;
    auto lines = text_break_lines(text, font, letter_space, max_width, flag);
    int32_t line_h = font->line_height;
    for(const TextLine& l : lines) {
        size_res->x = LV_MAX(size_res->x, text_line_width(text + l.start, l.len, font, letter_space, flag));
    }
    int32_t n = (int32_t)lines.size();
    if(n == 0) n = 1;
    // Line spacing only goes between lines: two lines of height 20 with spacing 4 are 44 high.
    size_res->y = n * (line_h + line_space) - line_space;
    // An empty text or one ending with a new line has one more line.
    size_t len = strlen(text);
    if(len > 0 && text[len - 1] == '\n') size_res->y += line_h + line_space;
}

int32_t lv_text_get_width(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space) {
    return text_line_width(txt, length, font, letter_space, LV_TEXT_FLAG_NONE);
}

int32_t lv_text_get_width_with_flags(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space,
                                     lv_text_flag_t flags) {
    return text_line_width(txt, length, font, letter_space, flags);
}

} // extern "C"

namespace lvgl_internal {

// Decodes one code point at byte offset *i and moves *i past it. At the terminator it returns 0
// and does not move.
uint32_t utf8_next(const char* txt, uint32_t* i) {
    const auto* s = reinterpret_cast<const unsigned char*>(txt);
    uint32_t c = s[*i];
    if(c == 0) return 0;
    // Continuation bytes are tested left to right and && stops at the first failure. A terminator
    // fails the test, so a sequence cut short never causes a read beyond the end of the string.
    auto cont = [&](uint32_t k) { return (s[*i + k] & 0xC0) == 0x80; };
    if(c < 0x80) {
        (*i)++;
        return c;
    }
    if((c & 0xE0) == 0xC0 && cont(1)) {
        uint32_t r = ((c & 0x1F) << 6) | (s[*i + 1] & 0x3F);
        *i += 2;
        return r;
    }
    if((c & 0xF0) == 0xE0 && cont(1) && cont(2)) {
        uint32_t r = ((c & 0x0F) << 12) | ((s[*i + 1] & 0x3F) << 6) | (s[*i + 2] & 0x3F);
        *i += 3;
        return r;
    }
    if((c & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
        uint32_t r = ((c & 0x07) << 18) | ((s[*i + 1] & 0x3F) << 12) | ((s[*i + 2] & 0x3F) << 6) | (s[*i + 3] & 0x3F);
        *i += 4;
        return r;
    }
    // A broken sequence: take the byte alone so the walk always advances.
    (*i)++;
    return c;
}

int32_t text_line_width(const char* text, uint32_t len, const lv_font_t* font, int32_t letter_space,
                        lv_text_flag_t flag) {
    if(font == nullptr) return 0;
    Measure m{font, letter_space, (flag & LV_TEXT_FLAG_RECOLOR) != 0};
    int32_t w = 0;
    bool any = false;
    uint32_t i = 0;
    while(i < len) {
        uint32_t c = utf8_next(text, &i);
        // A character whose bytes run past len is not counted.
        if(c == 0 || i > len) break;
        // The last line from text_break_lines may include its closing newline, which must not add
        // width.
        if(c == '\n' || c == '\r') continue;
        if(m.skip(c)) continue;
        uint32_t peek = i;
        // Peeks with a copy of the offset, as the next letter is only needed for kerning. Past the
        // end it is 0, which means no kerning.
        uint32_t next = peek < len ? utf8_next(text, &peek) : 0;
        w += lv_font_get_glyph_width(font, c, next) + letter_space;
        any = true;
    }
    // Spacing was added after every letter, so the last one is taken off: three letters of 8 with
    // spacing 2 measure 28.
    if(any) w -= letter_space;
    return w;
}

// Splits text greedily into byte ranges no wider than max_width, apart from an overflowing space
// or a first letter that is too wide alone. With letters 10 wide, no spacing and max_width 80,
// "hello world" overflows at 'r' and goes back to the last break, giving "hello " and "world".
std::vector<TextLine> text_break_lines(const char* text, const lv_font_t* font, int32_t letter_space, int32_t max_width,
                                       lv_text_flag_t flag) {
    std::vector<TextLine> lines;
    if(text == nullptr || font == nullptr) return lines;
    uint32_t len = (uint32_t)strlen(text);
    uint32_t start = 0;
    while(start < len) {
        // Recolour state starts afresh on each line, as it does in text_line_width, so both
        // measure a line alike.
        Measure m{font, letter_space, (flag & LV_TEXT_FLAG_RECOLOR) != 0};
        int32_t w = 0;
        uint32_t i = start;
        uint32_t last_break = 0; // end index after the last break char, 0: none
        uint32_t end = len;
        uint32_t next_start = len;
        bool first = true;
        while(i < len) {
            uint32_t at = i;
            uint32_t c = utf8_next(text, &i);
            if(c == '\n' || c == '\r') {
                end = at;
                // "\r\n" counts as one line end.
                if(c == '\r' && text[i] == '\n') i++;
                next_start = i;
                break;
            }
            if(m.skip(c)) continue;
            uint32_t peek = i;
            uint32_t next = utf8_next(text, &peek);
            int32_t cw = lv_font_get_glyph_width(font, c, next);
            int32_t add = first ? cw : cw + letter_space;
            // The first letter is accepted at any width, so each line holds at least one and the
            // loop moves forward.
            if(!first && w + add > max_width && !(flag & LV_TEXT_FLAG_EXPAND)) {
                // A space that overflows stays at the end of the line.
                if(c == ' ') {
                    end = i;
                    next_start = i;
                } else if(last_break > start) {
                    end = last_break;
                    next_start = last_break;
                } else {
                    end = at;
                    next_start = at;
                }
                break;
            }
            w += add;
            first = false;
            if(is_break_char(c)) last_break = i;
        }
        if(i >= len && next_start == len) end = len;
        lines.push_back(TextLine{start, end - start});
        if(next_start <= start) next_start = start + 1; // always advance
        start = next_start;
    }
    // Empty text yields one empty line, which gives it the height of one line in lv_text_get_size.
    // Null text or font returns no lines at all.
    if(lines.empty()) lines.push_back(TextLine{0, 0});
    return lines;
}

} // namespace lvgl_internal
