/*
 * Decodes an XPM2 text with a single cursor that each step leaves where the next one starts, just
 * before a line break. The header step stores its four values and the colour step its table only
 * once their whole section is accepted, so a valid header and a non-null table also mark those
 * steps as done. Colour preferences are settled while the table is built, one colour per layout,
 * which leaves the pixel step a key lookup and a write. That step first returns the cursor to the
 * end of the colours, so it can be repeated.
 */
#include "xpm2/xpm2.h"

#include "rova/rova.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#define TAG "Xpm"

namespace {

// Together with the largest pixel size this bounds the pixel buffer: 1024 * 1024 * 4 bytes, 4 MiB.
constexpr uint32_t MaxSide = 1024;
// Also bounds the linear search made for each pixel.
constexpr uint32_t MaxColors = 256;
constexpr uint32_t MaxCharsPerPixel = 10;
// Worse than every colour type's rank.
constexpr uint8_t NoRank = 4;

// In the order of XpmColorType: a key's position here is used as the column of the rank table, so
// the three must change together.
constexpr std::array<std::string_view, XpmColorTypesCount> xpm_color_type_keys = {"c", "g", "g4", "m"};

// Lower is better: which colour type each layout prefers.
constexpr uint8_t xpm_color_type_ranks[XpmPixelFormatsCount][XpmColorTypesCount] = {
    /* BGRA8888 */ {0, 1, 2, 3},
    /* LA88 */ {2, 0, 1, 3},
};

// Channels are listed as r, g, b, a here, whereas Color is filled as b, g, r, a.
struct XpmPresetColor {
    std::string_view name;
    uint8_t r, g, b, a;
};

// `none` is the one way to get a transparent pixel, since hexadecimal values are given alpha 255.
constexpr XpmPresetColor xpm_preset_colors[] = {
    {"none", 0, 0, 0, 0},         {"black", 0, 0, 0, 255},      {"white", 255, 255, 255, 255},
    {"red", 255, 0, 0, 255},      {"green", 0, 255, 0, 255},    {"blue", 0, 0, 255, 255},
    {"yellow", 255, 255, 0, 255}, {"cyan", 0, 255, 255, 255},   {"magenta", 255, 0, 255, 255},
    {"gray", 128, 128, 128, 255}, {"grey", 128, 128, 128, 255},
};

// A lone carriage return is not a line break.
constexpr std::string_view new_line_sequences[] = {"\n", "\r\n"};

void xpm_write_pixel_bgra8888(Color color, uint8_t* out) {
    out[0] = color.b;
    out[1] = color.g;
    out[2] = color.r;
    out[3] = color.a;
}

void xpm_write_pixel_la88(Color color, uint8_t* out) {
    out[0] = color_rgb_to_l8(color);
    out[1] = color.a;
}

// Indexed by XpmPixelFormat. `pixel_size` must equal the number of bytes its function writes,
// because both the buffer size and the step between pixels come from it.
constexpr XpmPixelWriter xpm_pixel_writers[XpmPixelFormatsCount] = {
    {xpm_write_pixel_bgra8888, 4},
    {xpm_write_pixel_la88, 2},
};

// The carriage return counts as a blank so that a token ends before a CRLF. The line feed does
// not, as it bounds the line.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// printf takes the precision of `%.*s` as an int; tokens have no terminator, so they can only be
// printed with one.
int token_length(const XpmToken& token) {
    return int(token.length);
}

// The next token on the current line; false when the line holds no more
// (the cursor then stays on its line feed or at the end of the text).
bool xpm_next_token(Xpm* xpm, XpmToken* token) {
    const char* p = xpm->cursor;
    while(is_blank(*p))
        p++;
    // Stored before the end test, so blanks at the end of a line, the carriage return of a CRLF
    // included, are consumed even when no token follows.
    xpm->cursor = p;
    if(*p == '\n' || *p == '\0') return false;
    const char* start = p;
    while(*p != '\0' && *p != '\n' && !is_blank(*p))
        p++;
    *token = XpmToken{start, size_t(p - start)};
    xpm->cursor = p;
    return true;
}

// Ignores case. The lengths are compared first, which keeps the loop inside both strings.
bool xpm_token_equals(const XpmToken& token, std::string_view word) {
    if(token.length != word.size()) return false;
    for(size_t i = 0; i < word.size(); i++) {
        // tolower is undefined for negative values other than EOF, which a plain char above 127
        // may be; hence the casts.
        if(tolower(static_cast<unsigned char>(token.value[i])) != tolower(static_cast<unsigned char>(word[i]))) {
            return false;
        }
    }
    return true;
}

// Takes the next n bytes, which must not hold a line feed or the end of
// the text; on failure the cursor stays where it stopped.
bool xpm_skip_in_line(Xpm* xpm, size_t n) {
    for(size_t i = 0; i < n; i++) {
        // Tested before each step, so the cursor can reach the terminator but not pass it.
        if(*xpm->cursor == '\n' || *xpm->cursor == '\0') return false;
        xpm->cursor++;
    }
    return true;
}

bool xpm_consume_new_line(Xpm* xpm) {
    for(std::string_view sequence : new_line_sequences) {
        // strncmp stops at a terminator, so this may run at the very end of the text.
        if(strncmp(xpm->cursor, sequence.data(), sequence.size()) == 0) {
            xpm->cursor += sequence.size();
            return true;
        }
    }
    return false;
}

// Only looks: the line break stays for the caller.
bool xpm_at_new_line(const Xpm* xpm) {
    for(std::string_view sequence : new_line_sequences) {
        if(strncmp(xpm->cursor, sequence.data(), sequence.size()) == 0) return true;
    }
    return false;
}

int hex_digit(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'f') return c - 'a' + 10;
    if(c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exactly `digits` hexadecimal digits (no sign, no prefix).
bool parse_hex_component(const char* text, size_t digits, uint32_t* value) {
    uint32_t v = 0;
    for(size_t i = 0; i < digits; i++) {
        const int digit = hex_digit(text[i]);
        if(digit < 0) return false;
        // Callers pass at most four digits, so the value stays within 65535.
        v = v * 16 + uint32_t(digit);
    }
    *value = v;
    return true;
}

// Accepts `#` with 3, 6, 9 or 12 digits, or a preset name. A value starting with `#` is not tried
// as a name.
bool xpm_parse_color_value_token(const XpmToken& token, Color* color) {
    if(token.length > 0 && token.value[0] == '#') {
        const size_t length = token.length - 1;
        const size_t n = length / 3;
        // The division rounds down, so the product check catches uneven lengths: `#ffff` has 4
        // digits, n is 1, and 3 differs from 4.
        if(n < 1 || n > 4 || n * 3 != length) return false;
        // The largest value of n digits, 15 for one and 65535 for four. Scaling by 255 / max maps
        // it to 255, and 65535 * 255 still fits 32 bits.
        const uint32_t max = (1u << (4 * n)) - 1;
        uint32_t rgb[3];
        for(size_t i = 0; i < 3; i++) {
            if(!parse_hex_component(token.value + 1 + i * n, n, &rgb[i])) return false;
        }
        *color = Color{uint8_t(rgb[2] * 255 / max), uint8_t(rgb[1] * 255 / max), uint8_t(rgb[0] * 255 / max), 255};
        return true;
    }
    for(const XpmPresetColor& preset : xpm_preset_colors) {
        if(xpm_token_equals(token, preset.name)) {
            *color = Color{preset.b, preset.g, preset.r, preset.a};
            return true;
        }
    }
    return false;
}

// Returns a pointer into xpm_color_type_keys itself, since the caller turns its offset into an
// XpmColorType.
const std::string_view* find_color_type(const XpmToken& type) {
    for(const std::string_view& key : xpm_color_type_keys) {
        if(xpm_token_equals(type, key)) return &key;
    }
    return nullptr;
}

// The pairs of type and value of one colour line, after its key.
bool xpm_parse_color_entries(Xpm* xpm, XpmColorTableItem* item) {
    // Starting at NoRank, the first colour of the line is stored for both layouts, whatever its
    // type.
    uint8_t best_rank[XpmPixelFormatsCount] = {NoRank, NoRank};
    bool any_color = false;
    XpmToken type;
    while(xpm_next_token(xpm, &type)) {
        XpmToken value;
        if(!xpm_next_token(xpm, &value)) {
            ROVA_LOG_E(TAG, "Missing value for color type '%.*s'", token_length(type), type.value);
            return false;
        }
        if(const std::string_view* key = find_color_type(type)) {
            const size_t color_type = size_t(key - xpm_color_type_keys.data());
            Color color;
            // Parsed before the ranks are compared, so a bad value fails the line even where a
            // better type has already been found.
            if(!xpm_parse_color_value_token(value, &color)) {
                ROVA_LOG_E(TAG, "Failed to parse color value '%.*s' for type '%.*s'", token_length(value), value.value,
                           token_length(type), type.value);
                return false;
            }
            for(size_t format = 0; format < XpmPixelFormatsCount; format++) {
                const uint8_t rank = xpm_color_type_ranks[format][color_type];
                // With `c #ff0000 g #808080`, BGRA8888 holds rank 0 and keeps red against rank 1,
                // while LA88 goes from rank 2 to 0 and takes the grey. Equality lets the later of
                // two equal types win.
                if(best_rank[format] >= rank) {
                    item->colors.colors[format] = color;
                    best_rank[format] = rank;
                }
            }
            any_color = true;
        } else if(!xpm_token_equals(type, "s")) {
            ROVA_LOG_E(TAG, "Unknown color type '%.*s'", token_length(type), type.value);
            return false;
        }
    }
    // False for a line without pairs or with only `s` pairs, as the item would have no colour.
    return any_color;
}

// Searches from the first entry, so the first of two equal keys wins. Reads chars_per_pixel bytes
// at `key`; the caller must have made sure they are there.
const XpmColorTableItem* xpm_lookup_color(const Xpm* xpm, const char* key) {
    for(uint32_t i = 0; i < xpm->header_data.colors_count; i++) {
        if(memcmp(xpm->color_table[i].key, key, xpm->header_data.chars_per_pixel) == 0) return &xpm->color_table[i];
    }
    return nullptr;
}

// Leaves the cursor on the line break after the signature, which sscanf then skips as white space.
bool decode_signature(Xpm* xpm) {
    XpmToken token;
    if(!xpm_next_token(xpm, &token) || !xpm_token_equals(token, "!")) return false;
    if(!xpm_next_token(xpm, &token) || !xpm_token_equals(token, "XPM2")) return false;
    return xpm_at_new_line(xpm);
}

// `out` is a reference that moves on with each pixel, so rows follow one another without padding.
bool decode_pixel_row(Xpm* xpm, size_t y, const XpmPixelWriter& writer, uint8_t*& out) {
    const XpmHeaderData& header = xpm->header_data;
    if(!xpm_consume_new_line(xpm)) {
        ROVA_LOG_E(TAG, "Expected newline before pixel row %zu", y);
        return false;
    }
    for(size_t x = 0; x < header.width; x++) {
        const char* key = xpm->cursor;
        // Must come before the lookup: it proves that the whole key lies within this line.
        if(!xpm_skip_in_line(xpm, header.chars_per_pixel)) {
            ROVA_LOG_E(TAG, "Pixel row %zu ended early at column %zu (expected %u pixel keys)", y, x,
                       unsigned(header.width));
            return false;
        }
        const XpmColorTableItem* item = xpm_lookup_color(xpm, key);
        if(!item) {
            ROVA_LOG_E(TAG, "Unknown pixel key '%.*s' at row %zu, column %zu", int(header.chars_per_pixel), key, y, x);
            return false;
        }
        // The layout's index is recovered from the writer's address, so `writer` must refer to an
        // element of xpm_pixel_writers, not to a copy.
        writer.write(item->colors.colors[&writer - xpm_pixel_writers], out);
        out += writer.pixel_size;
    }
    return true;
}

} // namespace

bool xpm_is_header_data_valid(const XpmHeaderData* header) {
    rova_check(header);
    return header->width >= 1 && header->width <= MaxSide && header->height >= 1 && header->height <= MaxSide &&
           header->colors_count >= 1 && header->colors_count <= MaxColors && header->chars_per_pixel >= 1 &&
           header->chars_per_pixel <= MaxCharsPerPixel;
}

Xpm* xpm_alloc(const char* text) {
    rova_check(text);
    // Zeroed memory is the starting state the steps rely on: a zero width makes the header
    // invalid, and the table and section pointers are null.
    Xpm* xpm = static_cast<Xpm*>(calloc(1, sizeof(Xpm)));
    rova_check(xpm);
    xpm->data = text;
    xpm->cursor = text;
    return xpm;
}

void xpm_free(Xpm* xpm) {
    rova_check(xpm);
    // The table is still null if the colours were not decoded, which free accepts. Its keys point
    // into the text and own nothing.
    free(xpm->color_table);
    free(xpm);
}

bool xpm_decode_header(Xpm* xpm) {
    rova_check(xpm);
    if(xpm_is_header_data_valid(&xpm->header_data)) return true;
    // A refused attempt that moved the cursor cannot be retried; a new decoder is needed.
    rova_check(xpm->cursor == xpm->data);
    if(!decode_signature(xpm)) {
        ROVA_LOG_E(TAG, "Missing or malformed XPM2 signature line");
        return false;
    }
    // Filled locally, so refused values do not reach the decoder and make it look decoded.
    XpmHeaderData header{};
    int used = 0;
    // `%u` skips white space, line feeds included, so the values may spread over several lines.
    // `%n` stores the characters read and is not part of the count.
    const int count = sscanf(xpm->cursor, "%u%u%u%u%n", &header.width, &header.height, &header.colors_count,
                             &header.chars_per_pixel, &used);
    if(count < 4) {
        ROVA_LOG_E(TAG, "Expected 4 header values, got %d", count);
        return false;
    }
    if(!xpm_is_header_data_valid(&header)) {
        ROVA_LOG_E(TAG, "Header contains invalid value(s)");
        return false;
    }
    xpm->cursor += used;
    XpmToken extra;
    // This call also moves over trailing blanks, leaving the cursor where the first colour line's
    // break is expected.
    if(xpm_next_token(xpm, &extra)) {
        ROVA_LOG_E(TAG, "Unexpected token after header: '%.*s'", token_length(extra), extra.value);
        return false;
    }
    xpm->header_data = header;
    xpm->header_section_stop = xpm->cursor;
    return true;
}

XpmHeaderData xpm_get_header_data(const Xpm* xpm) {
    rova_check(xpm);
    rova_check(xpm_is_header_data_valid(&xpm->header_data));
    return xpm->header_data;
}

bool xpm_decode_colors(Xpm* xpm) {
    rova_check(xpm);
    rova_check(xpm_is_header_data_valid(&xpm->header_data));
    if(xpm->color_table) return true;
    rova_check(xpm->cursor == xpm->header_section_stop);
    const XpmHeaderData& header = xpm->header_data;
    // Attached to the decoder only when complete, since a non-null color_table means that this
    // step succeeded.
    auto* table = static_cast<XpmColorTableItem*>(calloc(header.colors_count, sizeof(XpmColorTableItem)));
    rova_check(table);
    bool ok = true;
    for(size_t i = 0; ok && i < header.colors_count; i++) {
        if(!xpm_consume_new_line(xpm)) {
            ROVA_LOG_E(TAG, "Expected newline before color entry %zu", i);
            ok = false;
            break;
        }
        table[i].key = xpm->cursor;
        if(!xpm_skip_in_line(xpm, header.chars_per_pixel)) {
            // The cursor stopped where the line ended, so its distance from the key is what was
            // found: 2 for `ab` when 3 were expected.
            ROVA_LOG_E(TAG, "Color entry %zu: expected key of %u chars, got '%.*s'", i,
                       unsigned(header.chars_per_pixel), int(xpm->cursor - table[i].key), table[i].key);
            ok = false;
            break;
        }
        // Reads up to the end of the line, so the next round finds its line break at the cursor.
        ok = xpm_parse_color_entries(xpm, &table[i]);
    }
    if(!ok) {
        free(table);
        return false;
    }
    xpm->color_table = table;
    xpm->colors_section_stop = xpm->cursor;
    return true;
}

uint8_t* xpm_decode_pixels(Xpm* xpm, XpmPixelFormat format, size_t* size_out) {
    rova_check(xpm);
    rova_check(xpm_is_header_data_valid(&xpm->header_data));
    rova_check(xpm->color_table);
    rova_check(xpm->colors_section_stop);
    rova_check(format < XpmPixelFormatsCount);
    const XpmHeaderData& header = xpm->header_data;
    const XpmPixelWriter& writer = xpm_pixel_writers[format];
    // Widened to size_t before multiplying; a 3x2 image takes 24 bytes in BGRA8888 and 12 in LA88.
    const size_t size = size_t(header.width) * header.height * writer.pixel_size;
    auto* pixels = static_cast<uint8_t*>(malloc(size));
    rova_check(pixels);
    // An earlier run left the cursor somewhere in the rows or at the end of the text.
    xpm->cursor = xpm->colors_section_stop;
    uint8_t* out = pixels;
    bool ok = true;
    for(size_t y = 0; ok && y < header.height; y++)
        ok = decode_pixel_row(xpm, y, writer, out);
    if(ok) {
        // The result is ignored because the final line break is optional. Anything after it, even
        // a blank, is refused.
        xpm_consume_new_line(xpm);
        if(*xpm->cursor != '\0') {
            ROVA_LOG_E(TAG, "Unexpected data after pixel rows");
            ok = false;
        }
    }
    if(!ok) {
        free(pixels);
        return nullptr;
    }
    // Written on success only; after NULL the caller's variable keeps its old value.
    if(size_out) *size_out = size;
    return pixels;
}
