// Builds LVGL binary font files in memory, for tests and benchmarks.
#pragma once

#include <cstdint>
#include <vector>

namespace lvgl_test {

// Builds LVGL binary font files ("head", "cmap", "loca", "glyf", "kern").
struct FontBuilder {
    struct Glyph {
        uint32_t code;
        int adv;
        int ofs_x, ofs_y;
        int w, h;
        std::vector<uint8_t> px; // w*h values in 0..(2^bpp - 1)
    };
    std::vector<Glyph> glyphs;
    int ascent = 6, descent = -2;
    int bpp = 1;
    int xy_bits = 4, wh_bits = 4, adv_bits = 8;
    bool sparse = false; // sparse tiny cmap instead of one format-0 tiny range
    // Kerning pairs of codes (8-bit glyph ids), or none.
    struct Pair {
        uint32_t left, right;
        int8_t value;
    };
    std::vector<Pair> kern_pairs;
    uint16_t kern_scale = 16;

    // Printable ASCII: space 2 px, '.' 2 px with a 1x1 dot, others 4 px
    // with a 3x5 block.
    static FontBuilder ascii() {
        FontBuilder b;
        for(uint32_t c = 0x20; c < 0x7F; c++) {
            if(c == ' ')
                b.glyphs.push_back({c, 2, 0, 0, 0, 0, {}});
            else if(c == '.')
                b.glyphs.push_back({c, 2, 0, 0, 1, 1, {1}});
            else
                b.glyphs.push_back({c, 4, 0, 0, 3, 5, std::vector<uint8_t>(15, 1)});
        }
        return b;
    }

    static void put32(std::vector<uint8_t>& v, uint32_t x) {
        for(int i = 0; i < 4; i++)
            v.push_back((uint8_t)(x >> (8 * i)));
    }
    static void put16(std::vector<uint8_t>& v, uint32_t x) {
        v.push_back((uint8_t)x);
        v.push_back((uint8_t)(x >> 8));
    }
    static void set32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
        for(int i = 0; i < 4; i++)
            v[at + i] = (uint8_t)(x >> (8 * i));
    }
    static void label(std::vector<uint8_t>& v, const char* l) {
        put32(v, 0);
        v.insert(v.end(), l, l + 4);
    }

    struct Bits {
        std::vector<uint8_t> bytes;
        size_t bit = 0;
        void put(uint32_t value, int n) {
            for(int i = n - 1; i >= 0; i--) {
                if(bit % 8 == 0) bytes.push_back(0);
                if((value >> i) & 1) bytes.back() |= (uint8_t)(0x80 >> (bit % 8));
                bit++;
            }
        }
    };

    // Offsets of the tables in the last build.
    size_t cmap_at = 0, loca_at = 0, glyf_at = 0, kern_at = 0;

    std::vector<uint8_t> build() {
        std::vector<uint8_t> f;
        bool kern = !kern_pairs.empty();
        label(f, "head");
        put32(f, 1);
        put16(f, kern ? 5 : 4);
        put16(f, (uint32_t)(ascent - descent));
        put16(f, (uint32_t)ascent);
        put16(f, (uint32_t)(int16_t)descent);
        put16(f, (uint32_t)ascent);
        put16(f, (uint32_t)(int16_t)descent);
        put16(f, 0);
        put16(f, (uint32_t)(int16_t)descent);
        put16(f, (uint32_t)ascent);
        put16(f, 0);
        put16(f, kern_scale);
        for(int b : {1, 0, 0, bpp, xy_bits, wh_bits, adv_bits, 0, 0, 0})
            f.push_back((uint8_t)b);
        put16(f, 0);
        put16(f, 0);
        set32(f, 0, (uint32_t)f.size());

        cmap_at = f.size();
        label(f, "cmap");
        put32(f, 1);
        size_t sub = f.size();
        f.resize(f.size() + 16);
        uint32_t first = glyphs.front().code;
        uint32_t range = glyphs.back().code - first + 1;
        set32(f, sub + 4, first);
        f[sub + 8] = (uint8_t)range;
        f[sub + 9] = (uint8_t)(range >> 8);
        f[sub + 10] = 1; // glyph_id_start
        if(sparse) {
            set32(f, sub, (uint32_t)(f.size() - cmap_at));
            f[sub + 12] = (uint8_t)glyphs.size();
            f[sub + 14] = 3;
            for(const Glyph& g : glyphs)
                put16(f, g.code - first);
        } else {
            f[sub + 14] = 2;
        }
        while(f.size() % 4)
            f.push_back(0);
        set32(f, cmap_at, (uint32_t)(f.size() - cmap_at));

        std::vector<std::vector<uint8_t>> streams;
        streams.push_back({});
        for(const Glyph& g : glyphs) {
            Bits b;
            b.put((uint32_t)g.adv, adv_bits);
            b.put((uint32_t)g.ofs_x & ((1u << xy_bits) - 1), xy_bits);
            b.put((uint32_t)g.ofs_y & ((1u << xy_bits) - 1), xy_bits);
            b.put((uint32_t)g.w, wh_bits);
            b.put((uint32_t)g.h, wh_bits);
            for(uint8_t p : g.px)
                b.put(p, bpp);
            streams.push_back(b.bytes);
        }
        loca_at = f.size();
        label(f, "loca");
        put32(f, (uint32_t)streams.size());
        uint32_t off = 8;
        for(const auto& s : streams) {
            put32(f, off);
            off += (uint32_t)s.size();
        }
        set32(f, loca_at, (uint32_t)(f.size() - loca_at));

        glyf_at = f.size();
        label(f, "glyf");
        for(const auto& s : streams)
            f.insert(f.end(), s.begin(), s.end());
        set32(f, glyf_at, (uint32_t)(f.size() - glyf_at));

        if(kern) {
            kern_at = f.size();
            label(f, "kern");
            f.push_back(0);
            f.push_back(0);
            f.push_back(0);
            f.push_back(0);
            put32(f, (uint32_t)kern_pairs.size());
            auto gid = [&](uint32_t code) {
                for(size_t i = 0; i < glyphs.size(); i++) {
                    if(glyphs[i].code == code) return (uint8_t)(i + 1);
                }
                return (uint8_t)0;
            };
            for(const Pair& p : kern_pairs) {
                f.push_back(gid(p.left));
                f.push_back(gid(p.right));
            }
            for(const Pair& p : kern_pairs)
                f.push_back((uint8_t)p.value);
            set32(f, kern_at, (uint32_t)(f.size() - kern_at));
        }
        return f;
    }
};

} // namespace lvgl_test
