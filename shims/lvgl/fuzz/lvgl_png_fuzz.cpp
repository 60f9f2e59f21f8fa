// libFuzzer target: PNG data from outside (app icons, theme pictures on
// storage) must decode or fail to open, never be read or written out of
// bounds. The decoded pixels are read back to catch a short buffer.

#include <cstdint>
#include <vector>

#include "lvgl/lvgl.h"

namespace {

// Huge claimed sizes only measure the host's memory, not the decoder.
bool modest_size(const uint8_t* data, size_t size) {
    if(size < 24) return true;
    auto be32 = [&](size_t at) {
        return ((uint32_t)data[at] << 24) | ((uint32_t)data[at + 1] << 16) | ((uint32_t)data[at + 2] << 8) |
               data[at + 3];
    };
    return (uint64_t)be32(16) * be32(20) <= (1u << 20);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(!modest_size(data, size)) return 0;
    if(!lv_is_initialized()) {
        lv_init();
        lv_log_register_print_cb([](lv_log_level_t, const char*) {});
    }
    std::vector<uint8_t> copy(data, data + size);
    lv_image_dsc_t src{};
    src.header.magic = LV_IMAGE_HEADER_MAGIC;
    // Unknown: the binary decoder declines it, so only the PNG decoder runs.
    src.header.cf = LV_COLOR_FORMAT_UNKNOWN;
    src.data = copy.data();
    src.data_size = (uint32_t)copy.size();
    lv_image_decoder_args_t args{};
    args.no_cache = true;
    lv_image_decoder_dsc_t dec;
    if(lv_image_decoder_open(&dec, &src, &args) == LV_RESULT_OK && dec.decoded != nullptr) {
        const lv_draw_buf_t* buf = dec.decoded;
        uint32_t sum = 0;
        for(uint32_t y = 0; y < buf->header.h; y++) {
            const uint8_t* row = buf->data + (size_t)y * buf->header.stride;
            for(uint32_t x = 0; x < buf->header.w * 4u; x++)
                sum += row[x];
        }
        volatile uint32_t sink = sum;
        (void)sink;
    }
    lv_image_decoder_close(&dec);
    return 0;
}
