// The binary font loader of the LVGL stand-in: glyphs, kerning, the file
// driver path, and refusal of damaged files.

#include <map>

#include "lvgl/testing/lvgl_test_support.h"

using namespace lvgl_test;

namespace {

// Tests of loading binary fonts from a byte buffer and through a file driver. FontBuilder
// describes a font, whose bytes reach the loader by way of TestFont, load() or MemFs, and the
// metrics, widths and bitmaps read back are compared with known numbers. The damage test alters
// copies of one good file and expects null for each. In the file test, MemFs must be registered
// and filled before the first open, because the loader gets the bytes through its callbacks.
class BinfontTest : public LvglTest {};

// The caller owns both sides: it keeps the vector alive while the font is in use and releases a
// non-null result with lv_binfont_destroy.
lv_font_t* load(std::vector<uint8_t>& data) {
    return lv_binfont_create_from_buffer(data.data(), (uint32_t)data.size());
}

TEST_F(BinfontTest, LoadsMetricsGlyphsAndBitmaps) {
    // The same expectations run for both settings of the builder's sparse flag, so the lookup
    // result must not depend on it.
    for(bool sparse : {false, true}) {
        FontBuilder b = FontBuilder::ascii();
        b.sparse = sparse;
        TestFont f(b);
        // ASSERT rather than EXPECT, since the next lines dereference the font.
        ASSERT_NE(nullptr, f.font) << "sparse " << sparse;
        EXPECT_EQ(8, lv_font_get_line_height(f.font));
        EXPECT_EQ(2, f.font->base_line);
        lv_font_glyph_dsc_t g;
        ASSERT_TRUE(lv_font_get_glyph_dsc(f.font, &g, 'A', 0));
        EXPECT_EQ(4, g.adv_w);
        EXPECT_EQ(3, g.box_w);
        EXPECT_EQ(5, g.box_h);
        EXPECT_EQ(2, lv_font_get_glyph_width(f.font, ' ', 0));
        EXPECT_FALSE(lv_font_get_glyph_dsc(f.font, &g, 0x00E9, 0)) << "not in the font";
        ASSERT_TRUE(lv_font_get_glyph_dsc(f.font, &g, '.', 0));
        // The bitmap goes into memory the caller supplies, one alpha byte per pixel; a single byte
        // is enough for this glyph.
        uint8_t a8[1] = {0};
        lv_draw_buf_t buf{};
        buf.data = a8;
        buf.data_size = 1;
        EXPECT_NE(nullptr, lv_font_get_glyph_bitmap(&g, &buf));
        EXPECT_EQ(255, a8[0]);
    }
}

TEST_F(BinfontTest, BitDepthsScaleToFullAlphaAndPackAcrossBytes) {
    for(int bpp : {1, 2, 4, 8}) {
        FontBuilder b;
        b.bpp = bpp;
        // The highest level a pixel can hold: 1, 3, 15 or 255 for 1, 2, 4 or 8 bits.
        uint8_t max = (uint8_t)((1 << bpp) - 1);
        // 3 x 3 pixels: 0, max, 1 repeating, so rows straddle byte limits.
        std::vector<uint8_t> px;
        for(int i = 0; i < 9; i++)
            px.push_back(i % 3 == 0 ? 0 : (i % 3 == 1 ? max : 1));
        b.glyphs.push_back({'x', 4, 0, 0, 3, 3, px});
        // A negative x offset and a non-zero y offset, read back below to show that the sign
        // survives loading.
        b.glyphs.push_back({'y', 5, -1, 2, 2, 1, {max, max}});
        TestFont f(b);
        ASSERT_NE(nullptr, f.font) << "bpp " << bpp;
        lv_font_glyph_dsc_t g;
        ASSERT_TRUE(lv_font_get_glyph_dsc(f.font, &g, 'x', 0));
        std::vector<uint8_t> a8(9);
        lv_draw_buf_t buf{};
        buf.data = a8.data();
        buf.data_size = 9;
        lv_font_get_glyph_bitmap(&g, &buf);
        // Level 1 scaled to 8 bits: 255, 85, 17 and 1 for depths 1, 2, 4 and 8. At depth 1 it
        // equals the full level.
        uint8_t one = (uint8_t)(255 / max);
        EXPECT_EQ((std::vector<uint8_t>{0, 255, one, 0, 255, one, 0, 255, one}), a8) << "bpp " << bpp;
        ASSERT_TRUE(lv_font_get_glyph_dsc(f.font, &g, 'y', 0));
        EXPECT_EQ(-1, g.ofs_x);
        EXPECT_EQ(2, g.ofs_y);
    }
}

TEST_F(BinfontTest, KerningPairsNarrowTheAdvance) {
    FontBuilder b = FontBuilder::ascii();
    // Kerning values are in sixteenths of a pixel: -16 narrows 'A' before 'V' from 4 to 3, and -32
    // takes off two pixels.
    b.kern_pairs = {{'A', 'V', -16}, {'T', 'o', -32}};
    TestFont f(b);
    ASSERT_NE(nullptr, f.font);
    EXPECT_EQ(3, lv_font_get_glyph_width(f.font, 'A', 'V'));
    EXPECT_EQ(4, lv_font_get_glyph_width(f.font, 'A', 'B'));
    EXPECT_EQ(2, lv_font_get_glyph_width(f.font, 'T', 'o'));
    // 'A' is narrowed to 3 by the 'V' after it, while 'V' has no follower and keeps its full 4.
    EXPECT_EQ(3 + 4, lv_text_get_width("AV", 2, f.font, 0));
    // Switches kerning off on the loaded font itself, so this stays the last check.
    f.font->kerning = LV_FONT_KERNING_NONE;
    EXPECT_EQ(4, lv_font_get_glyph_width(f.font, 'A', 'V'));
}

TEST_F(BinfontTest, DamagedFilesAreRefused) {
    FontBuilder b = FontBuilder::ascii();
    b.kern_pairs = {{'A', 'V', -16}};
    const std::vector<uint8_t> good = b.build();
    auto set32 = [](std::vector<uint8_t>& v, size_t at, uint32_t x) { FontBuilder::set32(v, at, x); };
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    // Each entry breaks one thing in an otherwise good file, so a refusal points to one check in
    // the loader. Positions are relative to a table's start, with its length at 0 and its label at
    // 4. In the loca table the count is at 8 and 4-byte offsets follow from 12, so 12 + 4 * 5 is
    // entry 5: 0x100000 puts it past the glyph data, 9 puts it below the entry before it.
    const Case cases[] = {
        {"wrong head label", [](auto& v) { v[4] = 'x'; }},
        {"head longer than the file", [&](auto& v) { set32(v, 0, (uint32_t)v.size() + 1); }},
        {"too few tables", [](auto& v) { v[12] = 3; }},
        {"3 bits per pixel", [](auto& v) { v[8 + 29] = 3; }},
        {"compressed glyphs", [](auto& v) { v[8 + 33] = 1; }},
        {"cmap table length past the end", [&](auto& v) { set32(v, b.cmap_at, 0x7FFFFFFF); }},
        {"cmap count too large", [&](auto& v) { set32(v, b.cmap_at + 8, 0x1000); }},
        {"cmap glyph ids past the glyphs", [&](auto& v) { v[b.cmap_at + 12 + 10] = 200; }},
        {"unknown cmap type", [&](auto& v) { v[b.cmap_at + 12 + 14] = 9; }},
        {"loca count past the table", [&](auto& v) { set32(v, b.loca_at + 8, 0xFFFF); }},
        {"glyph offset past glyf", [&](auto& v) { set32(v, b.loca_at + 12 + 4 * 5, 0x100000); }},
        {"glyph offsets going backwards", [&](auto& v) { set32(v, b.loca_at + 12 + 4 * 5, 9); }},
        {"glyf label", [&](auto& v) { v[b.glyf_at + 4] = 'G'; }},
        {"kern pair count too large", [&](auto& v) { set32(v, b.kern_at + 12, 0x01000000); }},
        {"kern format", [&](auto& v) { v[b.kern_at + 8] = 7; }},
        {"truncated in the kern table", [&](auto& v) { v.erase(v.end() - 2, v.end()); }},
    };
    // The undamaged bytes have to load first; otherwise a faulty builder would make every refusal
    // below pass for the wrong reason.
    std::vector<uint8_t> copy = good;
    lv_font_t* ok = load(copy);
    ASSERT_NE(nullptr, ok);
    lv_binfont_destroy(ok);
    for(const Case& c : cases) {
        // A fresh copy per case, so that damages do not add up.
        std::vector<uint8_t> bad = good;
        c.damage(bad);
        lv_font_t* f = load(bad);
        EXPECT_EQ(nullptr, f) << c.what;
        // Frees a font that was accepted by mistake. When the expectation holds, this passes null.
        lv_binfont_destroy(f);
    }
    // Every truncation is refused rather than read past the end.
    for(size_t n = 0; n < good.size(); n += 7) {
        // A copy of just the first n bytes, so nothing valid follows the cut. Lengths run 0, 7, 14
        // and so on; the odd step puts cuts at every alignment within a 4-byte field.
        std::vector<uint8_t> cut(good.begin(), good.begin() + (long)n);
        EXPECT_EQ(nullptr, load(cut)) << "cut at " << n;
    }
}

// A read-only file system over a map of paths to bytes.
struct MemFs {
    std::map<std::string, std::vector<uint8_t>> files;
    // Paths as the driver received them, in order, including those that were not found.
    std::vector<std::string> opened;
    lv_fs_drv_t drv;
    // State of one open file. It points into the map's vector, so the entry must not be removed or
    // changed while the file is open.
    struct File {
        const std::vector<uint8_t>* data;
        uint32_t pos;
    };
    MemFs() {
        // Comes first because it resets the driver's fields, which are then filled in.
        lv_fs_drv_init(&drv);
        drv.letter = 'C';
        // The callbacks are plain function pointers and cannot capture, so they find this object
        // here. It must therefore not be copied or moved once set up.
        drv.user_data = this;
        drv.open_cb = [](lv_fs_drv_t* d, const char* path, lv_fs_mode_t) -> void* {
            auto* fs = static_cast<MemFs*>(d->user_data);
            fs->opened.push_back(path);
            auto it = fs->files.find(path);
            // Null tells the caller that the open failed. Otherwise the File belongs to the driver
            // until close_cb deletes it.
            return it == fs->files.end() ? nullptr : new File{&it->second, 0};
        };
        drv.close_cb = [](lv_fs_drv_t*, void* f) {
            delete static_cast<File*>(f);
            return LV_FS_RES_OK;
        };
        drv.read_cb = [](lv_fs_drv_t*, void* fp, void* buf, uint32_t btr, uint32_t* br) {
            auto* f = static_cast<File*>(fp);
            // Limits the read to what is left: asking for 8 bytes of a 3-byte file gives 3, then
            // 0. pos never exceeds the size, so the subtraction cannot wrap.
            uint32_t n = std::min<uint32_t>(btr, (uint32_t)f->data->size() - f->pos);
            memcpy(buf, f->data->data() + f->pos, n);
            f->pos += n;
            *br = n;
            // A short read is still a success; the caller learns of it from *br alone.
            return LV_FS_RES_OK;
        };
        // Only open, close and read are set, so fonts have to load without a seek or tell
        // callback.
        lv_fs_drv_register(&drv);
    }
};

TEST_F(BinfontTest, FilesOpenThroughTheDriverWithOrWithoutTheDriveLetter) {
    MemFs fs;
    fs.files["/ext/fonts/t.font"] = FontBuilder::ascii().build();
    fs.files["/ext/fonts/bad.font"] = {1, 2, 3};
    lv_font_t* a = lv_binfont_create("/ext/fonts/t.font");
    lv_font_t* b = lv_binfont_create("C:/ext/fonts/t.font");
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    // Both spellings reach the driver as the same path, without the letter. Checked before the
    // failing opens below, which would add to the list.
    EXPECT_EQ((std::vector<std::string>{"/ext/fonts/t.font", "/ext/fonts/t.font"}), fs.opened);
    EXPECT_EQ(nullptr, lv_binfont_create("/ext/fonts/missing.font"));
    EXPECT_EQ(nullptr, lv_binfont_create("/ext/fonts/bad.font"));
    EXPECT_EQ(nullptr, lv_binfont_create("D:/ext/fonts/t.font")) << "no driver D";
    lv_binfont_destroy(a);
    lv_binfont_destroy(b);
    EXPECT_STREQ("image", lv_fs_get_ext("/ext/a.b/icon.image"));
    // The dot in the directory name does not count; only the last path component can have an
    // extension.
    EXPECT_STREQ("", lv_fs_get_ext("/ext/a.b/icon"));
}

} // namespace
