/*
 * Small numeric kernels: 2-D convolution of 4-channel images with a float
 * kernel in 8.8 fixed point, the bilinear kernel of a sub-pixel shift, and
 * a one-pole low-pass filter.
 *
 * Any thread; no wait, no allocation. Broken preconditions (an even or zero
 * kernel size, a NULL kernel, images that do not fit) stop the system.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t* first_pixel; /* the top-left pixel */
    uint32_t width;
    uint32_t stride; /* pixels from one row to the next */
    uint32_t height;
    uint32_t channels; /* must be 4: one 32-bit pixel of four 8-bit channels */
} DspImageBuffer;

/* For each destination pixel (x, y) whose source pixel (x + offs_x,
 * y + offs_y) lies in `src`, the kernel centred there: per channel, the sum
 * of weight x channel, shifted right by 8, low 8 bits (no clamping). Every
 * other destination pixel is 0. Kernel taps beyond the source's edges
 * count as transparent black. */
void dsp_2d_kernel_apply(size_t kernel_sz, const float* kernel, const DspImageBuffer* src, DspImageBuffer* dst,
                         int32_t offs_x, int32_t offs_y);

/* The kernel_sz x kernel_sz (row-major) bilinear kernel of a shift by
 * (x, y); callers pass fractional parts in (-1, 0], for which the
 * neighbours are the next column and row. */
void dsp_2d_kernel_subpixel_translate(size_t kernel_sz, float* kernel, float x, float y);

/* alpha * prev_output + (1 - alpha) * input */
float dsp_low_pass(float input, float prev_output, float alpha);

#ifdef __cplusplus
}
#endif
