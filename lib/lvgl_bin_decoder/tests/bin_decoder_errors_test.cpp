// Image files the decoder must refuse, each with its log text, and without
// reading past what the file holds.

#include "lvgl_bin_decoder/testing/bin_decoder_test_support.h"

using namespace bin_test;

namespace {

// Builds damaged or unsupported images, feeds them to LVGL's decoder calls and checks both the
// refusal and the logged text. The word helper writes 32-bit values lowest byte first, and the
// compressed-body helper uses it for a 12-byte header whose sizes need not agree with the bytes
// that follow. One test takes images whose header reads but whose open fails; the other takes
// headers declined at the query, then a compressed memory image that fails at open. Both search
// the log lines the fixture collects.
std::vector<uint8_t> words(std::initializer_list<uint32_t> w) {
    std::vector<uint8_t> out;
    for(uint32_t v : w) {
        for(int i = 0; i < 4; i++)
            out.push_back((uint8_t)(v >> (8 * i)));
    }
    return out;
}

// The size field and the bytes really appended are separate arguments, so a header can lie:
// compressed(2, 100, 3, 4) promises 100 bytes but carries 4, which gives "100 != 4".
std::vector<uint8_t> compressed(uint32_t method, uint32_t size, uint32_t decompressed, size_t present) {
    std::vector<uint8_t> body = words({method, size, decompressed});
    body.resize(body.size() + present, 0x55);
    return body;
}

class BinErrorsTest : public BinDecoderTest {};

TEST_F(BinErrorsTest, BadFilesFailToOpenWithTheirText) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        std::vector<const char*> texts;
    };
    const uint16_t C = LV_IMAGE_FLAGS_COMPRESSED;
    // Short bodies stop just below what the header needs. An I4 palette takes 16 * 4 = 64 bytes
    // and gets 63; the I2 image has 17 bytes, 16 of palette and 1 of the 2 index rows. The two
    // narrow-stride bodies do hold stride * h bytes, so that the stride is refused and not the
    // length.
    const std::vector<Case> cases = {
        {"l8", image_file(LV_COLOR_FORMAT_L8, 2, 1, 2, {1, 2}), {"Error color format: 6"}},
        {"al88", image_file(LV_COLOR_FORMAT_AL88, 1, 1, 2, {1, 2}), {"Error color format: 21"}},
        {"rgb_short",
         image_file(LV_COLOR_FORMAT_RGB888, 2, 2, 6, {1, 2, 3, 4, 5, 6, 7}),
         {"Read rgb file failed: 12, with len: 7, expected: 12"}},
        {"rgb565a8_without_alpha", image_file(LV_COLOR_FORMAT_RGB565A8, 1, 1, 2, {1, 2}), {"Read rgb file failed"}},
        {"palette_short",
         image_file(LV_COLOR_FORMAT_I4, 1, 1, 1, std::vector<uint8_t>(63, 0)),
         {"Read palette failed"}},
        {"indices_short",
         image_file(LV_COLOR_FORMAT_I2, 4, 2, 1, std::vector<uint8_t>(17, 0)),
         {"Read indexed image failed: 12, with len: 1, expected: 2"}},
        {"alpha_short", image_file(LV_COLOR_FORMAT_A4, 4, 2, 2, {0xFF}), {"Read rgb file failed"}},
        // A huge image promised by a tiny file: refused before any allocation.
        {"huge", image_file(LV_COLOR_FORMAT_A8, 65535, 65535, 65535, {1, 2, 3}), {"Read rgb file failed"}},
        // Rows shorter than the width would let readers of the buffer run past them.
        {"stride_too_small", image_file(LV_COLOR_FORMAT_RGB888, 4, 1, 3, {1, 2, 3}), {"Draw buffer alloc failed"}},
        {"indexed_stride_too_small",
         image_file(LV_COLOR_FORMAT_I1, 16, 1, 1, std::vector<uint8_t>(9, 0)),
         {"Draw buffer alloc failed"}},
        {"lz4",
         image_file(LV_COLOR_FORMAT_RGB888, 1, 1, 3, compressed(2, 4, 3, 4), C),
         {"LZ4 decompress is not enabled", "Decompress failed"}},
        {"rle",
         image_file(LV_COLOR_FORMAT_RGB888, 1, 1, 3, compressed(1, 4, 3, 4), C),
         {"RLE decompress is not enabled", "Decompress failed"}},
        {"method",
         image_file(LV_COLOR_FORMAT_RGB888, 1, 1, 3, compressed(5, 4, 3, 4), C),
         {"Unknown compression method: 5", "Decompress failed"}},
        {"compressed_size",
         image_file(LV_COLOR_FORMAT_RGB888, 1, 1, 3, compressed(2, 100, 3, 4), C),
         {"Compressed size mismatch: 100 != 4"}},
        {"decompressed_size",
         image_file(LV_COLOR_FORMAT_RGB888, 1, 1, 3, compressed(2, 4, 1000, 4), C),
         {"Decompressed size mismatch: 1000 > 3"}},
        {"compressed_header_short",
         image_file(LV_COLOR_FORMAT_RGB888, 1, 1, 3, {2, 0, 0}, C),
         {"Read compressed header failed"}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a text logged by an earlier case could satisfy the check of a later one,
        // as several cases share "Decompress failed".
        g_log.clear();
        std::string path = std::string("/ext/bad_") + c.name + ".image";
        write_file(path, c.file);
        lv_image_header_t h;
        EXPECT_EQ(LV_RESULT_OK, lv_image_decoder_get_info(path.c_str(), &h)); // the header itself reads
        lv_image_decoder_dsc_t dsc;
        EXPECT_EQ(LV_RESULT_INVALID, lv_image_decoder_open(&dsc, path.c_str(), nullptr));
        // A failed open must leave no buffer behind, and these descriptors are not closed.
        EXPECT_EQ(nullptr, dsc.decoded);
        for(const char* t : c.texts)
            EXPECT_TRUE(logged(t)) << t;
    }
    // The opens above use default arguments, so this shows that a failed decode leaves no cache
    // entry.
    EXPECT_EQ(0u, lv_image_cache_get_count());
}

TEST_F(BinErrorsTest, BadHeadersAreDeclinedWithTheirText) {
    lv_image_header_t h;
    write_file("/ext/short.image", {LV_IMAGE_HEADER_MAGIC, LV_COLOR_FORMAT_RGB888, 0, 0, 1});
    EXPECT_EQ(LV_RESULT_INVALID, lv_image_decoder_get_info("/ext/short.image", &h));
    EXPECT_TRUE(logged("Read file header failed: 0 with len: 5, expected: 12"));

    write_file("/ext/unknown.image", image_file(LV_COLOR_FORMAT_UNKNOWN, 1, 1, 1, {0}));
    EXPECT_EQ(LV_RESULT_INVALID, lv_image_decoder_get_info("/ext/unknown.image", &h));
    EXPECT_TRUE(logged("Image color format is unknown"));

    EXPECT_EQ(LV_RESULT_INVALID, lv_image_decoder_get_info("/ext/missing.image", &h));

    // A compressed image in memory goes the same way as a file.
    std::vector<uint8_t> body = compressed(2, 4, 3, 4);
    // The descriptor only points at the bytes of body, so body has to stay alive and unresized
    // until the open is done.
    lv_image_dsc_t mem{};
    mem.header.magic = LV_IMAGE_HEADER_MAGIC;
    mem.header.cf = LV_COLOR_FORMAT_RGB888;
    mem.header.flags = LV_IMAGE_FLAGS_COMPRESSED;
    mem.header.w = 1;
    mem.header.h = 1;
    mem.header.stride = 3;
    mem.data = body.data();
    mem.data_size = (uint32_t)body.size();
    lv_image_decoder_dsc_t dsc;
    EXPECT_EQ(LV_RESULT_INVALID, lv_image_decoder_open(&dsc, &mem, nullptr));
    EXPECT_TRUE(logged("LZ4 decompress is not enabled"));
}

} // namespace
