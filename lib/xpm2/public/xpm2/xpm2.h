/*
 * Decoder of XPM2 image texts (a signature line, a header line, one line
 * per colour, one line per pixel row) into BGRA8888 or LA88 pixels. The
 * steps run in order, header, colours, pixels, so that a caller can check
 * the header against limits of its own before anything large is allocated.
 * Everything is parsed in place: the text stays the caller's, unchanged,
 * and must outlive the decoder.
 *
 * Any thread, one at a time per decoder; no wait. Errors in the text are
 * logged (tag "Xpm") and answered with false or NULL; misuse (NULL
 * arguments, steps out of order, an unknown layout) stops the system.
 */
#pragma once

#include "pixels/color.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    XpmColorTypeColored = 0,
    XpmColorTypeGrayscale = 1,
    XpmColorTypeGrayscale4Bit = 2,
    XpmColorTypeMonochrome = 3,
    XpmColorTypesCount = 4,
} XpmColorType;

typedef enum : uint8_t {
    XpmPixelFormatBGRA8888 = 0,
    XpmPixelFormatLA88 = 1,
    XpmPixelFormatsCount = 2,
} XpmPixelFormat;

typedef struct {
    uint32_t width;
    uint32_t height;
    uint32_t colors_count;
    uint32_t chars_per_pixel;
} XpmHeaderData;

typedef struct {
    Color colors[XpmPixelFormatsCount];
} XpmColors;

typedef struct {
    const char* key; /* into the text, chars_per_pixel bytes, not terminated */
    XpmColors colors;
} XpmColorTableItem;

typedef struct {
    const char* value; /* into the text */
    size_t length;
} XpmToken;

typedef struct {
    void (*write)(Color color, uint8_t* out);
    size_t pixel_size;
} XpmPixelWriter;

typedef struct {
    const char* data;
    const char* header_section_stop;
    const char* colors_section_stop;
    const char* cursor;
    XpmHeaderData header_data;
    XpmColorTableItem* color_table;
} Xpm;

/* Width and height 1..1024, 1..256 colours, 1..10 characters per pixel. */
bool xpm_is_header_data_valid(const XpmHeaderData* header);

/* A decoder over a NUL-terminated text. */
Xpm* xpm_alloc(const char* text);
/* Frees the colour table and the decoder, never the text. */
void xpm_free(Xpm* xpm);

bool xpm_decode_header(Xpm* xpm);
/* Only after a successful xpm_decode_header. */
XpmHeaderData xpm_get_header_data(const Xpm* xpm);
bool xpm_decode_colors(Xpm* xpm);
/* A new buffer of width x height pixels of the layout, to be freed with
 * free(); NULL on an error. May run again, for instance per layout.
 * `size_out` (may be NULL) receives its size in bytes. */
uint8_t* xpm_decode_pixels(Xpm* xpm, XpmPixelFormat format, size_t* size_out);

#ifdef __cplusplus
}
#endif
