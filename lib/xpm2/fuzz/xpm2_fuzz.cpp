// Fuzzes the XPM2 decoder: any text must decode or be refused without
// reading past its terminator, in both layouts, and a decoded buffer has
// exactly the header's size.
#include "xpm2/xpm2.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A heap copy ending at its terminator, so ASan sees any over-read.
    char* text = static_cast<char*>(malloc(size + 1));
    if(size) memcpy(text, data, size);
    text[size] = '\0';
    Xpm* xpm = xpm_alloc(text);
    if(xpm_decode_header(xpm) && xpm_decode_colors(xpm)) {
        const XpmHeaderData header = xpm_get_header_data(xpm);
        for(XpmPixelFormat format : {XpmPixelFormatBGRA8888, XpmPixelFormatLA88}) {
            size_t out_size = 0;
            uint8_t* pixels = xpm_decode_pixels(xpm, format, &out_size);
            const size_t pixel_size = format == XpmPixelFormatBGRA8888 ? 4 : 2;
            if(pixels && out_size != size_t(header.width) * header.height * pixel_size) abort();
            free(pixels);
        }
    }
    xpm_free(xpm);
    free(text);
    return 0;
}
