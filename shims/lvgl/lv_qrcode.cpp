// Our own code standing in for LVGL 9.2: the QR-code widget over the
// qrcodegen library.

#include "lvgl/lv_qrcode.h"

#include <cstring>
#include <optional>
#include <vector>

#include <qrcodegen/qrcodegen.hpp>

#include "lv_internal.h"

using qrcodegen::QrCode;
using qrcodegen::QrSegment;

namespace {

// Shows a QR code as an LVGL image backed by a square one-bit draw buffer with a two-colour
// palette. lv_qrcode_set_size must come first, as it creates the buffer; lv_qrcode_update then
// blanks it, picks a code version that fits and paints the modules. Colours are read from the
// widget whenever the buffer is blanked. The widget owns the buffer, and the image cache is told
// to drop it before it changes or is freed.
constexpr QrCode::Ecc kEcc = QrCode::Ecc::MEDIUM;
// These values are tied to the drawing code: blanking fills the pixels with zero bits, and a dark
// module sets bits to one.
constexpr uint32_t kLightIndex = 0;
constexpr uint32_t kDarkIndex = 1;

// Valid just for objects made with lv_qrcode_class, whose instance size reserves room for the
// whole lv_qrcode_t.
lv_qrcode_t* as_qrcode(lv_obj_t* obj) {
    return reinterpret_cast<lv_qrcode_t*>(obj);
}

// Modules per side: version 1 has 21, and each further version adds 4, up to 177 for version 40.
int version_size(int version) {
    return version * 4 + 17;
}

// The smallest version that holds the segment, or nothing when none does.
std::optional<int> min_fit_version(const QrSegment& segment) {
    try {
        // Mask 0: only the version is wanted, so skip the mask search.
        return QrCode::encodeSegments({segment}, kEcc, QrCode::MIN_VERSION, QrCode::MAX_VERSION, 0, false).getVersion();
    } catch(const qrcodegen::data_too_long&) {
        return std::nullopt;
    }
}

void set_palette_entry(lv_draw_buf_t* buf, uint32_t index, lv_color_t c) {
    uint8_t* p = buf->data + index * 4;
    p[0] = c.blue;
    p[1] = c.green;
    p[2] = c.red;
    p[3] = 0xFF;
}

// All light, palette refreshed, and the image cache told the pixels changed.
void clear(lv_obj_t* obj) {
    lv_qrcode_t* qr = as_qrcode(obj);
    lv_draw_buf_t* buf = qr->draw_buf;
    set_palette_entry(buf, kLightIndex, qr->light_color);
    set_palette_entry(buf, kDarkIndex, qr->dark_color);
    // The pixels start after the palette, two entries of 4 bytes each.
    memset(buf->data + 8, 0, (size_t)buf->header.stride * buf->header.h);
    lv_image_cache_drop(buf);
    lv_obj_invalidate(obj);
}

// Sets dark bits without clearing any, so the buffer must have been blanked before. The code is
// centred: a side of 100 with 21 modules gives a scale of 4, 84 pixels used and a margin of 8.
void draw_modules(lv_draw_buf_t* buf, const QrCode& code) {
    const int32_t side = (int32_t)buf->header.w;
    const int modules = code.getSize();
    const int scale = side / modules;
    const int margin = (side - modules * scale) / 2;
    uint8_t* plane = buf->data + 8;
    const uint32_t stride = buf->header.stride;
    for(int my = 0; my < modules; my++) {
        for(int mx = 0; mx < modules; mx++) {
            if(!code.getModule(mx, my)) continue;
            for(int py = margin + my * scale; py < margin + (my + 1) * scale; py++) {
                uint8_t* row = plane + (size_t)py * stride;
                for(int px = margin + mx * scale; px < margin + (mx + 1) * scale; px++) {
                    // For px = 10 this is byte 1 and bit 0x20, the third pixel from the left in
                    // that byte.
                    row[px / 8] |= (uint8_t)(0x80u >> (px % 8)); // most significant bit is the leftmost pixel
                }
            }
        }
    }
}

void qrcode_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_qrcode_t* qr = as_qrcode(obj);
    qr->draw_buf = nullptr;
    qr->dark_color = lv_color_black();
    qr->light_color = lv_color_white();
}

void qrcode_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_qrcode_t* qr = as_qrcode(obj);
    if(qr->draw_buf == nullptr) return;
    lv_image_cache_drop(qr->draw_buf);
    lv_draw_buf_destroy(qr->draw_buf);
    qr->draw_buf = nullptr;
}

} // namespace

extern "C" {

const lv_obj_class_t lv_qrcode_class = {
    &lv_image_class,
    qrcode_constructor,
    qrcode_destructor,
    nullptr,
    nullptr,
    "qrcode",
    LV_SIZE_CONTENT,
    LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_FALSE,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
    sizeof(lv_qrcode_t),
    0,
};

lv_obj_t* lv_qrcode_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_qrcode_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_qrcode_set_size(lv_obj_t* obj, int32_t size) {
    LV_ASSERT_NULL(obj);
    lv_qrcode_t* qr = as_qrcode(obj);
    lv_draw_buf_t* fresh =
        size > 0 ? lv_draw_buf_create((uint32_t)size, (uint32_t)size, LV_COLOR_FORMAT_I1, 0) : nullptr;
    // A size of zero or less ends up here too. The old buffer and its code stay in use.
    if(fresh == nullptr) {
        LV_LOG_ERROR("malloc failed for canvas buffer");
        return;
    }
    lv_draw_buf_t* old = qr->draw_buf;
    qr->draw_buf = fresh;
    clear(obj);
    // The image must point to the new buffer before the old one is destroyed below. The new buffer
    // is blank until the next lv_qrcode_update.
    lv_image_set_src(obj, fresh);
    if(old != nullptr) {
        lv_image_cache_drop(old);
        lv_draw_buf_destroy(old);
    }
}

lv_result_t lv_qrcode_update(lv_obj_t* obj, const void* data, uint32_t data_len) {
    LV_ASSERT_NULL(obj);
    lv_qrcode_t* qr = as_qrcode(obj);
    lv_draw_buf_t* buf = qr->draw_buf;
    if(buf == nullptr) {
        LV_LOG_ERROR("canvas draw buffer is NULL");
        return LV_RESULT_INVALID;
    }
    // Done before anything can fail, so a text that doesn't fit leaves a blank widget rather than
    // the previous code.
    clear(obj);
    if(data_len > 0) LV_ASSERT_NULL(data);
    const auto* bytes = static_cast<const uint8_t*>(data);
    const QrSegment segment = QrSegment::makeBytes(std::vector<uint8_t>(bytes, bytes + data_len));
    std::optional<int> version = min_fit_version(segment);
    if(!version) return LV_RESULT_INVALID;
    const int side = (int)buf->header.w;
    const int scale = side / version_size(*version);
    // The side has fewer pixels than the code has modules, such as 20 for the 21 of version 1.
    if(scale <= 0) return LV_RESULT_INVALID;
    // The largest code that keeps the scale: more error correction, same pixels per module.
    while(*version < QrCode::MAX_VERSION && version_size(*version + 1) * scale <= side)
        ++*version;
    try {
        // The version is pinned by passing it as both minimum and maximum. This time the library
        // picks the mask and may raise the error correction if the data still fits.
        draw_modules(buf, QrCode::encodeSegments({segment}, kEcc, *version, *version, -1, true));
    } catch(const qrcodegen::data_too_long&) {
        return LV_RESULT_INVALID;
    }
    return LV_RESULT_OK;
}

} // extern "C"
