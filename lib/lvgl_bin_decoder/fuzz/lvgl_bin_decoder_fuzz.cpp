// libFuzzer target: ".image" files from outside (storage) must be refused or
// decoded, never read out of bounds. The input is served as a file through
// an in-memory drive, opened whole and by rows, and also taken as a memory
// image (its first 12 bytes as the header).

#include <cstdint>
#include <cstring>
#include <vector>

#include "lvgl_bin_decoder/lv_bin_decoder.h"
#include "lvgl/lvgl.h"

namespace {

// A read cursor over the input. pos may lie past the end, since seeks are not bounded here;
// read_cb turns that into an empty read.
struct MemFile {
    const std::vector<uint8_t>* data;
    uint32_t pos;
};

std::vector<uint8_t> g_input;
// The single open file: each open rewinds it, so two handles open at once would share one
// position.
MemFile g_file;

void* open_cb(lv_fs_drv_t*, const char*, lv_fs_mode_t) {
    g_file = MemFile{&g_input, 0};
    return &g_file;
}
lv_fs_res_t close_cb(lv_fs_drv_t*, void*) {
    return LV_FS_RES_OK;
}
lv_fs_res_t read_cb(lv_fs_drv_t*, void* f, void* buf, uint32_t btr, uint32_t* br) {
    auto* m = static_cast<MemFile*>(f);
    uint32_t size = (uint32_t)m->data->size();
    // Testing pos first keeps size - pos from wrapping. With size 20, pos 15 and btr 12, n is 5; a
    // short read still returns OK and shows only in br.
    uint32_t n = m->pos >= size ? 0 : (btr < size - m->pos ? btr : size - m->pos);
    if(n) memcpy(buf, m->data->data() + m->pos, n);
    m->pos += n;
    *br = n;
    return LV_FS_RES_OK;
}
lv_fs_res_t seek_cb(lv_fs_drv_t*, void* f, uint32_t pos, lv_fs_whence_t whence) {
    auto* m = static_cast<MemFile*>(f);
    uint32_t size = (uint32_t)m->data->size();
    if(whence == LV_FS_SEEK_SET)
        m->pos = pos;
    else if(whence == LV_FS_SEEK_CUR)
        m->pos += pos;
    else
        m->pos = size + pos;
    return LV_FS_RES_OK;
}
lv_fs_res_t tell_cb(lv_fs_drv_t*, void* f, uint32_t* pos) {
    *pos = static_cast<MemFile*>(f)->pos;
    return LV_FS_RES_OK;
}

lv_fs_drv_t g_drv;

// Touches every byte of a decoded buffer so a short buffer shows.
uint32_t checksum(const lv_draw_buf_t* buf) {
    uint32_t sum = 0;
    for(uint32_t i = 0; i < buf->data_size; i++)
        sum += buf->data[i];
    return sum;
}

void open_whole_and_by_rows(const void* src, bool indexed) {
    lv_image_decoder_args_t args{};
    // Keeps finish() from caching the buffer, as the same path names different bytes on the next
    // input.
    args.no_cache = true;
    args.use_indexed = indexed;
    lv_image_decoder_dsc_t dsc;
    if(lv_image_decoder_open(&dsc, src, &args) != LV_RESULT_OK) return;
    volatile uint32_t sink = dsc.decoded ? checksum(dsc.decoded) : 0;
    (void)sink;
    lv_area_t full{0, 0, (int32_t)dsc.header.w - 1, (int32_t)dsc.header.h - 1};
    // Bounds the row loop: x2 and y2 are inclusive, so at most 65 by 65 pixels are requested.
    if(full.x2 > 64) full.x2 = 64;
    if(full.y2 > 64) full.y2 = 64;
    // LV_COORD_MIN in y1 makes bin_get_area allocate its row buffer and start at the first row;
    // later calls step part down until it passes full.y2.
    lv_area_t part{LV_COORD_MIN, LV_COORD_MIN, LV_COORD_MIN, LV_COORD_MIN};
    while(lv_image_decoder_get_area(&dsc, &full, &part) == LV_RESULT_OK) {
        sink = checksum(dsc.decoded);
    }
    lv_image_decoder_close(&dsc);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(!lv_is_initialized()) {
        lv_init();
        lv_bin_decoder_init();
        lv_fs_drv_init(&g_drv);
        g_drv.letter = 'C';
        g_drv.open_cb = open_cb;
        g_drv.close_cb = close_cb;
        g_drv.read_cb = read_cb;
        g_drv.seek_cb = seek_cb;
        g_drv.tell_cb = tell_cb;
        lv_fs_drv_register(&g_drv);
    }
    // Must precede the opens, which read g_input through open_cb's pointer.
    g_input.assign(data, data + size);
    open_whole_and_by_rows("/ext/fuzz.image", false);
    open_whole_and_by_rows("/ext/fuzz.image", true);

    if(size >= sizeof(lv_image_header_t)) {
        lv_image_dsc_t mem{};
        memcpy(&mem.header, data, sizeof mem.header);
        // LVGL tells paths, symbols and image descriptors apart by the first byte, so an arbitrary
        // one could make &mem pass for a string.
        mem.header.magic = LV_IMAGE_HEADER_MAGIC;
        // mem.data points into body, which must outlive both opens.
        std::vector<uint8_t> body(data + sizeof mem.header, data + size);
        mem.data = body.data();
        mem.data_size = (uint32_t)body.size();
        open_whole_and_by_rows(&mem, false);
        open_whole_and_by_rows(&mem, true);
    }
    return 0;
}
