#include "pixels/color.h"

#include "rova/rova.h"
#include "text/strint.h"

#include <cctype>
#include <cstring>

Color color_hex_to_rgb(uint32_t rgb) {
    rova_check(rgb < 0x1000000u);
    return color_hexa_to_rgb((rgb << 8) | 0xffu);
}

Color color_hexa_to_rgb(uint32_t rgba) {
    return Color{
        .b = uint8_t(rgba >> 8),
        .g = uint8_t(rgba >> 16),
        .r = uint8_t(rgba >> 24),
        .a = uint8_t(rgba),
    };
}

bool color_parse_hexa_string(const char* text, Color* out) {
    rova_check(text);
    rova_check(out);
    if(strlen(text) != 9) return false;
    // All eight must be digits: a text such as "#12zz5678" is refused, not
    // read as 0x12.
    for(size_t i = 1; i < 9; i++) {
        if(!isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    // The integer reader skips a leading "0b" or "0x" as a prefix even in
    // base 16, which would make "#0B112233" 0x112233; an explicit "0x" of
    // our own is the only prefix it then sees.
    char digits[11] = "0x";
    memcpy(digits + 2, text + 1, 8);
    digits[10] = '\0';
    uint32_t value = 0;
    if(strint_to_uint32(digits, nullptr, &value, 16) != StrintParseNoError) return false;
    *out = color_hexa_to_rgb(value);
    return true;
}

uint8_t color_rgb_to_l8(Color color) {
    return uint8_t((77u * color.r + 150u * color.g + 29u * color.b) >> 8);
}

void color_buf_l8_to_l4(uint8_t* dst, const uint8_t* src, size_t size) {
    rova_check(dst);
    rova_check(src);
    for(size_t i = 0; i + 1 < size; i += 2) {
        dst[i / 2] = uint8_t((src[i] >> 4) | (src[i + 1] & 0xf0));
    }
}
