/*
 * Convolves 4-channel images with a small float kernel, builds the kernel that moves an image by
 * part of a pixel, and blends a sample with a filter's previous output. The functions keep no
 * state: the caller owns the kernel array, which the builder overwrites in full and the
 * convolution reads. Pixel addresses come from pixel_at, which checks no bounds, so source
 * coordinates go through inside first.
 */
#include "pixels/dsp.h"

#include "rova/rova.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

uint8_t* pixel_at(const DspImageBuffer& image, int64_t x, int64_t y) {
    // Stride counts pixels, so the factor 4 turns the whole index into bytes: (2, 1) with a stride
    // of 5 starts at byte 28.
    return image.first_pixel + (size_t(y) * image.stride + size_t(x)) * 4;
}

bool inside(const DspImageBuffer& image, int64_t x, int64_t y) {
    return x >= 0 && y >= 0 && x < int64_t(image.width) && y < int64_t(image.height);
}

} // namespace

void dsp_2d_kernel_apply(size_t kernel_sz, const float* kernel, const DspImageBuffer* src, DspImageBuffer* dst,
                         int32_t offs_x, int32_t offs_y) {
    rova_check(kernel_sz % 2 == 1);
    rova_check(kernel);
    rova_check(src && src->first_pixel);
    rova_check(dst && dst->first_pixel);
    rova_check(src->channels == 4 && dst->channels == 4);
    rova_check(dst->width <= src->width && dst->height <= src->height);

    const int64_t half = int64_t(kernel_sz / 2);
    for(uint32_t y = 0; y < dst->height; y++) {
        // Pixels skipped below rely on this zero. Padding between width and stride keeps its
        // content. src and dst must not share memory, or cleared rows would be read as source.
        memset(pixel_at(*dst, 0, y), 0, size_t(dst->width) * 4);
        for(uint32_t x = 0; x < dst->width; x++) {
            // Signed 64-bit, so a negative offset cannot wrap the unsigned coordinate.
            const int64_t sx = int64_t(x) + offs_x;
            const int64_t sy = int64_t(y) + offs_y;
            if(!inside(*src, sx, sy)) continue;
            int32_t sums[4] = {};
            for(size_t ky = 0; ky < kernel_sz; ky++) {
                for(size_t kx = 0; kx < kernel_sz; kx++) {
                    const int64_t px = sx + int64_t(kx) - half;
                    const int64_t py = sy + int64_t(ky) - half;
                    // Callers keep a border around the used area; a tap
                    // past the buffer's edge must still not be read.
                    if(!inside(*src, px, py)) continue;
                    // 8.8 fixed point, truncated toward zero.
                    const auto weight = int32_t(kernel[ky * kernel_sz + kx] * 256.0f);
                    const uint8_t* p = pixel_at(*src, px, py);
                    for(int c = 0; c < 4; c++)
                        sums[c] += weight * p[c];
                }
            }
            uint8_t* out = pixel_at(*dst, x, y);
            // Two taps of weight 0.5 on 10 and 20 give 128 * 10 + 128 * 20 = 3840, and 3840 >> 8 =
            // 15.
            for(int c = 0; c < 4; c++)
                out[c] = uint8_t(sums[c] >> 8);
        }
    }
}

void dsp_2d_kernel_subpixel_translate(size_t kernel_sz, float* kernel, float x, float y) {
    rova_check(kernel_sz >= 3 && kernel_sz % 2 == 1);
    rova_check(kernel);
    const float limit = float(kernel_sz - 1) + 0.001f;
    rova_check(std::fabs(x) < limit && std::fabs(y) < limit);
    const int64_t c = int64_t(kernel_sz / 2);
    const float ax = std::fabs(x);
    const float ay = std::fabs(y);
    // floor(-0.25) is -1, which puts the neighbour at c + 1. A shift near 0 takes c + 1 directly,
    // because floor(0) would name the centre itself and the writes below would replace its weight.
    const int64_t cx = c + (ax > 0.001f ? -int64_t(std::floor(x)) : 1);
    const int64_t cy = c + (ay > 0.001f ? -int64_t(std::floor(y)) : 1);
    // A shift of a whole pixel or more would put the neighbour outside the
    // kernel.
    rova_check(cx >= 0 && cx < int64_t(kernel_sz) && cy >= 0 && cy < int64_t(kernel_sz));
    auto at = [&](int64_t row, int64_t column) -> float& { return kernel[size_t(row) * kernel_sz + size_t(column)]; };
    std::fill(kernel, kernel + kernel_sz * kernel_sz, 0.0f);
    at(c, c) = (1 - ax) * (1 - ay);
    at(c, cx) = ax * (1 - ay);
    at(cy, c) = (1 - ax) * ay;
    at(cy, cx) = ax * ay;
}

float dsp_low_pass(float input, float prev_output, float alpha) {
    return alpha * prev_output + (1 - alpha) * input;
}
