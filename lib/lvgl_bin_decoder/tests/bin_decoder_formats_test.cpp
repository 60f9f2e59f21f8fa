// Every colour format of the binary image decoder, from a file and from
// memory, compared with the expected decoded bytes; the header query.

#include "lvgl_bin_decoder/testing/bin_decoder_test_support.h"

using namespace bin_test;

namespace {

// ARGB8888 bytes as stored: blue, green, red, alpha.
std::vector<uint8_t> argb(std::initializer_list<uint32_t> px) {
    std::vector<uint8_t> out;
    for(uint32_t p : px) {
        // Shifting fixes the byte order whatever the host's own order: 0xFF030201 is stored as 01
        // 02 03 FF.
        out.push_back((uint8_t)p);
        out.push_back((uint8_t)(p >> 8));
        out.push_back((uint8_t)(p >> 16));
        out.push_back((uint8_t)(p >> 24));
    }
    return out;
}

// The first argument is taken by value, so appending changes a copy and the caller's vector stays
// as it was.
std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Entry i is opaque with red 3i, green 2i and blue i, so a wrong index or swapped channel shows
// up. Entry 1 is 0xFF030201 and entry 15 is 0xFF2D1E0F.
std::vector<uint8_t> palette16() {
    std::vector<uint8_t> p;
    for(uint32_t i = 0; i < 16; i++) {
        std::vector<uint8_t> e = argb({0xFF000000u | (i * 3) << 16 | (i * 2) << 8 | i});
        p.insert(p.end(), e.begin(), e.end());
    }
    return p;
}

// Alpha falls as red rises, so each entry is distinct and mostly not opaque. Index 200 gives alpha
// 55 (0x37) and red 200 (0xC8), hence 0x37C80080.
std::vector<uint8_t> palette256() {
    std::vector<uint8_t> p;
    for(uint32_t i = 0; i < 256; i++) {
        std::vector<uint8_t> e = argb({(255 - i) << 24 | i << 16 | 0x80});
        p.insert(p.end(), e.begin(), e.end());
    }
    return p;
}

// The stride is that of the source rows, padding included. The decoded buffer may have a different
// one, which shows only through the length and layout of the expected bytes.
struct FormatCase {
    const char* name;
    uint8_t cf;
    uint16_t w, h, stride;
    std::vector<uint8_t> body;
    uint8_t out_cf;
    std::vector<uint8_t> out; /* the whole decoded buffer */
};

// Packed pixels are read from the highest bits down. I1 byte 0xA5 is 1 0 1 0 0 1 0 1, and I2 byte
// 0x1B is the indices 0 1 2 3. Narrow alpha is widened to the full 0 to 255 range: the A2 values
// 3, 2, 1, 0 in 0xE4 become 255, 0xAA, 0x55, 0, and A4 value 8 becomes 0x88.
std::vector<FormatCase> format_cases() {
    const uint32_t B = 0xFF000000, W = 0xFFFFFFFF;
    // Rows start on a byte boundary. The I4 row 0x12 0x3F holds indices 1, 2, 3 and a spare F that
    // must not appear in the output; the A8 case likewise loses its 99 at the end of both rows.
    return {
        {"I1", LV_COLOR_FORMAT_I1, 8, 1, 1, cat(argb({B, W}), {0xA5}), LV_COLOR_FORMAT_ARGB8888,
         argb({W, B, W, B, B, W, B, W})},
        {"I2", LV_COLOR_FORMAT_I2, 4, 1, 1, cat(argb({0x11111111, 0x22222222, 0x33333333, 0x44444444}), {0x1B}),
         LV_COLOR_FORMAT_ARGB8888, argb({0x11111111, 0x22222222, 0x33333333, 0x44444444})},
        {"I4 with row padding", LV_COLOR_FORMAT_I4, 3, 2, 2, cat(palette16(), {0x12, 0x3F, 0xF0, 0x0E}),
         LV_COLOR_FORMAT_ARGB8888, argb({0xFF030201, 0xFF060402, 0xFF090603, 0xFF2D1E0F, 0xFF000000, 0xFF000000})},
        {"I8", LV_COLOR_FORMAT_I8, 2, 1, 2, cat(palette256(), {200, 7}), LV_COLOR_FORMAT_ARGB8888,
         argb({0x37C80080, 0xF8070080})},
        {"A1", LV_COLOR_FORMAT_A1, 10, 1, 2, {0xB0, 0x40}, LV_COLOR_FORMAT_A8, {255, 0, 255, 255, 0, 0, 0, 0, 0, 255}},
        {"A2", LV_COLOR_FORMAT_A2, 4, 1, 1, {0xE4}, LV_COLOR_FORMAT_A8, {255, 0xAA, 0x55, 0}},
        {"A4", LV_COLOR_FORMAT_A4, 2, 1, 1, {0xF8}, LV_COLOR_FORMAT_A8, {255, 0x88}},
        {"A8 with wide stride", LV_COLOR_FORMAT_A8, 2, 2, 3, {1, 2, 99, 3, 4, 99}, LV_COLOR_FORMAT_A8, {1, 2, 3, 4}},
        {"RGB888", LV_COLOR_FORMAT_RGB888, 2, 1, 6, {1, 2, 3, 4, 5, 6}, LV_COLOR_FORMAT_RGB888, {1, 2, 3, 4, 5, 6}},
        {"ARGB8888",
         LV_COLOR_FORMAT_ARGB8888,
         1,
         2,
         4,
         {1, 2, 3, 4, 5, 6, 7, 8},
         LV_COLOR_FORMAT_ARGB8888,
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {"XRGB8888", LV_COLOR_FORMAT_XRGB8888, 1, 1, 4, {9, 8, 7, 0}, LV_COLOR_FORMAT_XRGB8888, {9, 8, 7, 0}},
        {"RGB565",
         LV_COLOR_FORMAT_RGB565,
         2,
         1,
         4,
         {0x1F, 0x00, 0x00, 0xF8},
         LV_COLOR_FORMAT_RGB565,
         {0x1F, 0x00, 0x00, 0xF8}},
        {"ARGB8565",
         LV_COLOR_FORMAT_ARGB8565,
         1,
         1,
         3,
         {0xE0, 0x07, 0x80},
         LV_COLOR_FORMAT_ARGB8565,
         {0xE0, 0x07, 0x80}},
        // Colour plane (2 x 2 x 2 bytes), then the alpha plane (2 x 2).
        {"RGB565A8",
         LV_COLOR_FORMAT_RGB565A8,
         2,
         2,
         4,
         {1, 2, 3, 4, 5, 6, 7, 8, 10, 20, 30, 40},
         LV_COLOR_FORMAT_RGB565A8,
         {1, 2, 3, 4, 5, 6, 7, 8, 10, 20, 30, 40}},
    };
}

class BinFormatsTest : public BinDecoderTest {};

// Runs each table row through the file path and the memory path against one expected result, so
// the two sources cannot drift apart.
TEST_F(BinFormatsTest, EveryFormatDecodesFromFileAndMemory) {
    for(const FormatCase& c : format_cases()) {
        SCOPED_TRACE(c.name);
        std::string path = std::string("/ext/img/") + c.name + ".image";
        // Case names contain spaces, which become underscores in the file name.
        for(char& ch : path) {
            if(ch == ' ') ch = '_';
        }
        write_file(path, image_file(c.cf, c.w, c.h, c.stride, c.body));

        lv_image_header_t info;
        ASSERT_EQ(LV_RESULT_OK, lv_image_decoder_get_info(path.c_str(), &info));
        EXPECT_EQ(c.cf, info.cf);
        EXPECT_EQ(c.w, info.w);
        EXPECT_EQ(c.h, info.h);
        EXPECT_TRUE(info.flags & LV_IMAGE_FLAGS_MODIFIABLE); // file images are

        // Value initialisation leaves the flags zero, so the body is taken as uncompressed. The
        // pixels stay owned by the case, which outlives the descriptor.
        lv_image_dsc_t mem{};
        mem.header.magic = LV_IMAGE_HEADER_MAGIC;
        mem.header.cf = c.cf;
        mem.header.w = c.w;
        mem.header.h = c.h;
        mem.header.stride = c.stride;
        mem.data = c.body.data();
        mem.data_size = (uint32_t)c.body.size();

        // Both sources pass as an untyped pointer, to a path string or to a descriptor; LVGL tells
        // them apart by the first byte.
        for(const void* src : {(const void*)path.c_str(), (const void*)&mem}) {
            lv_image_decoder_dsc_t dsc;
            ASSERT_EQ(LV_RESULT_OK, lv_image_decoder_open(&dsc, src, nullptr));
            ASSERT_NE(dsc.decoded, nullptr);
            EXPECT_EQ(c.out_cf, dsc.decoded->header.cf);
            EXPECT_EQ(c.w, dsc.decoded->header.w);
            EXPECT_EQ(c.h, dsc.decoded->header.h);
            // Comparing up to data_size, and not just the visible pixels, also catches leftover
            // padding or a buffer of the wrong size.
            EXPECT_EQ(c.out, std::vector<uint8_t>(dsc.decoded->data, dsc.decoded->data + dsc.decoded->data_size));
            lv_image_decoder_close(&dsc);
        }
        lv_image_cache_drop(&mem); // memory images are cached by address, reused by the next case
    }
    // The streamed front() is evaluated only when the check fails, that is when the log has a
    // line, so an empty log is no problem here.
    EXPECT_TRUE(g_log.empty()) << g_log.front();
}

TEST_F(BinFormatsTest, IndexedDataStaysIndexedWhenAsked) {
    const std::vector<uint8_t> body = cat(argb({0xFF000000, 0xFFFFFFFF}), {0xA5});
    write_file("/ext/i1.image", image_file(LV_COLOR_FORMAT_I1, 8, 1, 1, body));
    lv_image_decoder_args_t args{};
    args.use_indexed = true;
    args.no_cache = true;
    lv_image_decoder_dsc_t dsc;
    ASSERT_EQ(LV_RESULT_OK, lv_image_decoder_open(&dsc, "/ext/i1.image", &args));
    EXPECT_EQ(LV_COLOR_FORMAT_I1, dsc.decoded->header.cf);
    // The decoded data keeps the layout of the file body: 8 bytes of palette, then the index byte
    // 0xA5, 9 bytes in all.
    EXPECT_EQ(body, std::vector<uint8_t>(dsc.decoded->data, dsc.decoded->data + dsc.decoded->data_size));
    ASSERT_NE(dsc.palette, nullptr);
    // One bit per pixel allows two entries; entry 1 is the white one, so its red is 0xFF.
    EXPECT_EQ(2u, dsc.palette_size);
    EXPECT_EQ(0xFF, dsc.palette[1].red);
    lv_image_decoder_close(&dsc);
}

TEST_F(BinFormatsTest, MemoryImagesInOtherFormatsAreUsedInPlace) {
    // L8 is refused from files but shown from memory (raw pixels).
    const std::vector<uint8_t> px = {10, 20, 30, 40, 50, 60};
    lv_image_dsc_t mem{};
    mem.header.magic = LV_IMAGE_HEADER_MAGIC;
    mem.header.cf = LV_COLOR_FORMAT_L8;
    mem.header.w = 3;
    mem.header.h = 2;
    mem.header.stride = 0; // computed from the width
    mem.data = px.data();
    mem.data_size = (uint32_t)px.size();
    lv_image_decoder_dsc_t dsc;
    ASSERT_EQ(LV_RESULT_OK, lv_image_decoder_open(&dsc, &mem, nullptr));
    // Equal pointers prove that the pixels are used where they are, so the caller must keep them
    // alive while the image is open.
    EXPECT_EQ(px.data(), dsc.decoded->data);
    EXPECT_EQ(3u, dsc.decoded->header.stride);
    lv_image_decoder_close(&dsc);
    EXPECT_EQ(0u, lv_image_cache_get_count()); // the caller's pixels are not copied into the cache

    // Fewer bytes than the header promises: refused, nothing read past them.
    mem.data_size = 5;
    // A 3 x 2 L8 image needs 3 * 2 = 6 bytes, so 5 is one too few. The open fails, so no close
    // follows.
    EXPECT_EQ(LV_RESULT_INVALID, lv_image_decoder_open(&dsc, &mem, nullptr));
    EXPECT_TRUE(logged("Read rgb file failed"));
}

TEST_F(BinFormatsTest, HeaderQueryDeclinesOtherExtensionsAndReadsLegacyHeaders) {
    std::vector<uint8_t> img = image_file(LV_COLOR_FORMAT_RGB888, 8, 8, 24, std::vector<uint8_t>(8 * 24, 0x40));
    write_file("/ext/apps_assets/shared/images/info_front_8x8.image", img);
    // The same bytes go under both names, so only the extension can explain the different answers.
    write_file("/ext/apps_assets/shared/images/info_front_8x8.bin", img);
    lv_image_header_t h;
    EXPECT_EQ(LV_RESULT_OK, lv_image_decoder_get_info("/ext/apps_assets/shared/images/info_front_8x8.image", &h));
    EXPECT_EQ(LV_RESULT_INVALID, lv_image_decoder_get_info("/ext/apps_assets/shared/images/info_front_8x8.bin", &h));
    lv_image_decoder_dsc_t dsc;
    EXPECT_EQ(LV_RESULT_INVALID,
              lv_image_decoder_open(&dsc, "/ext/apps_assets/shared/images/info_front_8x8.bin", nullptr));
    EXPECT_TRUE(g_log.empty()); // declined, not an error

    // First byte 15: a legacy header, read as RGB888.
    img[0] = LV_COLOR_FORMAT_RGB888;
    // Byte 1 normally holds the colour format. With it cleared, the RGB888 reported below can only
    // come from the first byte.
    img[1] = 0;
    write_file("/ext/legacy.image", img);
    ASSERT_EQ(LV_RESULT_OK, lv_image_decoder_get_info("/ext/legacy.image", &h));
    EXPECT_EQ(LV_COLOR_FORMAT_RGB888, h.cf);
    EXPECT_EQ(LV_IMAGE_HEADER_MAGIC, h.magic);
    EXPECT_TRUE(logged("Legacy bin image detected: /ext/legacy.image"));
    ASSERT_EQ(LV_RESULT_OK, lv_image_decoder_open(&dsc, "/ext/legacy.image", nullptr));
    EXPECT_EQ(0x40, dsc.decoded->data[0]);
    lv_image_decoder_close(&dsc);

    // A symbol reports a 1 x 1 A8 image.
    ASSERT_EQ(LV_RESULT_OK, lv_image_decoder_get_info("\xEF\x80\x8C", &h));
    EXPECT_EQ(LV_COLOR_FORMAT_A8, h.cf);
    EXPECT_EQ(1u, h.w);
    EXPECT_EQ(1u, h.h);
}

TEST_F(BinFormatsTest, RowsOfTheFileDecodeOneAtATime) {
    // Areas are x1, y1, x2, y2 with both ends included: {1, 0, 2, 1} is columns 1 to 2 of rows 0
    // to 1. For the I4 case that makes 2 pixels * 4 bytes = 8 row_bytes after conversion to
    // ARGB8888.
    struct Case {
        const char* name;
        uint8_t cf;
        uint16_t w, h, stride;
        std::vector<uint8_t> body;
        lv_area_t area;
        uint32_t row_bytes;
        std::vector<uint8_t> rows;
    };
    const std::vector<Case> cases = {
        // Pixels 1..2 of each row: the second index starts mid-byte.
        {"I4",
         LV_COLOR_FORMAT_I4,
         3,
         2,
         2,
         cat(palette16(), {0x12, 0x3F, 0xF0, 0x0E}),
         {1, 0, 2, 1},
         8,
         argb({0xFF060402, 0xFF090603, 0xFF000000, 0xFF000000})},
        {"RGB888",
         LV_COLOR_FORMAT_RGB888,
         2,
         2,
         6,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         {1, 0, 1, 1},
         3,
         {4, 5, 6, 10, 11, 12}},
        // Colour row, then its alpha row from the plane after the colours.
        {"RGB565A8",
         LV_COLOR_FORMAT_RGB565A8,
         2,
         2,
         4,
         {1, 2, 3, 4, 5, 6, 7, 8, 10, 20, 30, 40},
         {0, 0, 1, 1},
         6,
         {1, 2, 3, 4, 10, 20, 5, 6, 7, 8, 30, 40}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = std::string("/ext/rows_") + c.name + ".image";
        write_file(path, image_file(c.cf, c.w, c.h, c.stride, c.body));
        lv_image_decoder_args_t args{};
        args.no_cache = true;
        lv_image_decoder_dsc_t dsc;
        ASSERT_EQ(LV_RESULT_OK, lv_image_decoder_open(&dsc, path.c_str(), &args));
        // LV_COORD_MIN marks a walk that has not started. The decoder then moves the part on by
        // itself, so the loop must pass the same variable back unchanged.
        lv_area_t part{LV_COORD_MIN, LV_COORD_MIN, LV_COORD_MIN, LV_COORD_MIN};
        std::vector<uint8_t> got;
        int32_t expect_y = c.area.y1;
        // The call stops returning OK once the area's last row has been delivered, which is the
        // normal end of the loop.
        while(lv_image_decoder_get_area(&dsc, &c.area, &part) == LV_RESULT_OK) {
            EXPECT_EQ(expect_y++, part.y1);
            EXPECT_EQ(part.y1, part.y2);
            // Fetched again after each call and copied out at once, since the descriptor then
            // describes the current row only.
            const lv_draw_buf_t* row = dsc.decoded;
            uint32_t colour = c.cf == LV_COLOR_FORMAT_RGB565A8 ? row->header.stride : c.row_bytes;
            got.insert(got.end(), row->data, row->data + colour);
            if(c.cf == LV_COLOR_FORMAT_RGB565A8) {
                // The alpha row follows directly after one stride of colour, one byte per pixel.
                // Row 0 thus yields 1 2 3 4, then 10 20.
                got.insert(got.end(), row->data + row->header.stride, row->data + row->header.stride + row->header.w);
            }
        }
        // Catches a walk that ends early as well as one that runs on: for rows 0 to 1 the counter
        // must finish at 2.
        EXPECT_EQ(c.area.y2 + 1, expect_y);
        EXPECT_EQ(c.rows, got);
        // An area outside the image is refused.
        lv_area_t outside{0, 0, c.w, 0};
        // Resetting y1 starts a new walk, so the refusal comes from the area and not from the
        // finished one. Its x2 is c.w, one past the last column.
        part.y1 = LV_COORD_MIN;
        EXPECT_EQ(LV_RESULT_INVALID, lv_image_decoder_get_area(&dsc, &outside, &part));
        lv_image_decoder_close(&dsc);
    }

    // Alpha-only images are not decoded by rows.
    write_file("/ext/rows.image", image_file(LV_COLOR_FORMAT_A8, 1, 1, 1, {5}));
    lv_image_decoder_dsc_t dsc;
    ASSERT_EQ(LV_RESULT_OK, lv_image_decoder_open(&dsc, "/ext/rows.image", nullptr));
    // Ends are included, so four zeros cover the whole 1 x 1 image. The area is valid, and the
    // refusal is due to the format.
    lv_area_t full{0, 0, 0, 0};
    lv_area_t part{LV_COORD_MIN, LV_COORD_MIN, LV_COORD_MIN, LV_COORD_MIN};
    EXPECT_EQ(LV_RESULT_INVALID, lv_image_decoder_get_area(&dsc, &full, &part));
    EXPECT_TRUE(logged("CF: 14 is not supported"));
    lv_image_decoder_close(&dsc);
}

} // namespace
