// Image kernels on small images: fixed-point convolution, the sub-pixel
// kernel, edges and offsets; and the low-pass filter.
#include "pixels/dsp.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// Owns the pixels and a DspImageBuffer that points into them. Moving an Image keeps that pointer
// valid, but a copy's buffer would still point at the original's pixels.
struct Image {
    Image(uint32_t width, uint32_t height, uint32_t stride) : pixels(size_t(stride) * height * 4, 0) {
        buffer = {pixels.data(), width, stride, height, 4};
    }
    uint8_t* at(uint32_t x, uint32_t y) {
        return &pixels[(size_t(y) * buffer.stride + x) * 4];
    }
    void set(uint32_t x, uint32_t y, uint8_t value) {
        // Each channel gets its own value, so mixed-up channels do not go unnoticed.
        for(int c = 0; c < 4; c++)
            at(x, y)[c] = uint8_t(value + c);
    }
    std::vector<uint8_t> pixels;
    DspImageBuffer buffer;
};

// Pixel (x, y) of the source holds 10 * (x + 1) + y in channel 0, and one
// more in each further channel.
Image gradient(uint32_t width, uint32_t height) {
    Image image(width, height, width);
    for(uint32_t y = 0; y < height; y++) {
        for(uint32_t x = 0; x < width; x++)
            image.set(x, y, uint8_t(10 * (x + 1) + y));
    }
    return image;
}

TEST(ImageKernel, SubpixelKernels) {
    std::array<float, 9> k;
    dsp_2d_kernel_subpixel_translate(3, k.data(), 0.0f, 0.0f);
    // Exact comparison works here because 0, 0.5 and 1 have exact float values.
    EXPECT_EQ(k, (std::array<float, 9>{0, 0, 0, 0, 1, 0, 0, 0, 0}));
    dsp_2d_kernel_subpixel_translate(3, k.data(), -0.5f, 0.0f);
    EXPECT_EQ(k, (std::array<float, 9>{0, 0, 0, 0, 0.5f, 0.5f, 0, 0, 0}));
    dsp_2d_kernel_subpixel_translate(3, k.data(), -0.25f, -0.5f);
    // Indices 4, 5, 7 and 8 are the centre, its right neighbour, the one below and the diagonal
    // one. With shifts of 0.25 and 0.5 they hold 0.375, 0.125, 0.375 and 0.125.
    EXPECT_FLOAT_EQ(k[4], 0.75f * 0.5f);
    EXPECT_FLOAT_EQ(k[5], 0.25f * 0.5f);
    EXPECT_FLOAT_EQ(k[7], 0.75f * 0.5f);
    EXPECT_FLOAT_EQ(k[8], 0.25f * 0.5f);
    std::array<float, 25> k5;
    dsp_2d_kernel_subpixel_translate(5, k5.data(), -0.5f, -0.5f);
    // The same four places in a 5x5 kernel. A sum of 1 means that the shift keeps the overall
    // brightness.
    EXPECT_FLOAT_EQ(k5[12] + k5[13] + k5[17] + k5[18], 1.0f);
}

TEST(ImageKernelDeathTest, SubpixelKernelPreconditions) {
    std::array<float, 25> k;
    EXPECT_DEATH(dsp_2d_kernel_subpixel_translate(4, k.data(), 0, 0), "rova_check failed");
    // A 1x1 kernel has no cell for a neighbour.
    EXPECT_DEATH(dsp_2d_kernel_subpixel_translate(1, k.data(), 0, 0), "rova_check failed");
    // A 3x3 kernel limits the shift to about 2, so 2.5 fails on size alone.
    EXPECT_DEATH(dsp_2d_kernel_subpixel_translate(3, k.data(), -2.5f, 0), "rova_check failed");
    // Within the size limit, but the neighbour row would be outside a 3x3
    // kernel.
    EXPECT_DEATH(dsp_2d_kernel_subpixel_translate(3, k.data(), 0, -1.5f), "rova_check failed");
}

TEST(ImageKernel, ApplyIdentityShiftAndHalfPixel) {
    Image src = gradient(5, 4);
    std::array<float, 9> k;
    dsp_2d_kernel_subpixel_translate(3, k.data(), 0.0f, 0.0f);
    // Stride wider than the width: the pixels beyond stay untouched.
    Image dst(3, 2, 4);
    std::fill(dst.pixels.begin(), dst.pixels.end(), 0xAB);
    // Offset (1, 1) makes destination (0, 0) read source (1, 1). The source is two larger in each
    // direction, so the 3x3 taps stay inside it.
    dsp_2d_kernel_apply(3, k.data(), &src.buffer, &dst.buffer, 1, 1);
    for(uint32_t y = 0; y < 2; y++) {
        for(uint32_t x = 0; x < 3; x++) {
            for(int c = 0; c < 4; c++)
                EXPECT_EQ(dst.at(x, y)[c], src.at(x + 1, y + 1)[c]) << x << "," << y;
        }
        EXPECT_EQ(dst.at(3, y)[0], 0xAB);
    }

    dsp_2d_kernel_subpixel_translate(3, k.data(), -0.5f, 0.0f);
    dsp_2d_kernel_apply(3, k.data(), &src.buffer, &dst.buffer, 1, 1);
    for(uint32_t y = 0; y < 2; y++) {
        for(uint32_t x = 0; x < 3; x++) {
            // Half of the pixel and half of its right neighbour: for (0, 0) that is (21 + 31) / 2
            // = 26.
            const int expected = (src.at(x + 1, y + 1)[0] + src.at(x + 2, y + 1)[0]) / 2;
            EXPECT_EQ(dst.at(x, y)[0], expected) << x << "," << y;
        }
    }
}

TEST(ImageKernel, ApplyClearsPixelsOutsideTheSourceAndReadsNoTapBeyondIt) {
    Image src = gradient(4, 3);
    std::array<float, 9> box;
    // In fixed point each weight becomes 28, since 256 / 9 is 28.4 and the fraction is cut off.
    box.fill(1.0f / 9.0f);
    Image dst(4, 3, 4);
    std::fill(dst.pixels.begin(), dst.pixels.end(), 0xAB);
    // Shifted right by 2: columns 2 and 3 have no source pixel. Edge pixels
    // have taps outside the exactly sized source (ASan watches).
    dsp_2d_kernel_apply(3, box.data(), &src.buffer, &dst.buffer, 2, 0);
    for(uint32_t y = 0; y < 3; y++) {
        EXPECT_NE(dst.at(0, y)[0], 0u);
        for(uint32_t x = 2; x < 4; x++) {
            for(int c = 0; c < 4; c++)
                EXPECT_EQ(dst.at(x, y)[c], 0u);
        }
    }
    // Negative offsets likewise.
    dsp_2d_kernel_apply(3, box.data(), &src.buffer, &dst.buffer, -3, -1);
    // With offsets -3 and -1, destination (3, 1) is the first pixel that has a source, namely (0,
    // 0). (2, 2) would need column -1 and stays 0.
    EXPECT_EQ(dst.at(0, 0)[0], 0u);
    EXPECT_EQ(dst.at(2, 2)[0], 0u);
    // Four taps fall inside the source at this corner: (10 + 20 + 11 + 21) * 28 >> 8 = 6.
    EXPECT_NE(dst.at(3, 1)[0], 0u);
}

TEST(ImageKernel, FixedPointTruncatesAndWrapsWithoutClamping) {
    Image src(1, 1, 1);
    src.set(0, 0, 200);
    Image dst(1, 1, 1);
    // With a 1x1 kernel the only tap is the pixel itself, so the arithmetic can be followed alone.
    const float twice[1] = {2.0f};
    dsp_2d_kernel_apply(1, twice, &src.buffer, &dst.buffer, 0, 0);
    // 512 * 200 >> 8 = 400, of which the low 8 bits are 144.
    EXPECT_EQ(dst.at(0, 0)[0], uint8_t(400));
    const float negative[1] = {-1.0f};
    dsp_2d_kernel_apply(1, negative, &src.buffer, &dst.buffer, 0, 0);
    // -256 * 200 >> 8 = -200, which becomes 56 in 8 bits.
    EXPECT_EQ(dst.at(0, 0)[0], uint8_t(-200));
    // 0.999 is 255/256 in 8.8 fixed point: 200 * 255 >> 8 = 199.
    const float almost[1] = {0.999f};
    dsp_2d_kernel_apply(1, almost, &src.buffer, &dst.buffer, 0, 0);
    EXPECT_EQ(dst.at(0, 0)[0], 199);
}

TEST(ImageKernelDeathTest, ApplyPreconditions) {
    Image src = gradient(3, 3);
    Image wide(4, 3, 4);
    const float k[9] = {};
    // The even kernel size is refused before any pixel is touched, so using one image as source
    // and destination does no harm here.
    EXPECT_DEATH(dsp_2d_kernel_apply(2, k, &src.buffer, &src.buffer, 0, 0), "rova_check failed");
    // The destination is 4 pixels wide and the source 3; a destination may not be larger than its
    // source.
    EXPECT_DEATH(dsp_2d_kernel_apply(3, k, &src.buffer, &wide.buffer, 0, 0), "rova_check failed");
    Image three = gradient(3, 3);
    three.buffer.channels = 3;
    EXPECT_DEATH(dsp_2d_kernel_apply(3, k, &three.buffer, &src.buffer, 0, 0), "rova_check failed");
}

TEST(ImageKernel, LowPass) {
    // 0.25 * 0 + 0.75 * 10 = 7.5. In the next two lines, alpha 1 holds the old output and alpha 0
    // passes the input straight through.
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 0.0f, 0.25f), 7.5f);
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 4.0f, 1.0f), 4.0f);
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 4.0f, 0.0f), 10.0f);
}

} // namespace
