// Our own code standing in for LVGL 9.2: the PNG decoder of the image
// decoder chain, over lodepng. A file or memory image that is not a sound
// PNG is declined or fails to open; it never takes the system down.

#include "lvgl/lv_lodepng.h"

#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include <lodepng.h>

#include "lv_internal.h"

namespace {

// Registers a PNG decoder with LVGL that turns files or in-memory images into ARGB8888 draw
// buffers. The info callback looks at just the head of the PNG to claim it and report its size;
// the open callback then loads and decodes the whole image through lodepng and offers the result
// to the image cache. Both steps apply the same size limit. A buffer the cache does not take is
// kept in dsc->user_data until the close callback frees it, so that field records who owns the
// pixels.
constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Signature, IHDR length and type, then width and height (big endian).
constexpr uint32_t kHeadSize = 24;

// PNG stores numbers big endian, so the first byte is the highest: 00 00 01 40 gives 320. The
// casts come before the shifts so that a top byte of 0x80 or more does not overflow a signed int.
uint32_t read_be32(const uint8_t* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

// The image header is 16 bits per side and a draw buffer 32 bits of bytes:
// a PNG beyond either cannot be shown and is declined rather than truncated.
bool size_fits(uint32_t w, uint32_t h) {
    // The product needs 64 bits: 40000 x 40000 passes both side limits, but its 6,400,000,000
    // bytes would wrap in 32 bits and look small enough.
    return w > 0 && h > 0 && w <= 0xFFFF && h <= 0xFFFF && (uint64_t)w * h * 4 <= UINT32_MAX;
}

// Expects kHeadSize readable bytes: signature at 0, chunk length at 8, type at 12, width at 16,
// height at 20. The header is written after every check has passed, so a declined image leaves it
// untouched.
bool read_head(const uint8_t* head, lv_image_header_t* header) {
    if(memcmp(head, kSignature, sizeof(kSignature)) != 0 || memcmp(head + 12, "IHDR", 4) != 0) return false;
    uint32_t w = read_be32(head + 16), h = read_be32(head + 20);
    if(!size_fits(w, h)) return false;
    header->magic = LV_IMAGE_HEADER_MAGIC;
    header->cf = LV_COLOR_FORMAT_ARGB8888;
    header->w = w;
    header->h = h;
    header->stride = w * 4;
    return true;
}

bool is_png_path(const void* src) {
    return strcmp(lv_fs_get_ext(static_cast<const char*>(src)), "png") == 0;
}

lv_result_t png_info(lv_image_decoder_t*, lv_image_decoder_dsc_t* dsc, lv_image_header_t* header) {
    uint8_t head[kHeadSize];
    if(dsc->src_type == LV_IMAGE_SRC_FILE) {
        if(!is_png_path(dsc->src)) return LV_RESULT_INVALID;
        uint32_t rn = 0;
        // A file shorter than the head can still read without an error, so the byte count is
        // checked as well.
        if(lv_fs_read(&dsc->file, head, sizeof(head), &rn) != LV_FS_RES_OK || rn != sizeof(head)) {
            return LV_RESULT_INVALID;
        }
    } else if(dsc->src_type == LV_IMAGE_SRC_VARIABLE) {
        const auto* image = static_cast<const lv_image_dsc_t*>(dsc->src);
        if(image->data == nullptr || image->data_size < sizeof(head)) return LV_RESULT_INVALID;
        memcpy(head, image->data, sizeof(head));
    } else {
        return LV_RESULT_INVALID;
    }
    return read_head(head, header) ? LV_RESULT_OK : LV_RESULT_INVALID;
}

bool load_file(const char* path, std::vector<uint8_t>* out) {
    lv_fs_file_t file;
    if(lv_fs_open(&file, path, LV_FS_MODE_RD) != LV_FS_RES_OK) return false;
    uint32_t size = 0;
    bool ok = lv_fs_seek(&file, 0, LV_FS_SEEK_END) == LV_FS_RES_OK && lv_fs_tell(&file, &size) == LV_FS_RES_OK &&
              lv_fs_seek(&file, 0, LV_FS_SEEK_SET) == LV_FS_RES_OK;
    if(ok) {
        out->resize(size);
        uint32_t rn = 0;
        ok = lv_fs_read(&file, out->data(), size, &rn) == LV_FS_RES_OK && rn == size;
    }
    // Reached after a failed seek or read too, so an opened file is closed on each path.
    lv_fs_close(&file);
    return ok;
}

// lodepng gives RGBA bytes; ARGB8888 keeps blue, green, red, alpha.
void copy_rgba_to_argb(const uint8_t* rgba, lv_draw_buf_t* buf) {
    const uint32_t w = buf->header.w, h = buf->header.h;
    for(uint32_t y = 0; y < h; y++) {
        // The source rows are packed without gaps, while the buffer's rows start stride bytes
        // apart, which may be more than w * 4.
        uint8_t* row = buf->data + (size_t)y * buf->header.stride;
        for(uint32_t x = 0; x < w; x++, rgba += 4) {
            row[x * 4 + 0] = rgba[2];
            row[x * 4 + 1] = rgba[1];
            row[x * 4 + 2] = rgba[0];
            row[x * 4 + 3] = rgba[3];
        }
    }
}

// Returns a new buffer that the caller owns, or null on failure. The size is checked from the
// header first, before lodepng allocates memory for all the pixels.
lv_draw_buf_t* decode_png(std::span<const uint8_t> png) {
    unsigned w = 0, h = 0;
    LodePNGState state;
    lodepng_state_init(&state);
    unsigned error = lodepng_inspect(&w, &h, &state, png.data(), png.size());
    lodepng_state_cleanup(&state);
    if(error == 0 && !size_fits(w, h)) error = 93; // lodepng's own "image too large" code
    unsigned char* rgba = nullptr;
    if(error == 0) error = lodepng_decode32(&rgba, &w, &h, png.data(), png.size());
    if(error != 0) {
        // Still null when the decode step was not reached, which free accepts.
        free(rgba);
        LV_LOG_WARN("error %u: %s", error, lodepng_error_text(error));
        return nullptr;
    }
    lv_draw_buf_t* decoded = lv_draw_buf_create(w, h, LV_COLOR_FORMAT_ARGB8888, 0);
    if(decoded != nullptr) copy_rgba_to_argb(rgba, decoded);
    free(rgba);
    return decoded;
}

lv_result_t png_open(lv_image_decoder_t*, lv_image_decoder_dsc_t* dsc) {
    // Declared out here because png merely points into it and must stay readable until decoding is
    // done.
    std::vector<uint8_t> file_data;
    std::span<const uint8_t> png;
    if(dsc->src_type == LV_IMAGE_SRC_FILE) {
        const char* path = static_cast<const char*>(dsc->src);
        if(!is_png_path(path)) return LV_RESULT_INVALID;
        if(!load_file(path, &file_data)) {
            LV_LOG_WARN("can't read %s", path);
            return LV_RESULT_INVALID;
        }
        png = file_data;
    } else if(dsc->src_type == LV_IMAGE_SRC_VARIABLE) {
        const auto* image = static_cast<const lv_image_dsc_t*>(dsc->src);
        png = {image->data, image->data_size};
    } else {
        return LV_RESULT_INVALID;
    }
    lv_draw_buf_t* decoded = decode_png(png);
    if(decoded == nullptr) {
        if(dsc->src_type == LV_IMAGE_SRC_FILE)
            LV_LOG_WARN("Error decoding PNG %s", static_cast<const char*>(dsc->src));
        else
            LV_LOG_WARN("Error decoding PNG");
        return LV_RESULT_INVALID;
    }
    lv_draw_buf_t* adjusted = lv_image_decoder_post_process(dsc, decoded);
    // Post-processing may hand back the same buffer, another one or null. In the last two cases
    // the decoded buffer is no longer needed and is released here.
    if(adjusted != decoded) lv_draw_buf_destroy(decoded);
    if(adjusted == nullptr) return LV_RESULT_INVALID;
    dsc->decoded = adjusted;
    // Cached, the buffer belongs to the cache; otherwise close frees it.
    if(lv_image_decoder_add_to_cache(dsc, adjusted) != LV_RESULT_OK) dsc->user_data = adjusted;
    return LV_RESULT_OK;
}

void png_close(lv_image_decoder_t*, lv_image_decoder_dsc_t* dsc) {
    lv_draw_buf_destroy(static_cast<lv_draw_buf_t*>(dsc->user_data));
    dsc->user_data = nullptr;
}

} // namespace

extern "C" {

void lv_lodepng_init(void) {
    lv_image_decoder_t* decoder = lv_image_decoder_create();
    lv_image_decoder_set_info_cb(decoder, png_info);
    lv_image_decoder_set_open_cb(decoder, png_open);
    lv_image_decoder_set_close_cb(decoder, png_close);
    decoder->name = "PNG";
}

void lv_lodepng_deinit(void) {
    // The decoder's handle is not kept at init, so it is recognised by its info callback. The loop
    // returns right after the delete because d can't be used to step on.
    for(lv_image_decoder_t* d = lv_image_decoder_get_next(nullptr); d != nullptr; d = lv_image_decoder_get_next(d)) {
        if(d->info_cb == png_info) {
            lv_image_decoder_delete(d);
            return;
        }
    }
}

} // extern "C"
