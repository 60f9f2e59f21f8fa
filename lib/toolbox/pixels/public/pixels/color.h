/*
 * Colours: construction from 0xRRGGBB and 0xRRGGBBAA numbers and texts,
 * and the grey conversions of the back display.
 *
 * Any context; no wait, no allocation. A NULL argument stops the system.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Blue first, as the display buffers hold it. */
typedef struct {
    uint8_t b;
    uint8_t g;
    uint8_t r;
    uint8_t a;
} Color;

/* Opaque: alpha 0xFF. A value above 0xFFFFFF stops the system. */
Color color_hex_to_rgb(uint32_t rgb);
Color color_hexa_to_rgb(uint32_t rgba);

/* A text of exactly 9 characters: any first one ("#" by convention), then
 * eight hexadecimal digits 0xRRGGBBAA. False for anything else; `out` is
 * written only on success. */
bool color_parse_hexa_string(const char* text, Color* out);

/* Grey level (77 R + 150 G + 29 B) / 256. */
uint8_t color_rgb_to_l8(Color color);

/* Packs `size` 8-bit grey pixels into size / 2 bytes of 4-bit pixels: the
 * first of each pair in the low nibble, the second in the high nibble; an
 * odd last pixel is dropped. */
void color_buf_l8_to_l4(uint8_t* dst, const uint8_t* src, size_t size);

#ifdef __cplusplus
}
#endif
