// Decoding frames into the BGRA output: the three colour formats, raw and
// run-length frames alike, cut-outs of a smaller output and shifts.
#include "anim_file/testing/anim_builder.h"

#include <gtest/gtest.h>

namespace {

using namespace anim_test;

Bytes first_frame(const Spec& spec, size_t out_w, size_t out_h, float x = 0, float y = 0) {
    const Bytes file = build(spec);
    AnimFile* anim = open(file);
    EXPECT_NE(anim, nullptr);
    if(!anim) return {};
    Bytes out(out_w * out_h * 4, 0xEE);
    anim_file_set_out_buf(anim, out_w, out_h, out.data());
    if(x != 0 || y != 0) anim_file_set_offset(anim, x, y);
    EXPECT_FALSE(anim_file_frame(anim).flags & AnimFileFrameFlagError);
    anim_file_free(anim);
    return out;
}

Spec single(AnimFileColorFormat format, uint8_t width, uint8_t height, Bytes packed, AnimFileFrameEncoding encoding) {
    Spec spec;
    spec.format = format;
    spec.width = width;
    spec.height = height;
    spec.frames = {{encoding, 1, std::move(packed)}};
    return spec;
}

TEST(AnimFileDecode, ColourFormatsRawAndRunLength) {
    struct Case {
        const char* what;
        AnimFileColorFormat format;
        Bytes packed; // 4 x 1 pixels
        Bytes bgra;
    };
    const Case cases[] = {
        {"bgr888",
         AnimFileColorFormatBgr888,
         {1, 2, 3, 1, 2, 3, 1, 2, 3, 9, 8, 7},
         {1, 2, 3, 255, 1, 2, 3, 255, 1, 2, 3, 255, 9, 8, 7, 255}},
        {"gray4, high nibble first",
         AnimFileColorFormatGray4,
         {0xA5, 0x0F},
         {160, 160, 160, 255, 80, 80, 80, 255, 0, 0, 0, 255, 240, 240, 240, 255}},
        {"bgra8888",
         AnimFileColorFormatBgra8888,
         {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8},
         {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for(const Case& c : cases) {
        for(AnimFileFrameEncoding encoding : {AnimFileFrameEncodingRaw, AnimFileFrameEncodingRle}) {
            EXPECT_EQ(first_frame(single(c.format, 4, 1, c.packed, encoding), 4, 1), c.bgra)
                << c.what << " encoding " << int(encoding);
        }
    }
}

// 3 x 2 BGRA pixels numbered 1..6 in their blue byte, opaque.
Spec numbered(AnimFileFrameEncoding encoding) {
    Bytes packed;
    for(uint8_t i = 1; i <= 6; i++)
        packed.insert(packed.end(), {i, 0, 0, 255});
    return single(AnimFileColorFormatBgra8888, 3, 2, packed, encoding);
}

std::vector<int> blues(const Bytes& bgra) {
    std::vector<int> out;
    for(size_t i = 0; i < bgra.size(); i += 4)
        out.push_back(bgra[i]);
    return out;
}

TEST(AnimFileDecode, CutOutsAndWholePixelShifts) {
    for(AnimFileFrameEncoding encoding : {AnimFileFrameEncodingRaw, AnimFileFrameEncodingRle}) {
        EXPECT_EQ(blues(first_frame(numbered(encoding), 3, 2)), (std::vector<int>{1, 2, 3, 4, 5, 6}));
        // A smaller output shows the top-left corner, moved by the offset.
        EXPECT_EQ(blues(first_frame(numbered(encoding), 2, 1)), (std::vector<int>{1, 2}));
        EXPECT_EQ(blues(first_frame(numbered(encoding), 2, 1, -1, -1)), (std::vector<int>{5, 6}));
        // Moving right by one leaves a transparent column on the left.
        const Bytes shifted = first_frame(numbered(encoding), 3, 2, 1, 0);
        EXPECT_EQ(blues(shifted), (std::vector<int>{0, 1, 2, 0, 4, 5}));
        EXPECT_EQ(shifted[3], 0);
        EXPECT_EQ(shifted[7], 255);
    }
}

TEST(AnimFileDecode, AnOutputLargerOnOneSideTakesTheFrameTopLeft) {
    for(AnimFileFrameEncoding encoding : {AnimFileFrameEncodingRaw, AnimFileFrameEncodingRle}) {
        // Wider but lower than the 3 x 2 animation: its first row, and the
        // pixel beyond it left as it was.
        EXPECT_EQ(blues(first_frame(numbered(encoding), 4, 1)), (std::vector<int>{1, 2, 3, 0xEE}));
        // Larger both ways with a shift: nothing is written past the frame.
        EXPECT_EQ(blues(first_frame(numbered(encoding), 4, 3, 1, 0)),
                  (std::vector<int>{0, 1, 2, 0xEE, 0, 4, 5, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    }
}

TEST(AnimFileDecode, HalfPixelShiftBlendsNeighbours) {
    Spec spec = single(AnimFileColorFormatBgra8888, 2, 1, {0, 0, 0, 255, 200, 100, 50, 255}, AnimFileFrameEncodingRaw);
    const Bytes out = first_frame(spec, 2, 1, -0.5f, 0);
    EXPECT_EQ(out, (Bytes{100, 50, 25, 255, 100, 50, 25, 127}));
}

TEST(AnimFileDecode, OffsetAndNewBufferRedrawTheShownFrame) {
    const Bytes file = build(numbered(AnimFileFrameEncodingRle));
    AnimFile* anim = open(file);
    ASSERT_NE(anim, nullptr);
    Bytes out(3 * 2 * 4);
    anim_file_set_out_buf(anim, 3, 2, out.data());
    anim_file_frame(anim);
    anim_file_set_offset(anim, 0, 1);
    EXPECT_EQ(blues(out), (std::vector<int>{0, 0, 0, 1, 2, 3}));
    anim_file_set_offset(anim, 0, 0);
    EXPECT_EQ(blues(out), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    // A finished animation still shows its frame in a new buffer.
    EXPECT_TRUE(anim_file_frame(anim).flags & AnimFileFrameFlagFinished);
    Bytes smaller(2 * 4, 0xEE);
    anim_file_set_out_buf(anim, 2, 1, smaller.data());
    EXPECT_EQ(blues(smaller), (std::vector<int>{1, 2}));
    anim_file_free(anim);
}

} // namespace
