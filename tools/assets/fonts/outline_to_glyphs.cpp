// Renders an outline font (a TrueType file of a Debian font package) at one
// pixel size through FreeType, hinted for monochrome, into a pixel-glyph
// source (*.glyphs) that glyphs_to_font.py writes as a ".font" file. The
// line box is taken from the printable ASCII glyphs and, when a taller line
// is asked for, grown at the top, where accents above capitals go.
//
// usage: outline_to_glyphs FONT.ttf PIXEL_SIZE LINE_HEIGHT OUTPUT.glyphs FIRST-LAST ...
// (LINE_HEIGHT 0 for the ASCII box; code point ranges in hexadecimal; code
// points the font lacks are skipped)

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

struct Glyph {
    int adv = 0;
    int ofs_x = 0;
    int ofs_y = 0;
    std::vector<std::string> rows;
};

bool parse_range(const char* text, unsigned long& first, unsigned long& last) {
    char* end = nullptr;
    first = strtoul(text, &end, 16);
    if(end == text || *end != '-') return false;
    const char* second = end + 1;
    last = strtoul(second, &end, 16);
    return end != second && *end == '\0' && first <= last && last <= 0xFFFF;
}

bool render(FT_Face face, unsigned long code, Glyph& out) {
    FT_UInt index = FT_Get_Char_Index(face, code);
    if(index == 0) return false;
    if(FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0) return false;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    out.adv = int((slot->advance.x + 32) >> 6);
    out.ofs_x = slot->bitmap_left;
    out.ofs_y = slot->bitmap_top - int(bitmap.rows);
    for(unsigned y = 0; y < bitmap.rows; y++) {
        const unsigned char* row = bitmap.buffer + long(y) * bitmap.pitch;
        std::string text;
        for(unsigned x = 0; x < bitmap.width; x++)
            text += (row[x / 8] & (0x80 >> (x % 8))) ? '#' : '.';
        out.rows.push_back(text);
    }
    // Blank rows and columns at the edges carry no pixels: trim them.
    while(!out.rows.empty() && out.rows.back().find('#') == std::string::npos) {
        out.rows.pop_back();
        out.ofs_y++;
    }
    while(!out.rows.empty() && out.rows.front().find('#') == std::string::npos)
        out.rows.erase(out.rows.begin());
    while(!out.rows.empty() && std::all_of(out.rows.begin(), out.rows.end(), [](auto& r) { return r.back() == '.'; }))
        for(auto& r : out.rows)
            r.pop_back();
    while(!out.rows.empty() && std::all_of(out.rows.begin(), out.rows.end(), [](auto& r) { return r[0] == '.'; })) {
        for(auto& r : out.rows)
            r.erase(r.begin());
        out.ofs_x++;
    }
    if(out.rows.empty()) out.ofs_x = out.ofs_y = 0;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if(argc < 6) {
        fprintf(stderr, "usage: outline_to_glyphs FONT.ttf PIXEL_SIZE LINE_HEIGHT OUTPUT.glyphs FIRST-LAST ...\n");
        return 2;
    }
    const int size = atoi(argv[2]);
    if(size < 4 || size > 64) {
        fprintf(stderr, "outline_to_glyphs: pixel size %s out of 4..64\n", argv[2]);
        return 2;
    }
    const int line_height = atoi(argv[3]);
    const char* output = argv[4];
    std::vector<std::pair<unsigned long, unsigned long>> ranges;
    for(int i = 5; i < argc; i++) {
        unsigned long first, last;
        if(!parse_range(argv[i], first, last)) {
            fprintf(stderr, "outline_to_glyphs: bad range %s\n", argv[i]);
            return 2;
        }
        ranges.emplace_back(first, last);
    }
    FT_Library library;
    FT_Face face;
    if(FT_Init_FreeType(&library) != 0 || FT_New_Face(library, argv[1], 0, &face) != 0) {
        fprintf(stderr, "outline_to_glyphs: cannot open %s\n", argv[1]);
        return 1;
    }
    if(FT_Set_Pixel_Sizes(face, 0, FT_UInt(size)) != 0) {
        fprintf(stderr, "outline_to_glyphs: %s has no size %d\n", argv[1], size);
        return 1;
    }
    std::map<unsigned long, Glyph> glyphs;
    for(auto [first, last] : ranges)
        for(unsigned long code = std::max(first, 0x20ul); code <= last; code++) {
            Glyph g;
            if(render(face, code, g)) glyphs[code] = g;
        }
    int top = 0, bottom = 0;
    for(unsigned long code = 0x21; code < 0x7F; code++) {
        auto it = glyphs.find(code);
        if(it == glyphs.end()) {
            fprintf(stderr, "outline_to_glyphs: %s lacks U+%04lX\n", argv[1], code);
            return 1;
        }
        top = std::max(top, it->second.ofs_y + int(it->second.rows.size()));
        bottom = std::min(bottom, it->second.ofs_y);
    }
    if(line_height != 0 && line_height < top - bottom) {
        fprintf(stderr, "outline_to_glyphs: the glyphs need a line of %d pixels\n", top - bottom);
        return 1;
    }
    std::ofstream out(output);
    out << "# Rendered at " << size << " px from " << argv[1] << " by outline_to_glyphs; do not edit.\n";
    out << "line_height " << (line_height ? line_height : top - bottom) << "\nbase_line " << -bottom << "\nspace "
        << glyphs[0x20].adv << "\n";
    char code_text[16];
    for(const auto& [code, g] : glyphs) {
        if(code == 0x20) continue;
        snprintf(code_text, sizeof code_text, "U+%04lX", code);
        out << code_text << " ofs_x=" << g.ofs_x << " ofs_y=" << g.ofs_y << " adv=" << g.adv << ' ';
        if(g.rows.empty()) out << '-';
        for(size_t y = 0; y < g.rows.size(); y++)
            out << (y ? "/" : "") << g.rows[y];
        out << '\n';
    }
    out.close();
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    if(!out) {
        fprintf(stderr, "outline_to_glyphs: cannot write %s\n", output);
        return 1;
    }
    return 0;
}
