// The firmware's decoder of LVGL binary images (version 9 header): ".image"
// files on storage and images held in memory, decoded into draw buffers for
// LVGL's image cache. It stands in for LVGL's built-in binary decoder and
// accepts the extension "image" instead of "bin".
//
// Files come from outside: every header is checked against the data it
// describes before anything is read or expanded, so a short or lying file
// fails to open instead of being read out of bounds.

#include <cstdarg>
#include <cstring>

#include "lvgl_bin_decoder/lv_bin_decoder.h"

#include "lvgl/lvgl.h"

#define BIN_LOG_WARN(...) lv_log_add(LV_LOG_LEVEL_WARN, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define BIN_LOG_ERROR(...) lv_log_add(LV_LOG_LEVEL_ERROR, __FILE__, __LINE__, __func__, __VA_ARGS__)

[[noreturn]] void lv_internal_assert_failed(const char* what, const char* file, int line);
#define BIN_ASSERT_MALLOC(p) ((p) != nullptr ? (void)0 : lv_internal_assert_failed("Out of memory", __FILE__, __LINE__))

namespace {

constexpr const char* kExtension = "image";
constexpr uint32_t kHeaderSize = sizeof(lv_image_header_t);
static_assert(sizeof(lv_image_header_t) == 12, "the file header is three 32-bit words");

constexpr uint32_t kCompressRle = 1;
constexpr uint32_t kCompressLz4 = 2;
constexpr uint32_t kCompressedHeaderSize = 12;

// What one open image holds until close.
struct DecoderData {
    lv_fs_file_t file;
    bool file_open;
    uint32_t file_size;
    lv_color32_t* palette;          /* copy, indexed formats */
    uint32_t palette_size;          /* entries */
    lv_draw_buf_t* decoded;         /* ours to free: not handed to the cache */
    lv_draw_buf_t* decoded_partial; /* the one-row buffer of get_area */
    lv_draw_buf_t in_place;         /* wrapper over a memory image's pixels */
};

bool is_indexed(uint32_t cf) {
    return cf >= LV_COLOR_FORMAT_I1 && cf <= LV_COLOR_FORMAT_I8;
}
bool is_alpha_packed(uint32_t cf) {
    return cf >= LV_COLOR_FORMAT_A1 && cf <= LV_COLOR_FORMAT_A4;
}
bool is_rgb(uint32_t cf) {
    return cf >= LV_COLOR_FORMAT_RGB888 && cf <= LV_COLOR_FORMAT_RGB565A8;
}

// Header values beyond LVGL's formats are not valid lv_color_format_t
// values: they are never converted to one.
uint32_t bpp_of(uint32_t cf) {
    return cf <= LV_COLOR_FORMAT_AL88 ? lv_color_format_get_bpp((lv_color_format_t)cf) : 0;
}

uint32_t palette_entries(uint32_t cf) {
    return is_indexed(cf) ? 1u << bpp_of(cf) : 0;
}

// The stride of the header, or the smallest one of the width when it gives
// none.
uint32_t stride_of(const lv_image_header_t& h) {
    return h.stride ? h.stride : lv_draw_buf_width_to_stride(h.w, (lv_color_format_t)h.cf);
}

// Bytes of pixel data after the palette: rows, and RGB565A8's alpha plane.
uint64_t pixel_bytes(const lv_image_header_t& h) {
    uint64_t n = (uint64_t)stride_of(h) * h.h;
    if(h.cf == LV_COLOR_FORMAT_RGB565A8) n += n / 2;
    return n;
}

bool stride_fits_width(const lv_image_header_t& h) {
    return stride_of(h) >= lv_draw_buf_width_to_stride(h.w, (lv_color_format_t)h.cf);
}

lv_fs_res_t read_at(lv_fs_file_t* f, uint32_t pos, void* buf, uint32_t len, uint32_t* br) {
    *br = 0;
    lv_fs_res_t res = lv_fs_seek(f, pos, LV_FS_SEEK_SET);
    if(res != LV_FS_RES_OK) return res;
    return lv_fs_read(f, buf, len, br);
}

// A source of bytes at offsets: the open file, or a memory image's data.
struct Source {
    DecoderData* data;
    const lv_image_dsc_t* mem;

    // LV_FS_RES_OK only when all len bytes came.
    lv_fs_res_t read(uint64_t pos, void* buf, uint32_t len, uint32_t* br) const {
        *br = 0;
        if(mem) {
            if(pos > mem->data_size) return LV_FS_RES_UNKNOWN;
            uint32_t n = (uint32_t)LV_MIN((uint64_t)len, mem->data_size - pos);
            if(n) memcpy(buf, mem->data + pos, n);
            *br = n;
            return n == len ? LV_FS_RES_OK : LV_FS_RES_UNKNOWN;
        }
        if(pos > UINT32_MAX) return LV_FS_RES_INV_PARAM;
        lv_fs_res_t res = read_at(&data->file, (uint32_t)pos, buf, len, br);
        return res == LV_FS_RES_OK && *br != len ? LV_FS_RES_UNKNOWN : res;
    }
    // Where pixel data starts: after the file header, or at the memory
    // image's data.
    uint32_t base() const {
        return mem ? 0 : kHeaderSize;
    }
    // Bytes from base() on.
    uint64_t available() const {
        if(mem) return mem->data_size;
        return data->file_size > kHeaderSize ? data->file_size - kHeaderSize : 0;
    }
};

// Refuses, before anything is allocated, an image whose header promises
// more bytes than the source holds, with the text of the read that would
// come up short.
bool data_present(const lv_image_header_t& h, const Source& src) {
    uint64_t avail = src.available();
    uint64_t pal = (uint64_t)palette_entries(h.cf) * 4;
    uint64_t px = pixel_bytes(h);
    if(pal > avail) {
        BIN_LOG_ERROR("Read palette failed: %d, with len: %lu, expected: %lu", LV_FS_RES_UNKNOWN, (unsigned long)avail,
                      (unsigned long)pal);
        return false;
    }
    if(pal + px <= avail) return true;
    if(is_indexed(h.cf)) {
        BIN_LOG_ERROR("Read indexed image failed: %d, with len: %lu, expected: %lu", LV_FS_RES_UNKNOWN,
                      (unsigned long)(avail - pal), (unsigned long)px);
    } else {
        BIN_LOG_ERROR("Read rgb file failed: %d, with len: %lu, expected: %lu", LV_FS_RES_UNKNOWN, (unsigned long)avail,
                      (unsigned long)px);
    }
    return false;
}

void free_decoder_data(lv_image_decoder_dsc_t* dsc) {
    auto* data = static_cast<DecoderData*>(dsc->user_data);
    if(data == nullptr) return;
    if(data->file_open) lv_fs_close(&data->file);
    lv_draw_buf_destroy(data->decoded);
    lv_draw_buf_destroy(data->decoded_partial);
    lv_free(data->palette);
    lv_free(data);
    dsc->user_data = nullptr;
}

DecoderData* get_decoder_data(lv_image_decoder_dsc_t* dsc) {
    auto* data = static_cast<DecoderData*>(dsc->user_data);
    if(data == nullptr) {
        data = static_cast<DecoderData*>(lv_malloc_zeroed(sizeof(DecoderData)));
        BIN_ASSERT_MALLOC(data);
        dsc->user_data = data;
    }
    return data;
}

// Reads the palette into the decoder data's copy.
bool load_palette(lv_image_decoder_dsc_t* dsc, const Source& src) {
    DecoderData* data = src.data;
    uint32_t entries = palette_entries(dsc->header.cf);
    uint32_t len = entries * 4;
    data->palette = static_cast<lv_color32_t*>(lv_malloc(len));
    BIN_ASSERT_MALLOC(data->palette);
    data->palette_size = entries;
    uint32_t br;
    lv_fs_res_t res = src.read(src.base(), data->palette, len, &br);
    if(res != LV_FS_RES_OK) {
        BIN_LOG_ERROR("Read palette failed: %d, with len: %lu, expected: %lu", res, (unsigned long)br,
                      (unsigned long)len);
        return false;
    }
    dsc->palette = data->palette;
    dsc->palette_size = entries;
    return true;
}

// Expands one row of indices (starting at pixel `first_px` of the bytes)
// through the palette; the most significant bits come first.
void expand_indexed_row(const uint8_t* in, uint32_t first_px, uint32_t w, uint32_t bpp, const lv_color32_t* palette,
                        uint8_t* out) {
    uint32_t mask = (1u << bpp) - 1;
    for(uint32_t x = 0; x < w; x++) {
        uint32_t bit = (first_px + x) * bpp;
        uint32_t idx = (in[bit / 8] >> (8 - bpp - bit % 8)) & mask;
        memcpy(out + x * 4, &palette[idx], 4);
    }
}

lv_draw_buf_t* decode_indexed(lv_image_decoder_dsc_t* dsc, const Source& src) {
    const lv_image_header_t& h = dsc->header;
    if(!load_palette(dsc, src)) return nullptr;
    uint32_t stride = stride_of(h);
    uint32_t pal_len = src.data->palette_size * 4;
    uint64_t len64 = (uint64_t)stride * h.h;
    if(dsc->args.use_indexed) {
        lv_draw_buf_t* buf = lv_draw_buf_create(h.w, h.h, (lv_color_format_t)h.cf, stride);
        if(buf == nullptr) {
            BIN_LOG_ERROR("Draw buffer alloc failed");
            return nullptr;
        }
        memcpy(buf->data, src.data->palette, pal_len);
        uint32_t br;
        lv_fs_res_t res = src.read(src.base() + pal_len, buf->data + pal_len, (uint32_t)len64, &br);
        if(res != LV_FS_RES_OK) {
            BIN_LOG_ERROR("Read indexed image failed: %d, with len: %lu, expected: %lu", res, (unsigned long)br,
                          (unsigned long)len64);
            lv_draw_buf_destroy(buf);
            return nullptr;
        }
        return buf;
    }
    lv_draw_buf_t* buf = lv_draw_buf_create(h.w, h.h, LV_COLOR_FORMAT_ARGB8888, 0);
    if(buf == nullptr) {
        BIN_LOG_ERROR("Draw buffer alloc failed");
        return nullptr;
    }
    auto* indices = static_cast<uint8_t*>(lv_malloc((size_t)len64));
    if(indices == nullptr) {
        BIN_LOG_ERROR("No memory for indexed image");
        lv_draw_buf_destroy(buf);
        return nullptr;
    }
    uint32_t br;
    lv_fs_res_t res = src.read(src.base() + pal_len, indices, (uint32_t)len64, &br);
    if(res != LV_FS_RES_OK) {
        BIN_LOG_ERROR("Read indexed image failed: %d, with len: %lu, expected: %lu", res, (unsigned long)br,
                      (unsigned long)len64);
        lv_free(indices);
        lv_draw_buf_destroy(buf);
        return nullptr;
    }
    uint32_t bpp = bpp_of(h.cf);
    for(uint32_t y = 0; y < h.h; y++) {
        expand_indexed_row(indices + (size_t)y * stride, 0, h.w, bpp, src.data->palette,
                           buf->data + (size_t)y * buf->header.stride);
    }
    lv_free(indices);
    return buf;
}

// A1, A2, A4: read into the A8 buffer, then expanded in place from the last
// pixel backwards (each output byte lies at or after its packed bits).
lv_draw_buf_t* decode_alpha_only(lv_image_decoder_dsc_t* dsc, const Source& src) {
    const lv_image_header_t& h = dsc->header;
    uint32_t bpp = bpp_of(h.cf);
    uint32_t stride = stride_of(h);
    uint64_t a8_stride = (uint64_t)stride * 8 / bpp;
    lv_draw_buf_t* buf =
        a8_stride > 0xFFFF ? nullptr : lv_draw_buf_create(h.w, h.h, LV_COLOR_FORMAT_A8, (uint32_t)a8_stride);
    if(buf == nullptr) {
        BIN_LOG_ERROR("Draw buffer alloc failed");
        return nullptr;
    }
    uint32_t len = stride * h.h;
    uint32_t br;
    lv_fs_res_t res = src.read(src.base(), buf->data, len, &br);
    if(res != LV_FS_RES_OK) {
        BIN_LOG_ERROR("Read rgb file failed: %d, with len: %lu, expected: %lu", res, (unsigned long)br,
                      (unsigned long)len);
        lv_draw_buf_destroy(buf);
        return nullptr;
    }
    uint8_t* p = buf->data;
    uint32_t mask = (1u << bpp) - 1;
    for(uint64_t i = (uint64_t)len * 8 / bpp; i-- > 0;) {
        uint64_t bit = i * bpp;
        uint32_t v = (p[bit / 8] >> (8 - bpp - bit % 8)) & mask;
        uint32_t out = 0;
        for(int32_t shift = 8 - (int32_t)bpp; shift > -(int32_t)bpp; shift -= (int32_t)bpp) {
            out |= shift >= 0 ? v << shift : v >> -shift;
        }
        p[i] = (uint8_t)out;
    }
    return buf;
}

// A8 and the RGB formats: the rows as they are.
lv_draw_buf_t* decode_plain(lv_image_decoder_dsc_t* dsc, const Source& src) {
    const lv_image_header_t& h = dsc->header;
    lv_draw_buf_t* buf = lv_draw_buf_create(h.w, h.h, (lv_color_format_t)h.cf, stride_of(h));
    if(buf == nullptr) {
        BIN_LOG_ERROR("Draw buffer alloc failed");
        return nullptr;
    }
    auto len = (uint32_t)pixel_bytes(h);
    uint32_t br;
    lv_fs_res_t res = src.read(src.base(), buf->data, len, &br);
    if(res != LV_FS_RES_OK) {
        BIN_LOG_ERROR("Read rgb file failed: %d, with len: %lu, expected: %lu", res, (unsigned long)br,
                      (unsigned long)len);
        lv_draw_buf_destroy(buf);
        return nullptr;
    }
    return buf;
}

// Compressed images are recognised but neither RLE nor LZ4 is built in:
// the checks run and the image then fails to open.
bool decompress(lv_image_decoder_dsc_t* dsc, const Source& src) {
    const lv_image_header_t& h = dsc->header;
    uint64_t avail;
    if(src.mem) {
        avail = src.mem->data_size;
    } else {
        uint32_t file_len = 0;
        if(lv_fs_seek(&src.data->file, 0, LV_FS_SEEK_END) != LV_FS_RES_OK ||
           lv_fs_tell(&src.data->file, &file_len) != LV_FS_RES_OK) {
            BIN_LOG_ERROR("Failed to get compressed file len");
            return false;
        }
        avail = file_len >= kHeaderSize ? file_len - kHeaderSize : 0;
    }
    uint32_t words[3];
    uint32_t br;
    lv_fs_res_t res = src.read(src.base(), words, kCompressedHeaderSize, &br);
    if(res != LV_FS_RES_OK) {
        BIN_LOG_ERROR("Read compressed header failed: %d, with len: %lu, expected: %lu", res, (unsigned long)br,
                      (unsigned long)kCompressedHeaderSize);
        return false;
    }
    uint32_t method = words[0] & 0xF;
    uint32_t compressed_size = words[1];
    uint32_t decompressed_size = words[2];
    uint64_t present = avail - kCompressedHeaderSize;
    if(compressed_size != present) {
        BIN_LOG_ERROR("Compressed size mismatch: %lu != %lu", (unsigned long)compressed_size, (unsigned long)present);
        return false;
    }
    auto* compressed = static_cast<uint8_t*>(lv_malloc(compressed_size));
    if(compressed == nullptr) {
        BIN_LOG_ERROR("No memory for compressed file");
        return false;
    }
    res = src.read(src.base() + kCompressedHeaderSize, compressed, compressed_size, &br);
    if(res != LV_FS_RES_OK) {
        BIN_LOG_ERROR("Read compressed file failed: %d, with len: %lu, expected: %lu", res, (unsigned long)br,
                      (unsigned long)compressed_size);
        lv_free(compressed);
        return false;
    }
    // The size check and the method come before the destination buffer:
    // with no method built in, a header claiming a huge image must not
    // cost an allocation of that size first.
    uint64_t image_size = pixel_bytes(h) + palette_entries(h.cf) * 4;
    if(decompressed_size > image_size) {
        BIN_LOG_ERROR("Decompressed size mismatch: %lu > %lu", (unsigned long)decompressed_size,
                      (unsigned long)image_size);
    } else if(method == kCompressRle) {
        BIN_LOG_WARN("RLE decompress is not enabled");
    } else if(method == kCompressLz4) {
        BIN_LOG_WARN("LZ4 decompress is not enabled");
    } else {
        BIN_LOG_WARN("Unknown compression method: %d", (int)method);
    }
    BIN_LOG_ERROR("Decompress failed");
    lv_free(compressed);
    return false;
}

// Gives the decoded buffer to the caller: premultiplied flag from the
// header, post-processing, then the cache unless the caller or the cache
// says no. `cache_it` is false for memory images used in place, whose
// pixels may change under the same descriptor.
lv_result_t finish(lv_image_decoder_dsc_t* dsc, DecoderData* data, lv_draw_buf_t* decoded, bool owned, bool cache_it) {
    if(dsc->header.flags & LV_IMAGE_FLAGS_PREMULTIPLIED) {
        lv_draw_buf_set_flag(decoded, LV_IMAGE_FLAGS_PREMULTIPLIED);
    }
    lv_draw_buf_t* processed = lv_image_decoder_post_process(dsc, decoded);
    if(processed == nullptr) {
        BIN_LOG_ERROR("Draw buffer alloc failed");
        if(owned) lv_draw_buf_destroy(decoded);
        return LV_RESULT_INVALID;
    }
    if(processed != decoded) {
        if(owned) lv_draw_buf_destroy(decoded);
        owned = true;
        cache_it = false; // a copy of pixels the caller may still change
    }
    if(owned && cache_it && !dsc->args.no_cache && lv_image_cache_is_enabled() &&
       lv_image_decoder_add_to_cache(dsc, processed) == LV_RESULT_OK) {
        owned = false;
    }
    if(owned) data->decoded = processed;
    dsc->decoded = processed;
    return LV_RESULT_OK;
}

lv_result_t decode(lv_image_decoder_dsc_t* dsc, const Source& src, DecoderData* data) {
    const lv_image_header_t& h = dsc->header;
    uint32_t cf = h.cf;
    if(bpp_of(cf) == 0) {
        BIN_LOG_ERROR("Error color format: %d", (int)cf);
        return LV_RESULT_INVALID;
    }
    bool file = src.mem == nullptr;
    if(file && !is_indexed(cf) && !is_alpha_packed(cf) && cf != LV_COLOR_FORMAT_A8 && !is_rgb(cf)) {
        BIN_LOG_ERROR("Error color format: %d", (int)cf);
        return LV_RESULT_INVALID;
    }
    // A stride too short for the width would let every reader of the
    // buffer run past its rows.
    if(!stride_fits_width(h)) {
        BIN_LOG_ERROR("Draw buffer alloc failed");
        return LV_RESULT_INVALID;
    }
    if(h.flags & LV_IMAGE_FLAGS_COMPRESSED) {
        decompress(dsc, src);
        return LV_RESULT_INVALID;
    }
    if(!data_present(h, src)) return LV_RESULT_INVALID;
    lv_draw_buf_t* decoded = nullptr;
    if(is_indexed(cf) && (file || !dsc->args.use_indexed)) {
        decoded = decode_indexed(dsc, src);
    } else if(is_alpha_packed(cf)) {
        decoded = decode_alpha_only(dsc, src);
    } else if(file) {
        decoded = decode_plain(dsc, src);
    } else {
        // Used in place, wrapped in a draw buffer.
        lv_draw_buf_init(&data->in_place, h.w, h.h, (lv_color_format_t)cf, stride_of(h),
                         const_cast<uint8_t*>(src.mem->data), src.mem->data_size);
        data->in_place.header.flags = h.flags & LV_IMAGE_FLAGS_PREMULTIPLIED;
        if(is_indexed(cf)) {
            dsc->palette = reinterpret_cast<const lv_color32_t*>(src.mem->data);
            dsc->palette_size = palette_entries(cf);
        }
        return finish(dsc, data, &data->in_place, false, false);
    }
    if(decoded == nullptr) return LV_RESULT_INVALID;
    return finish(dsc, data, decoded, true, true);
}

lv_result_t bin_info(lv_image_decoder_t*, lv_image_decoder_dsc_t* dsc, lv_image_header_t* header) {
    const void* src = dsc->src;
    if(dsc->src_type == LV_IMAGE_SRC_FILE) {
        if(strcmp(lv_fs_get_ext(static_cast<const char*>(src)), kExtension) != 0) return LV_RESULT_INVALID;
        uint32_t rn = 0;
        lv_fs_res_t res = lv_fs_read(&dsc->file, header, kHeaderSize, &rn);
        if(res != LV_FS_RES_OK || rn != kHeaderSize) {
            BIN_LOG_WARN("Read file header failed: %d with len: %lu, expected: %zu", res, (unsigned long)rn,
                         (size_t)kHeaderSize);
            return LV_RESULT_INVALID;
        }
        if(header->magic != LV_IMAGE_HEADER_MAGIC) {
            BIN_LOG_WARN("Legacy bin image detected: %s", static_cast<const char*>(src));
            header->cf = header->magic;
            header->magic = LV_IMAGE_HEADER_MAGIC;
        }
        header->flags |= LV_IMAGE_FLAGS_MODIFIABLE;
    } else if(dsc->src_type == LV_IMAGE_SRC_VARIABLE) {
        memcpy(header, &static_cast<const lv_image_dsc_t*>(src)->header, sizeof(*header));
    } else if(dsc->src_type == LV_IMAGE_SRC_SYMBOL) {
        memset(header, 0, sizeof(*header));
        header->magic = LV_IMAGE_HEADER_MAGIC;
        header->w = 1;
        header->h = 1;
        header->stride = 1;
        header->cf = LV_COLOR_FORMAT_A8;
    } else {
        BIN_LOG_WARN("Image get info found unknown src type");
        return LV_RESULT_INVALID;
    }
    if(header->cf == LV_COLOR_FORMAT_UNKNOWN) {
        BIN_LOG_WARN("Image color format is unknown");
        return LV_RESULT_INVALID;
    }
    if(header->magic != LV_IMAGE_HEADER_MAGIC) header->flags &= ~LV_IMAGE_FLAGS_PREMULTIPLIED;
    return LV_RESULT_OK;
}

lv_result_t bin_open(lv_image_decoder_t*, lv_image_decoder_dsc_t* dsc) {
    if(dsc->src_type == LV_IMAGE_SRC_FILE) {
        const char* path = static_cast<const char*>(dsc->src);
        if(strcmp(lv_fs_get_ext(path), kExtension) != 0) return LV_RESULT_INVALID;
        DecoderData* data = get_decoder_data(dsc);
        lv_fs_res_t res = lv_fs_open(&data->file, path, LV_FS_MODE_RD);
        if(res != LV_FS_RES_OK) {
            BIN_LOG_ERROR("Open file failed: %d", res);
            free_decoder_data(dsc);
            return LV_RESULT_INVALID;
        }
        data->file_open = true;
        if(lv_fs_seek(&data->file, 0, LV_FS_SEEK_END) != LV_FS_RES_OK ||
           lv_fs_tell(&data->file, &data->file_size) != LV_FS_RES_OK) {
            BIN_LOG_ERROR("Failed to get file to size");
            free_decoder_data(dsc);
            return LV_RESULT_INVALID;
        }
        if(decode(dsc, Source{data, nullptr}, data) != LV_RESULT_OK) {
            free_decoder_data(dsc);
            return LV_RESULT_INVALID;
        }
        return LV_RESULT_OK;
    }
    if(dsc->src_type == LV_IMAGE_SRC_VARIABLE) {
        DecoderData* data = get_decoder_data(dsc);
        const auto* image = static_cast<const lv_image_dsc_t*>(dsc->src);
        if(image->data == nullptr) {
            BIN_LOG_ERROR("Read rgb file failed: %d, with len: %lu, expected: %lu", LV_FS_RES_INV_PARAM, 0UL,
                          (unsigned long)image->data_size);
            free_decoder_data(dsc);
            return LV_RESULT_INVALID;
        }
        if(decode(dsc, Source{data, image}, data) != LV_RESULT_OK) {
            free_decoder_data(dsc);
            return LV_RESULT_INVALID;
        }
        return LV_RESULT_OK;
    }
    if(dsc->header.flags & LV_IMAGE_FLAGS_COMPRESSED) {
        BIN_LOG_WARN("Compressed image only support file or variable");
    } else if(dsc->src_type != LV_IMAGE_SRC_SYMBOL) {
        BIN_LOG_WARN("Unknown src type: %d", dsc->src_type);
    }
    return LV_RESULT_INVALID;
}

// One row of the full area per call, from the file.
lv_result_t bin_get_area(lv_image_decoder_t*, lv_image_decoder_dsc_t* dsc, const lv_area_t* full_area,
                         lv_area_t* decoded_area) {
    auto* data = static_cast<DecoderData*>(dsc->user_data);
    if(data == nullptr) {
        BIN_LOG_ERROR("Unexpected null decoder data");
        return LV_RESULT_INVALID;
    }
    const lv_image_header_t& h = dsc->header;
    uint32_t cf = h.cf;
    if(!is_indexed(cf) && !is_rgb(cf)) {
        BIN_LOG_WARN("CF: %d is not supported", (int)cf);
        return LV_RESULT_INVALID;
    }
    if(!data->file_open) {
        BIN_LOG_WARN("Unknown src type: %d", dsc->src_type);
        return LV_RESULT_INVALID;
    }
    if(full_area->x1 < 0 || full_area->y1 < 0 || full_area->x2 >= (int32_t)h.w || full_area->y2 >= (int32_t)h.h ||
       full_area->x1 > full_area->x2 || full_area->y1 > full_area->y2) {
        return LV_RESULT_INVALID;
    }
    auto w = (uint32_t)lv_area_get_width(full_area);
    if(decoded_area->y1 == LV_COORD_MIN) {
        lv_draw_buf_destroy(data->decoded_partial);
        auto out_cf = is_indexed(cf) ? LV_COLOR_FORMAT_ARGB8888 : (lv_color_format_t)cf;
        data->decoded_partial = lv_draw_buf_create(w, 1, out_cf, 0);
        if(data->decoded_partial == nullptr) {
            BIN_LOG_ERROR("Draw buffer alloc failed");
            return LV_RESULT_INVALID;
        }
        *decoded_area = *full_area;
        decoded_area->y2 = decoded_area->y1;
    } else {
        decoded_area->y1++;
        decoded_area->y2++;
    }
    if(decoded_area->y1 > full_area->y2 || data->decoded_partial == nullptr) return LV_RESULT_INVALID;
    if(!stride_fits_width(h)) {
        BIN_LOG_ERROR("Draw buffer alloc failed");
        return LV_RESULT_INVALID;
    }
    lv_draw_buf_t* row = data->decoded_partial;
    auto y = (uint32_t)decoded_area->y1;
    auto x1 = (uint32_t)full_area->x1;
    uint32_t stride = stride_of(h);
    uint32_t bpp = bpp_of(cf);
    Source src{data, nullptr};
    uint32_t br;
    lv_fs_res_t res;
    if(is_indexed(cf)) {
        if(data->palette == nullptr && !load_palette(dsc, src)) return LV_RESULT_INVALID;
        uint32_t first_bit = x1 * bpp;
        uint32_t len = ((first_bit % 8) + w * bpp + 7) / 8;
        auto* in = static_cast<uint8_t*>(lv_malloc(len));
        if(in == nullptr) {
            BIN_LOG_ERROR("No memory for indexed image");
            return LV_RESULT_INVALID;
        }
        uint64_t pos = kHeaderSize + data->palette_size * 4 + (uint64_t)y * stride + first_bit / 8;
        res = src.read(pos, in, len, &br);
        if(res != LV_FS_RES_OK) {
            BIN_LOG_ERROR("Read indexed image failed: %d, with len: %lu, expected: %lu", res, (unsigned long)br,
                          (unsigned long)len);
            lv_free(in);
            return LV_RESULT_INVALID;
        }
        expand_indexed_row(in, first_bit % 8 / bpp, w, bpp, data->palette, row->data);
        lv_free(in);
    } else {
        uint32_t px_bytes = cf == LV_COLOR_FORMAT_RGB565A8 ? 2 : bpp / 8;
        uint32_t len = w * px_bytes;
        res = src.read(kHeaderSize + (uint64_t)y * stride + x1 * px_bytes, row->data, len, &br);
        if(res == LV_FS_RES_OK && cf == LV_COLOR_FORMAT_RGB565A8) {
            len = w;
            uint64_t alpha = kHeaderSize + (uint64_t)stride * h.h + (uint64_t)y * (stride / 2) + x1;
            res = src.read(alpha, row->data + row->header.stride, len, &br);
        }
        if(res != LV_FS_RES_OK) {
            BIN_LOG_ERROR("Read rgb file failed: %d, with len: %lu, expected: %lu", res, (unsigned long)br,
                          (unsigned long)len);
            return LV_RESULT_INVALID;
        }
    }
    dsc->decoded = row;
    return LV_RESULT_OK;
}

void bin_close(lv_image_decoder_t*, lv_image_decoder_dsc_t* dsc) {
    free_decoder_data(dsc);
}

} // namespace

namespace {

constexpr const char* kDecoderName = "BIN";

lv_image_decoder_t* find_named(const char* name) {
    for(lv_image_decoder_t* d = lv_image_decoder_get_next(nullptr); d != nullptr; d = lv_image_decoder_get_next(d)) {
        if(d->name != nullptr && strcmp(d->name, name) == 0) return d;
    }
    return nullptr;
}

} // namespace

extern "C" void lv_bin_decoder_init(void) {
    if(!lv_is_initialized()) lv_internal_assert_failed("lv_bin_decoder_init before lv_init", __FILE__, __LINE__);
    if(find_named(kDecoderName) != nullptr) return;
    // New decoders are tried first. LVGL's own start installs the binary
    // decoder before the PNG one, so the PNG decoder is put back ahead of it:
    // an image in memory that holds a PNG reads as that PNG, not as raw data.
    bool png = find_named("PNG") != nullptr;
    if(png) lv_lodepng_deinit();
    lv_image_decoder_t* decoder = lv_image_decoder_create();
    BIN_ASSERT_MALLOC(decoder);
    lv_image_decoder_set_info_cb(decoder, bin_info);
    lv_image_decoder_set_open_cb(decoder, bin_open);
    lv_image_decoder_set_get_area_cb(decoder, bin_get_area);
    lv_image_decoder_set_close_cb(decoder, bin_close);
    decoder->name = kDecoderName;
    if(png) lv_lodepng_init();
}
