// Our own code standing in for LVGL 9.2: draw buffers, the chain of image
// decoders and the image cache of decoded images.

#include <cstring>
#include <list>
#include <memory>
#include <string>

#include "lv_internal.h"

using namespace lvgl_internal;

// Turns an image source into decoded pixels through a chain of registered decoders and keeps the
// results in a reference-counted, least-recently-used cache. lv_image_decoder_open looks in the
// cache first; on a miss find_decoder asks the decoders' info callbacks in turn, and the first one
// that also opens the source wins. An open callback can pass its buffer through
// lv_image_decoder_post_process and hand it to lv_image_decoder_add_to_cache, which takes
// ownership. lv_image_decoder_close gives the reference back, so a successful open must be paired
// with a close. The decoder list and the cache are file-wide state, and the draw buffer functions
// supply the storage for both.
struct _lv_image_cache_entry_t {
    lv_image_src_t src_type;
    std::string path;   /* file sources */
    const void* ptr;    /* memory sources */
    lv_draw_buf_t* buf; /* owned */
    lv_image_decoder_t* decoder;
    int refs;
    bool dropped; /* freed when the last user closes */
    uint64_t last_use;
};

namespace {

// Newest first, as LVGL tries them.
std::list<std::unique_ptr<lv_image_decoder_t>> decoders;

// Only `entries` can be found by a look-up. An entry dropped while someone holds it moves to
// `dropped_in_use` and stays there until its last close. `clock` is a counter raised on each hit
// and each insertion, not a time, so no two entries share a last_use. A max_size of 0 turns the
// cache off.
struct ImageCache {
    std::list<std::unique_ptr<lv_image_cache_entry_t>> entries;
    std::list<std::unique_ptr<lv_image_cache_entry_t>> dropped_in_use;
    uint32_t max_size = LV_CACHE_DEF_SIZE;
    uint64_t clock = 0;
};
ImageCache cache;

// Files match by the text of their path, so two separate strings with equal contents hit the same
// entry. Memory sources match by address alone: new pixels at the same address still hit the old
// entry until it is dropped.
bool entry_matches(const lv_image_cache_entry_t& e, lv_image_src_t type, const void* src) {
    if(e.src_type != type) return false;
    if(type == LV_IMAGE_SRC_FILE) return e.path == static_cast<const char*>(src);
    return e.ptr == src;
}

// Counts pixel data only, and only of `entries`: a buffer in dropped_in_use is still allocated but
// no longer weighs on the limit.
uint32_t cache_used() {
    uint32_t used = 0;
    for(const auto& e : cache.entries)
        used += e->buf->data_size;
    return used;
}

// Least recently used entries nobody holds go until `extra` more bytes fit.
void cache_evict(uint32_t extra) {
    // The sum is 64-bit so that a large `extra` cannot wrap. With a limit of 1000, 900 used and
    // 200 extra, 1100 is too much; evicting a 300 byte entry leaves 600 + 200 = 800 and the loop
    // ends.
    while((uint64_t)cache_used() + extra > cache.max_size) {
        auto victim = cache.entries.end();
        for(auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
            if((*it)->refs == 0 && (victim == cache.entries.end() || (*it)->last_use < (*victim)->last_use)) {
                victim = it;
            }
        }
        // Everything left is held, so the cache stays over its limit for now. cache_release tries
        // again when a holder closes.
        if(victim == cache.entries.end()) return;
        lv_draw_buf_destroy((*victim)->buf);
        cache.entries.erase(victim);
    }
}

// Reaching zero references does not free a normal entry; it stays for the next open and merely
// becomes evictable. Only a dropped entry is destroyed here.
void cache_release(lv_image_cache_entry_t* entry) {
    entry->refs--;
    if(entry->refs > 0) return;
    if(entry->dropped) {
        for(auto it = cache.dropped_in_use.begin(); it != cache.dropped_in_use.end(); ++it) {
            if(it->get() == entry) {
                lv_draw_buf_destroy(entry->buf);
                cache.dropped_in_use.erase(it);
                return;
            }
        }
        return;
    }
    // The entry just released may itself be the victim, so the caller must not touch it after this
    // call.
    cache_evict(0);
}

// With `all` set, type and src are ignored. Otherwise the entries matching that source go, and
// entries in use are parked rather than freed.
void drop_where(lv_image_src_t type, const void* src, bool all) {
    for(auto it = cache.entries.begin(); it != cache.entries.end();) {
        if(!all && !entry_matches(**it, type, src)) {
            ++it;
            continue;
        }
        if((*it)->refs > 0) {
            (*it)->dropped = true;
            // Moving the unique_ptr leaves the entry at its address, so the cache_entry pointers
            // in open descriptors stay valid. The emptied list node is erased below.
            cache.dropped_in_use.push_back(std::move(*it));
        } else {
            lv_draw_buf_destroy((*it)->buf);
        }
        it = cache.entries.erase(it);
    }
}

// A palette has one 4 byte colour for each possible index and sits in front of the pixel rows: I4
// has 16 indexes, so its rows start at byte 64.
uint32_t palette_bytes(lv_color_format_t cf) {
    switch(cf) {
    case LV_COLOR_FORMAT_I1:
        return 2 * 4;
    case LV_COLOR_FORMAT_I2:
        return 4 * 4;
    case LV_COLOR_FORMAT_I4:
        return 16 * 4;
    case LV_COLOR_FORMAT_I8:
        return 256 * 4;
    default:
        return 0;
    }
}

// The alpha plane of RGB565A8 has one byte where the colour plane has two, so it adds half: stride
// 20 and height 4 give 80 + 40 = 120 bytes. The result is 64-bit so that callers can compare it
// with their limits before narrowing it.
uint64_t plane_bytes(uint32_t stride, uint32_t h, lv_color_format_t cf) {
    uint64_t n = (uint64_t)stride * h;
    if(cf == LV_COLOR_FORMAT_RGB565A8) n += n / 2; // the A8 plane after the colour plane
    return n + palette_bytes(cf);
}

lv_result_t try_info(lv_image_decoder_t* d, lv_image_decoder_dsc_t* dsc, lv_image_header_t* header) {
    if(d->info_cb == nullptr) return LV_RESULT_INVALID;
    // The previous decoder in the chain may have read from the file, so each one starts at its
    // beginning.
    if(dsc->src_type == LV_IMAGE_SRC_FILE) lv_fs_seek(&dsc->file, 0, LV_FS_SEEK_SET);
    memset(header, 0, sizeof(*header));
    dsc->decoder = d;
    return d->info_cb(d, dsc, header);
}

// Finds the first decoder (from `start`) that reads the header.
lv_image_decoder_t* find_decoder(lv_image_decoder_dsc_t* dsc, lv_image_header_t* header, lv_image_decoder_t* after) {
    bool file = dsc->src_type == LV_IMAGE_SRC_FILE;
    if(file && lv_fs_open(&dsc->file, static_cast<const char*>(dsc->src), LV_FS_MODE_RD) != LV_FS_RES_OK) {
        return nullptr;
    }
    // Skips up to and including `after`, so a caller can resume behind a decoder that failed to
    // open. If `after` is no longer in the list, nothing is tried and the result is null.
    bool skipping = after != nullptr;
    lv_image_decoder_t* found = nullptr;
    for(auto& d : decoders) {
        if(skipping) {
            if(d.get() == after) skipping = false;
            continue;
        }
        if(try_info(d.get(), dsc, header) == LV_RESULT_OK) {
            found = d.get();
            break;
        }
    }
    // The handle serves the info callbacks only. It is closed and wiped on success too, so an open
    // callback gets no open file in dsc->file and has to open the path itself.
    if(file) lv_fs_close(&dsc->file);
    memset(&dsc->file, 0, sizeof(dsc->file));
    return found;
}

} // namespace

namespace lvgl_internal {

void image_deinit(void) {
    // This must come before the clear: the unique_ptrs free only the entry structs, while
    // drop_where destroys the buffers they own.
    drop_where(LV_IMAGE_SRC_UNKNOWN, nullptr, true);
    cache.entries.clear();
    decoders.clear();
    cache.max_size = LV_CACHE_DEF_SIZE;
}

} // namespace lvgl_internal

extern "C" {

// Decides by the first byte alone. "A:/x.png" begins with 0x41 and is a file; a byte from 0x80 up,
// as in a multi-byte UTF-8 character, means a symbol. An image descriptor is recognised by the
// magic at the start of its header.
lv_image_src_t lv_image_src_get_type(const void* src) {
    if(src == nullptr) return LV_IMAGE_SRC_UNKNOWN;
    uint8_t first = *static_cast<const uint8_t*>(src);
    if(first >= 0x20 && first <= 0x7F) return LV_IMAGE_SRC_FILE;
    if(first >= 0x80) return LV_IMAGE_SRC_SYMBOL;
    if(first == LV_IMAGE_HEADER_MAGIC) return LV_IMAGE_SRC_VARIABLE;
    return LV_IMAGE_SRC_UNKNOWN;
}

/* Draw buffers */

uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t cf) {
    // RGB565A8's stride is that of its colour plane.
    uint32_t bpp = cf == LV_COLOR_FORMAT_RGB565A8 ? 16 : lv_color_format_get_bpp(cf);
    // Rounds bits up to whole bytes, then bytes up to the alignment. An I1 row of 10 pixels needs
    // (10 + 7) / 8 = 2 bytes, which an alignment of 4 would make 4.
    uint32_t stride = (w * bpp + 7) / 8;
    return (stride + LV_DRAW_BUF_STRIDE_ALIGN - 1) / LV_DRAW_BUF_STRIDE_ALIGN * LV_DRAW_BUF_STRIDE_ALIGN;
}

// A stride of 0 asks for the smallest valid one; a given stride may be larger but not smaller.
// Returns null on bad dimensions or lack of memory. The pixels start zeroed, and the caller owns
// the result until lv_draw_buf_destroy or a successful lv_image_decoder_add_to_cache.
lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride) {
    if(stride == 0) stride = lv_draw_buf_width_to_stride(w, cf);
    if(stride < lv_draw_buf_width_to_stride(w, cf) || w > 0xFFFF || h > 0xFFFF || stride > 0xFFFF) {
        return nullptr;
    }
    uint64_t size = plane_bytes(stride, h, cf);
    // The dimension checks do not make this redundant: 65535 * 65535 still fits in 32 bits, but
    // the extra half of an RGB565A8 alpha plane does not.
    if(size > UINT32_MAX) return nullptr;
    auto* buf = static_cast<lv_draw_buf_t*>(lv_malloc_zeroed(sizeof(lv_draw_buf_t)));
    if(buf == nullptr) return nullptr;
    void* data = lv_malloc_zeroed((size_t)size);
    if(data == nullptr) {
        lv_free(buf);
        return nullptr;
    }
    lv_draw_buf_init(buf, w, h, cf, stride, data, (uint32_t)size);
    buf->unaligned_data = data;
    // Set after lv_draw_buf_init, which zeroes the whole struct. ALLOCATED is what lets
    // lv_draw_buf_destroy free the memory.
    buf->header.flags = LV_IMAGE_FLAGS_ALLOCATED | LV_IMAGE_FLAGS_MODIFIABLE;
    return buf;
}

// A buffer set up by lv_draw_buf_init over the caller's memory lacks the ALLOCATED flag, so both
// its struct and its data are left alone.
void lv_draw_buf_destroy(lv_draw_buf_t* buf) {
    if(buf == nullptr) return;
    if(buf->header.flags & LV_IMAGE_FLAGS_ALLOCATED) {
        lv_free(buf->unaligned_data);
        lv_free(buf);
    }
}

// Describes memory the caller provides and keeps; nothing is allocated. When data_size is too
// small for palette, rows and alpha plane, it fails before touching `buf`.
lv_result_t lv_draw_buf_init(lv_draw_buf_t* buf, uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride,
                             void* data, uint32_t data_size) {
    LV_ASSERT_NULL(buf);
    if(stride == 0) stride = lv_draw_buf_width_to_stride(w, cf);
    if(plane_bytes(stride, h, cf) > data_size) return LV_RESULT_INVALID;
    memset(buf, 0, sizeof(*buf));
    buf->header.magic = LV_IMAGE_HEADER_MAGIC;
    buf->header.cf = cf;
    buf->header.w = w;
    buf->header.h = h;
    buf->header.stride = stride;
    buf->data = static_cast<uint8_t*>(data);
    buf->data_size = data_size;
    buf->unaligned_data = data;
    return LV_RESULT_OK;
}

// Copies palette, colour rows and alpha plane into a new buffer with another stride. The source
// stays with its owner. Null means that the stride was too small or memory ran out.
lv_draw_buf_t* lv_draw_buf_dup_with_stride(const lv_draw_buf_t* src, uint32_t stride) {
    auto cf = (lv_color_format_t)src->header.cf;
    uint32_t w = src->header.w, h = src->header.h;
    lv_draw_buf_t* dst = lv_draw_buf_create(w, h, cf, stride);
    if(dst == nullptr) return nullptr;
    // Each row copies the minimum stride, which fits the destination whatever its stride, as
    // lv_draw_buf_create refuses anything smaller.
    uint32_t row = lv_draw_buf_width_to_stride(w, cf);
    uint32_t pal = palette_bytes(cf);
    memcpy(dst->data, src->data, pal);
    for(uint32_t y = 0; y < h; y++) {
        memcpy(dst->data + pal + (size_t)y * dst->header.stride, src->data + pal + (size_t)y * src->header.stride, row);
    }
    // The alpha plane starts behind all colour rows and has half their stride, with `w` bytes in
    // use per row.
    if(cf == LV_COLOR_FORMAT_RGB565A8) {
        const uint8_t* sa = src->data + (size_t)src->header.stride * h;
        uint8_t* da = dst->data + (size_t)dst->header.stride * h;
        for(uint32_t y = 0; y < h; y++) {
            memcpy(da + (size_t)y * (dst->header.stride / 2), sa + (size_t)y * (src->header.stride / 2), w);
        }
    }
    // ALLOCATED and MODIFIABLE already come from lv_draw_buf_create; only the state of the pixels
    // is taken over from the source.
    dst->header.flags |= src->header.flags & LV_IMAGE_FLAGS_PREMULTIPLIED;
    return dst;
}

// Scales colours by their alpha in place. The flag makes a second call do nothing, as scaling
// twice would darken the image. Adding 127 rounds to nearest: 200 at alpha 128 gives 25727 / 255 =
// 100, and alpha 255 leaves a colour unchanged.
void lv_draw_buf_premultiply(lv_draw_buf_t* buf) {
    if(lv_draw_buf_has_flag(buf, LV_IMAGE_FLAGS_PREMULTIPLIED)) return;
    auto cf = (lv_color_format_t)buf->header.cf;
    auto premul = [](uint8_t* px, uint8_t a) {
        for(int i = 0; i < 3; i++)
            px[i] = (uint8_t)((px[i] * a + 127) / 255);
    };
    if(cf == LV_COLOR_FORMAT_ARGB8888) {
        for(uint32_t y = 0; y < buf->header.h; y++) {
            uint8_t* row = buf->data + (size_t)y * buf->header.stride;
            for(uint32_t x = 0; x < buf->header.w; x++)
                premul(row + x * 4, row[x * 4 + 3]);
        }
    } else if(cf >= LV_COLOR_FORMAT_I1 && cf <= LV_COLOR_FORMAT_I8) {
        // Pixels of indexed formats are only indexes, so converting the palette converts the whole
        // image.
        uint32_t n = palette_bytes(cf) / 4;
        for(uint32_t i = 0; i < n; i++)
            premul(buf->data + i * 4, buf->data[i * 4 + 3]);
    } else {
        return; // no other alpha format is premultiplied here
    }
    lv_draw_buf_set_flag(buf, LV_IMAGE_FLAGS_PREMULTIPLIED);
}

void lv_draw_buf_clear(lv_draw_buf_t* buf, const lv_area_t* area) {
    auto cf = (lv_color_format_t)buf->header.cf;
    lv_area_t all{0, 0, (int32_t)buf->header.w - 1, (int32_t)buf->header.h - 1};
    lv_area_t a;
    if(area == nullptr) area = &all;
    // Areas include both end coordinates. On a 10 pixel wide buffer, x 5..20 is cut to 5..9, five
    // pixels; an area wholly outside clears nothing.
    if(!lv_area_intersect(&a, area, &all)) return;
    uint32_t px = lv_color_format_get_size(cf);
    for(int32_t y = a.y1; y <= a.y2; y++) {
        memset(buf->data + (size_t)y * buf->header.stride + (size_t)a.x1 * px, 0, (size_t)lv_area_get_width(&a) * px);
    }
}

// Returns the byte that holds the pixel, past any palette, or null outside the image. Below 8 bits
// per pixel several pixels share it: x = 13 in I1 is byte 1 of the row, and the caller has to pick
// the bit.
void* lv_draw_buf_goto_xy(const lv_draw_buf_t* buf, uint32_t x, uint32_t y) {
    if(buf == nullptr || x >= buf->header.w || y >= buf->header.h) return nullptr;
    auto cf = (lv_color_format_t)buf->header.cf;
    return buf->data + palette_bytes(cf) + (size_t)y * buf->header.stride + (size_t)x * lv_color_format_get_bpp(cf) / 8;
}

/* Decoders */

lv_image_decoder_t* lv_image_decoder_create(void) {
    // The list owns the decoder; the returned pointer stays valid until lv_image_decoder_delete or
    // image_deinit. Until it has an info callback, try_info passes over it.
    decoders.push_front(std::make_unique<lv_image_decoder_t>());
    return decoders.front().get();
}

void lv_image_decoder_delete(lv_image_decoder_t* decoder) {
    for(auto it = decoders.begin(); it != decoders.end(); ++it) {
        if(it->get() == decoder) {
            // The whole cache goes, not just this decoder's entries. A pointer that is not in the
            // list never gets here and changes nothing.
            drop_where(LV_IMAGE_SRC_UNKNOWN, nullptr, true); // entries may need the decoder
            decoders.erase(it);
            return;
        }
    }
}

// Null starts the walk and each result leads to the next; null comes back at the end or for an
// unknown decoder.
lv_image_decoder_t* lv_image_decoder_get_next(lv_image_decoder_t* decoder) {
    if(decoder == nullptr) return decoders.empty() ? nullptr : decoders.front().get();
    for(auto it = decoders.begin(); it != decoders.end(); ++it) {
        if(it->get() == decoder) {
            ++it;
            return it == decoders.end() ? nullptr : it->get();
        }
    }
    return nullptr;
}

void lv_image_decoder_set_info_cb(lv_image_decoder_t* d, lv_image_decoder_info_f_t cb) {
    d->info_cb = cb;
}
void lv_image_decoder_set_open_cb(lv_image_decoder_t* d, lv_image_decoder_open_f_t cb) {
    d->open_cb = cb;
}
void lv_image_decoder_set_get_area_cb(lv_image_decoder_t* d, lv_image_decoder_get_area_cb_t cb) {
    d->get_area_cb = cb;
}
void lv_image_decoder_set_close_cb(lv_image_decoder_t* d, lv_image_decoder_close_f_t cb) {
    d->close_cb = cb;
}

// Runs the decoder chain on each call without looking in the cache, and leaves nothing open. The
// header has meaning only on LV_RESULT_OK, as failed attempts may have overwritten it.
lv_result_t lv_image_decoder_get_info(const void* src, lv_image_header_t* header) {
    LV_ASSERT_NULL(header);
    lv_image_decoder_dsc_t dsc{};
    dsc.src = src;
    dsc.src_type = lv_image_src_get_type(src);
    if(dsc.src_type == LV_IMAGE_SRC_UNKNOWN) return LV_RESULT_INVALID;
    return find_decoder(&dsc, header, nullptr) != nullptr ? LV_RESULT_OK : LV_RESULT_INVALID;
}

lv_result_t lv_image_decoder_open(lv_image_decoder_dsc_t* dsc, const void* src, const lv_image_decoder_args_t* args) {
    LV_ASSERT_NULL(dsc);
    // Whatever the descriptor held is forgotten, not released, so close it before opening it
    // again.
    memset(dsc, 0, sizeof(*dsc));
    if(args) dsc->args = *args;
    dsc->src = src;
    dsc->src_type = lv_image_src_get_type(src);
    if(dsc->src_type == LV_IMAGE_SRC_UNKNOWN) return LV_RESULT_INVALID;
    bool cacheable = dsc->src_type == LV_IMAGE_SRC_FILE || dsc->src_type == LV_IMAGE_SRC_VARIABLE;
    // Flushing before the look-up forces a fresh decode. Others who have the old entry open keep
    // their buffer until they close.
    if(cacheable && dsc->args.flush_cache) lv_image_cache_drop(src);
    if(cacheable && !dsc->args.no_cache && lv_image_cache_is_enabled()) {
        for(auto& e : cache.entries) {
            if(!entry_matches(*e, dsc->src_type, src)) continue;
            // A hit skips the open callback and leaves user_data null, yet lv_image_decoder_close
            // still runs the close callback, which must cope with that.
            e->refs++;
            e->last_use = ++cache.clock;
            dsc->cache_entry = e.get();
            dsc->decoder = e->decoder;
            dsc->decoded = e->buf;
            dsc->header = e->buf->header;
            return LV_RESULT_OK;
        }
    }
    // Every decoder that reads the header gets its chance to open.
    lv_image_decoder_t* after = nullptr;
    // If the first decoder reads the header but fails to open, `after` makes the next search begin
    // behind it. The fields are reset before each attempt so that nothing from a failed one
    // carries over.
    for(;;) {
        lv_image_header_t header;
        lv_image_decoder_t* d = find_decoder(dsc, &header, after);
        if(d == nullptr) break;
        after = d;
        if(d->open_cb == nullptr) continue;
        dsc->decoder = d;
        dsc->header = header;
        dsc->user_data = nullptr;
        dsc->decoded = nullptr;
        if(d->open_cb(d, dsc) == LV_RESULT_OK) return LV_RESULT_OK;
    }
    // try_info left the last decoder tried in here; clearing it keeps a later close or get_area
    // from calling into it.
    dsc->decoder = nullptr;
    return LV_RESULT_INVALID;
}

lv_result_t lv_image_decoder_get_area(lv_image_decoder_dsc_t* dsc, const lv_area_t* full_area,
                                      lv_area_t* decoded_area) {
    if(dsc->decoder == nullptr || dsc->decoder->get_area_cb == nullptr) return LV_RESULT_INVALID;
    return dsc->decoder->get_area_cb(dsc->decoder, dsc, full_area, decoded_area);
}

// The close callback runs first, while the buffer and the cache entry still exist, because
// cache_release may free both. A decoded buffer that was not cached is not freed here, so that is
// up to the close callback. Clearing the fields makes a second close harmless.
void lv_image_decoder_close(lv_image_decoder_dsc_t* dsc) {
    if(dsc->decoder && dsc->decoder->close_cb) dsc->decoder->close_cb(dsc->decoder, dsc);
    if(dsc->cache_entry) cache_release(dsc->cache_entry);
    dsc->cache_entry = nullptr;
    dsc->decoded = nullptr;
    dsc->decoder = nullptr;
}

// Returns `decoded` itself or a new buffer, and never frees `decoded`: the caller compares the
// pointers and disposes of the one it does not need. On null the original is still the caller's.
lv_draw_buf_t* lv_image_decoder_post_process(lv_image_decoder_dsc_t* dsc, lv_draw_buf_t* decoded) {
    if(decoded == nullptr) return nullptr;
    lv_draw_buf_t* out = decoded;
    if(!dsc->args.stride_auto) {
        uint32_t want = lv_draw_buf_width_to_stride(decoded->header.w, (lv_color_format_t)decoded->header.cf);
        if(decoded->header.stride != want) {
            out = lv_draw_buf_dup_with_stride(decoded, want);
            if(out == nullptr) return nullptr;
        }
    }
    if(dsc->args.premultiply && !lv_draw_buf_has_flag(out, LV_IMAGE_FLAGS_PREMULTIPLIED)) {
        // A copy made for the stride above is already modifiable, so at most one copy is made in
        // total.
        if(!lv_draw_buf_has_flag(out, LV_IMAGE_FLAGS_MODIFIABLE)) {
            out = lv_draw_buf_dup_with_stride(out, out->header.stride);
            if(out == nullptr) return nullptr;
        }
        lv_draw_buf_premultiply(out);
    }
    return out;
}

// On LV_RESULT_OK the cache owns `decoded`; on LV_RESULT_INVALID it stays with the caller. Meant
// to be called while opening, when dsc->decoder is set.
lv_result_t lv_image_decoder_add_to_cache(lv_image_decoder_dsc_t* dsc, lv_draw_buf_t* decoded) {
    bool file = dsc->src_type == LV_IMAGE_SRC_FILE;
    if(!file && dsc->src_type != LV_IMAGE_SRC_VARIABLE) return LV_RESULT_INVALID;
    if(!lv_image_cache_is_enabled() || dsc->args.no_cache) return LV_RESULT_INVALID;
    drop_where(dsc->src_type, dsc->src, false); // a stale entry of the same source
    // A buffer above the whole limit is still added. With a limit of 1000, a 1500 byte image lives
    // while it is open and is evicted once its last user closes.
    cache_evict(decoded->data_size);
    auto e = std::make_unique<lv_image_cache_entry_t>();
    e->src_type = dsc->src_type;
    if(file) e->path = static_cast<const char*>(dsc->src);
    e->ptr = file ? nullptr : dsc->src;
    e->buf = decoded;
    e->decoder = dsc->decoder;
    // This reference belongs to the descriptor being opened; lv_image_decoder_close returns it.
    e->refs = 1;
    e->dropped = false;
    e->last_use = ++cache.clock;
    dsc->cache_entry = e.get();
    cache.entries.push_back(std::move(e));
    return LV_RESULT_OK;
}

void lv_image_cache_drop(const void* src) {
    if(src == nullptr) {
        drop_where(LV_IMAGE_SRC_UNKNOWN, nullptr, true);
        return;
    }
    drop_where(lv_image_src_get_type(src), src, false);
}

bool lv_image_cache_is_enabled(void) {
    return cache.max_size > 0;
}

// Without evict_now the excess stays until a later close or insertion evicts it. A size of 0 stops
// both look-ups and insertions.
void lv_image_cache_resize(uint32_t new_size, bool evict_now) {
    cache.max_size = new_size;
    if(evict_now) cache_evict(0);
}

// Entries in use count, but dropped ones waiting for their last close do not.
uint32_t lv_image_cache_get_count(void) {
    return (uint32_t)cache.entries.size();
}

} // extern "C"
