// Our own code standing in for LVGL 9.2: image drawing in the software
// renderer (every colour format the decoders give, recolour, opacity,
// nearest-pixel scaling and tiling) and the image widget.

#include <cstring>
#include <vector>

#include "lv_internal.h"

using namespace lvgl_internal;

namespace {

// Writes copies of a `bits`-wide value side by side until 8 bits are full. With 2 bits, v = 2
// lands at shifts 6, 4, 2 and 0 and gives 128 + 32 + 8 + 2 = 170. `bits` must not be 0, as the
// loop would then never advance.
uint8_t expand_bits(uint32_t v, uint32_t bits) {
    // Repeat the bit pattern so full stays 255 and zero stays 0.
    uint32_t out = 0;
    for(int32_t shift = 8 - (int32_t)bits; shift > -(int32_t)bits; shift -= (int32_t)bits) {
        out |= shift >= 0 ? v << shift : v >> -shift;
    }
    return (uint8_t)out;
}

// Reads the pixel low byte first and widens each channel by refilling its low bits from its own
// top bits: a 5-bit 16 becomes 128 | 4 = 132, and 31 becomes 255. The result lists blue first, in
// the field order of lv_color32_t.
lv_color32_t rgb565(const uint8_t* p) {
    uint16_t v = (uint16_t)(p[0] | (p[1] << 8));
    uint8_t r = (uint8_t)((v >> 11) & 0x1F), g = (uint8_t)((v >> 5) & 0x3F), b = (uint8_t)(v & 0x1F);
    return {(uint8_t)((b << 3) | (b >> 2)), (uint8_t)((g << 2) | (g >> 4)), (uint8_t)((r << 3) | (r >> 2)), 255};
}

// Count of 4-byte colours that stand before the pixel rows. The 0 for other formats lets sample
// use one row formula for them all.
uint32_t palette_entries(lv_color_format_t cf) {
    switch(cf) {
    case LV_COLOR_FORMAT_I1:
        return 2;
    case LV_COLOR_FORMAT_I2:
        return 4;
    case LV_COLOR_FORMAT_I4:
        return 16;
    case LV_COLOR_FORMAT_I8:
        return 256;
    default:
        return 0;
    }
}

// One pixel of a decoded buffer; `row_base` is the buffer row of image row
// y (0 unless the buffer holds a single row). Alpha-only formats give the
// recolour colour.
lv_color32_t sample(const lv_draw_buf_t* buf, int32_t x, int32_t y, lv_color_t alpha_color) {
    auto cf = (lv_color_format_t)buf->header.cf;
    uint32_t stride = buf->header.stride;
    const uint8_t* d = buf->data;
    uint32_t pal = palette_entries(cf);
    // Pixel rows start after the palette, so an I4 buffer has its first row 16 * 4 = 64 bytes in;
    // without a palette the offset is 0.
    const uint8_t* row = d + pal * 4 + (size_t)y * stride;
    lv_color32_t c{0, 0, 0, 255};
    switch(cf) {
    case LV_COLOR_FORMAT_RGB888:
        c = {row[x * 3], row[x * 3 + 1], row[x * 3 + 2], 255};
        break;
    case LV_COLOR_FORMAT_ARGB8888:
        c = {row[x * 4], row[x * 4 + 1], row[x * 4 + 2], row[x * 4 + 3]};
        // Undoes premultiplication, since the blending takes straight colours: blue 64 at alpha
        // 128 becomes 64 * 255 / 128 = 127. Alpha 0 is left out because it would divide by zero,
        // and 255 because nothing changes. The clamp catches a channel larger than its alpha, such
        // as 200 at alpha 100, which would give 510.
        if((buf->header.flags & LV_IMAGE_FLAGS_PREMULTIPLIED) && c.alpha > 0 && c.alpha < 255) {
            c.blue = (uint8_t)LV_MIN(255, c.blue * 255 / c.alpha);
            c.green = (uint8_t)LV_MIN(255, c.green * 255 / c.alpha);
            c.red = (uint8_t)LV_MIN(255, c.red * 255 / c.alpha);
        }
        break;
    case LV_COLOR_FORMAT_XRGB8888:
        c = {row[x * 4], row[x * 4 + 1], row[x * 4 + 2], 255};
        break;
    case LV_COLOR_FORMAT_RGB565:
        c = rgb565(row + x * 2);
        break;
    // Three bytes a pixel: the two of RGB565, then alpha.
    case LV_COLOR_FORMAT_ARGB8565:
        c = rgb565(row + x * 3);
        c.alpha = row[x * 3 + 2];
        break;
    case LV_COLOR_FORMAT_RGB565A8: {
        c = rgb565(row + x * 2);
        // The alpha plane follows the `h` colour rows of the buffer. It has one byte a pixel
        // against two for colour, hence half the stride.
        const uint8_t* alpha = d + (size_t)stride * buf->header.h + (size_t)y * (stride / 2);
        c.alpha = alpha[x];
        break;
    }
    case LV_COLOR_FORMAT_L8:
        c = {row[x], row[x], row[x], 255};
        break;
    case LV_COLOR_FORMAT_AL88:
        c = {row[x * 2], row[x * 2], row[x * 2], row[x * 2 + 1]};
        break;
    case LV_COLOR_FORMAT_A8:
    case LV_COLOR_FORMAT_A4:
    case LV_COLOR_FORMAT_A2:
    case LV_COLOR_FORMAT_A1: {
        uint32_t bpp = lv_color_format_get_bpp(cf);
        uint32_t bit = (uint32_t)x * bpp;
        // The leftmost pixel sits in the highest bits of a byte. For x = 5 at 2 bits, `bit` is 10,
        // so byte 1 is shifted right by 8 - 2 - 2 = 4 and masked with 3. At 8 bits the shift is 0
        // and the whole byte remains.
        uint32_t v = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        c = {alpha_color.blue, alpha_color.green, alpha_color.red, expand_bits(v, bpp)};
        break;
    }
    case LV_COLOR_FORMAT_I1:
    case LV_COLOR_FORMAT_I2:
    case LV_COLOR_FORMAT_I4:
    case LV_COLOR_FORMAT_I8: {
        uint32_t bpp = lv_color_format_get_bpp(cf);
        uint32_t bit = (uint32_t)x * bpp;
        uint32_t idx = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        // The index selects from the palette at the very start of the buffer, not from `row`, and
        // the alpha comes from the palette entry too.
        const uint8_t* p = d + idx * 4;
        c = {p[0], p[1], p[2], p[3]};
        break;
    }
    // A format not handled above comes out fully transparent, so blit leaves the layer as it was
    // instead of drawing garbage.
    default:
        c.alpha = 0;
        break;
    }
    return c;
}

// Maps a screen coordinate to an image coordinate; false outside a
// non-tiled image.
bool map_coord(int32_t v, int32_t start, int32_t scale, int32_t size, bool tile, int32_t* out) {
    // Scale 256 is natural size. At 512 a pixel 3 to the right of `start` gives 3 * 256 / 512 = 1,
    // so image pixels are doubled. The product is formed in 64 bits so that far-off coordinates
    // don't overflow.
    int64_t rel = (int64_t)(v - start) * 256 / (scale > 0 ? scale : 256);
    // Left of or above the start the result must round away from zero. At scale 512, one pixel
    // before the start gives -(767 / 512) = -1; plain division would give 0 and draw the first
    // image pixel outside the image.
    if(v < start) rel = -(((int64_t)(start - v) * 256 + scale - 1) / scale);
    if(tile) {
        // C++ keeps the sign of the dividend in a remainder, so -1 in an image 4 wide stays -1
        // until `size` is added, giving 3, the last pixel of the tile before.
        rel %= size;
        if(rel < 0) rel += size;
    } else if(rel < 0 || rel >= size) {
        return false;
    }
    *out = (int32_t)rel;
    return true;
}

// One row of blit for an ARGB8888 image, or one without alpha (RGB888 or
// XRGB8888: the back panel's mirror of the front), at full opacity without
// recolour onto an RGB888 or L8 layer: opaque pixels are written as
// blend_span writes them, the others blended as blit blends them. True
// when every column was written opaque.
bool blit_plain_row(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t& draw, const lv_draw_buf_t* buf,
                    const int32_t* columns, int32_t y, int32_t by) {
    const lv_area_t& ba = layer->buf_area;
    const bool row_inside = y >= ba.y1 && y <= ba.y2;
    // `by` is the row within `buf`, which is 0 when the buffer holds a single image row, while `y`
    // is the screen row.
    const uint8_t* src = buf->data + (size_t)by * buf->header.stride;
    const bool alpha = buf->header.cf == LV_COLOR_FORMAT_ARGB8888;
    const size_t src_size = buf->header.cf == LV_COLOR_FORMAT_RGB888 ? 3 : 4;
    uint8_t* dst_row = layer->draw_buf->data + (size_t)(y - ba.y1) * layer->draw_buf->header.stride;
    const bool l8 = layer->color_format == LV_COLOR_FORMAT_L8;
    bool opaque = true;
    for(int32_t x = draw.x1; x <= draw.x2; x++) {
        const int32_t ix = columns[x - draw.x1];
        // A column without an image pixel keeps what was under it, so the row can't serve as a
        // source for copies.
        if(ix < 0) {
            opaque = false;
            continue;
        }
        const uint8_t* s = src + (size_t)ix * src_size;
        // Source bytes can be used directly here, even if flagged premultiplied, because
        // premultiplying changes nothing at full alpha.
        if(!alpha || s[3] == LV_OPA_COVER) {
            // Pixels outside the buffer are skipped without clearing `opaque`. That is harmless
            // because blit checks the row against the buffer before remembering it, and allows
            // copies only if the drawn width lies within the buffer.
            if(!row_inside || x < ba.x1 || x > ba.x2) continue;
            if(l8) {
                dst_row[x - ba.x1] = lv_color_luminance(lv_color_make(s[2], s[1], s[0]));
            } else {
                uint8_t* d = dst_row + (size_t)(x - ba.x1) * 3;
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
            }
            continue;
        }
        opaque = false;
        if(s[3] == 0) continue;
        // Translucent pixels go through sample so that a premultiplied source is converted. Their
        // alpha is used unscaled, as blit takes this path at full opacity only.
        const lv_color32_t c = sample(buf, ix, by, dsc->recolor);
        blend_pixel(layer, x, y, lv_color_make(c.red, c.green, c.blue), (lv_opa_t)c.alpha);
    }
    return opaque;
}

// One row of blit for an ARGB8888 image without recolour added onto an
// RGB888 or L8 layer (an animated wave over a card): each opaque pixel as
// blend_pixel adds it, black ones, which add nothing, skipped; translucent
// ones blended as blit blends them.
void blit_additive_row(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t& draw,
                       const lv_draw_buf_t* buf, const int32_t* columns, int32_t y, int32_t by) {
    const lv_area_t& ba = layer->buf_area;
    if(y < ba.y1 || y > ba.y2) return;
    const uint8_t* src = buf->data + (size_t)by * buf->header.stride;
    uint8_t* dst_row = layer->draw_buf->data + (size_t)(y - ba.y1) * layer->draw_buf->header.stride;
    const bool l8 = layer->color_format == LV_COLOR_FORMAT_L8;
    // The loop is clipped to the buffer because the opaque pixels below are written without a
    // further bounds check. `columns` still counts from draw.x1, not from the clipped start.
    for(int32_t x = LV_MAX(draw.x1, ba.x1); x <= LV_MIN(draw.x2, ba.x2); x++) {
        const int32_t ix = columns[x - draw.x1];
        if(ix < 0) continue;
        const uint8_t* s = src + (size_t)ix * 4;
        if(s[3] != LV_OPA_COVER) {
            const lv_color32_t c = sample(buf, ix, by, dsc->recolor);
            // Pixel alpha and image opacity multiply: 128 and 128 give 16384 / 255 = 64. A product
            // that rounds to 0 is not drawn.
            const uint32_t a = (uint32_t)c.alpha * dsc->opa / 255;
            if(a) blend_pixel(layer, x, y, lv_color_make(c.red, c.green, c.blue), (lv_opa_t)a);
            continue;
        }
        // For an opaque pixel the product of alpha and opacity is just the opacity.
        const uint32_t a = dsc->opa;
        if((s[0] | s[1] | s[2]) == 0) continue;
        if(l8) {
            uint8_t* d = dst_row + (x - ba.x1);
            *d = add_channel(lv_color_luminance(lv_color_make(s[2], s[1], s[0])), *d, a);
        } else {
            uint8_t* d = dst_row + (size_t)(x - ba.x1) * 3;
            d[0] = add_channel(s[0], d[0], a);
            d[1] = add_channel(s[1], d[1], a);
            d[2] = add_channel(s[2], d[2], a);
        }
    }
}

// Draws the part of the image inside `draw`. With row_y = -1, `buf` holds the whole image;
// otherwise it holds the single image row row_y, and screen rows that map to other image rows are
// passed over. img_w and img_h are the full image's size in both cases, since map_coord needs it
// for limits and tiling.
void blit(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t& draw, const lv_draw_buf_t* buf,
          int32_t row_y, int32_t img_w, int32_t img_h) {
    const lv_area_t& ia = dsc->image_area;
    bool tile = dsc->tile;
    // Every row maps its columns alike: the image column of each screen
    // column once, -1 where none. A display's width of them fits on the
    // stack; the heap is only asked for wider areas.
    constexpr size_t StackColumns = 256;
    const size_t width = (size_t)lv_area_get_width(&draw);
    int32_t stack_columns[StackColumns];
    // Sized 0 when the stack array suffices, which keeps the usual case free of an allocation.
    std::vector<int32_t> heap_columns(width > StackColumns ? width : 0);
    int32_t* const columns = width > StackColumns ? heap_columns.data() : stack_columns;
    for(int32_t x = draw.x1; x <= draw.x2; x++) {
        int32_t ix;
        columns[(size_t)(x - draw.x1)] = map_coord(x, ia.x1, dsc->scale_x, img_w, tile, &ix) ? ix : -1;
    }
    // A row whose every pixel was written opaque, as it is, does not depend
    // on what was under it: the next row of the same image row (an image
    // scaled up) is a copy of it.
    const lv_area_t& ba = layer->buf_area;
    const lv_color_format_t cf = layer->color_format;
    const bool written_as_is = cf == LV_COLOR_FORMAT_RGB888 || cf == LV_COLOR_FORMAT_XRGB8888 ||
                               cf == LV_COLOR_FORMAT_ARGB8888 || cf == LV_COLOR_FORMAT_L8 || cf == LV_COLOR_FORMAT_A8;
    // The horizontal limits matter because the copy moves the full drawn width with memcpy, which
    // would otherwise run past the ends of the buffer row. Other blend modes are excluded since
    // their result depends on what lies below.
    const bool copy_rows =
        written_as_is && layer->blend_mode == LV_BLEND_MODE_NORMAL && draw.x1 >= ba.x1 && draw.x2 <= ba.x2;
    const size_t px_size = lv_color_format_get_size(layer->color_format);
    const uint32_t stride = layer->draw_buf->header.stride;
    auto row_at = [&](int32_t y) {
        return layer->draw_buf->data + (size_t)(y - ba.y1) * stride + (size_t)(draw.x1 - ba.x1) * px_size;
    };
    // An ARGB8888 image drawn as it is (an animation's canvas), or one
    // without alpha (the mirror), onto a buffer its opaque pixels are
    // written to directly.
    const lv_color_format_t src_cf = (lv_color_format_t)buf->header.cf;
    // These conditions must stay in step with blit_plain_row, which ignores opacity and recolour
    // and writes only 3-byte or 1-byte pixels. The recolour threshold is the same one the general
    // loop uses.
    const bool plain = (src_cf == LV_COLOR_FORMAT_ARGB8888 || src_cf == LV_COLOR_FORMAT_RGB888 ||
                        src_cf == LV_COLOR_FORMAT_XRGB8888) &&
                       dsc->opa == LV_OPA_COVER && dsc->recolor_opa <= LV_OPA_MIN &&
                       layer->blend_mode == LV_BLEND_MODE_NORMAL &&
                       (cf == LV_COLOR_FORMAT_RGB888 || cf == LV_COLOR_FORMAT_L8);
    const bool additive_argb = src_cf == LV_COLOR_FORMAT_ARGB8888 && dsc->recolor_opa <= LV_OPA_MIN &&
                               layer->blend_mode == LV_BLEND_MODE_ADDITIVE &&
                               (cf == LV_COLOR_FORMAT_RGB888 || cf == LV_COLOR_FORMAT_L8);
    // The last row written fully opaque, as image row and screen row. Image rows from map_coord
    // are never negative, so -1 matches none.
    int32_t opaque_iy = -1, opaque_y = 0;
    for(int32_t y = draw.y1; y <= draw.y2; y++) {
        int32_t iy;
        if(!map_coord(y, ia.y1, dsc->scale_y, img_h, tile, &iy)) continue;
        if(row_y >= 0 && iy != row_y) continue;
        // At scale_y 512, two screen rows share an image row: the first is drawn pixel by pixel,
        // the second copied here. The remembered row stays the first one, which is still intact
        // for a third or later copy.
        if(copy_rows && iy == opaque_iy && y >= ba.y1 && y <= ba.y2) {
            memcpy(row_at(y), row_at(opaque_y), (size_t)lv_area_get_width(&draw) * px_size);
            continue;
        }
        // A single-row buffer has its data in row 0, whichever image row it stands for.
        int32_t by = row_y >= 0 ? 0 : iy;
        bool opaque = true;
        if(plain) {
            opaque = blit_plain_row(layer, dsc, draw, buf, columns, y, by);
        } else if(additive_argb) {
            // What an added row shows depends on what was under it.
            opaque = false;
            blit_additive_row(layer, dsc, draw, buf, columns, y, by);
        } else {
            for(int32_t x = draw.x1; x <= draw.x2; x++) {
                const int32_t ix = columns[(size_t)(x - draw.x1)];
                if(ix < 0) {
                    opaque = false;
                    continue;
                }
                lv_color32_t c = sample(buf, ix, by, dsc->recolor);
                // Reaches 255 only if both the pixel and the image are fully opaque, so a faded
                // image never qualifies for row copying.
                uint32_t a = (uint32_t)c.alpha * dsc->opa / 255;
                if(a != LV_OPA_COVER) opaque = false;
                if(a == 0) continue;
                lv_color_t col = lv_color_make(c.red, c.green, c.blue);
                // Recolour changes the colour and leaves the alpha computed above alone, so
                // transparent parts of an image stay transparent.
                if(dsc->recolor_opa > LV_OPA_MIN) col = lv_color_mix(dsc->recolor, col, dsc->recolor_opa);
                // An opaque pixel is written as it is (most of an animation's).
                if(a == LV_OPA_COVER)
                    blend_span(layer, y, x, x, col, LV_OPA_COVER);
                else
                    blend_pixel(layer, x, y, col, (lv_opa_t)a);
            }
        }
        // A row outside the buffer was never stored, so there would be nothing to copy from;
        // forgetting it forces the next row to be drawn.
        if(opaque && y >= ba.y1 && y <= ba.y2) {
            opaque_iy = iy;
            opaque_y = y;
        } else {
            opaque_iy = -1;
        }
    }
}

// An unchecked cast: `obj` must have been created with lv_image_class, or a class derived from it,
// or the fields read lie beyond the object.
lv_image_t* as_image(const lv_obj_t* obj) {
    return reinterpret_cast<lv_image_t*>(const_cast<lv_obj_t*>(obj));
}

// A file path is the widget's own copy, made in lv_image_set_src, and is freed; a variable source
// belongs to the caller and is just dropped. Width, height and format are left for the caller to
// update.
void free_src(lv_image_t* img) {
    if(img->src && img->src_type == LV_IMAGE_SRC_FILE) lv_free(const_cast<void*>(img->src));
    img->src = nullptr;
    img->src_type = LV_IMAGE_SRC_UNKNOWN;
}

void draw_image_obj(lv_obj_t* obj, lv_layer_t* layer) {
    lv_image_t* img = as_image(obj);
    // The size check also protects the stretch divisions below, which divide by w and h.
    if(img->src == nullptr || img->w <= 0 || img->h <= 0) return;
    if(img->src_type != LV_IMAGE_SRC_FILE && img->src_type != LV_IMAGE_SRC_VARIABLE) return;
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    int32_t cw = lv_area_get_width(&content), ch = lv_area_get_height(&content);
    lv_draw_image_dsc_t dsc;
    lv_draw_image_dsc_init(&dsc);
    lv_obj_init_draw_image_dsc(obj, LV_PART_MAIN, &dsc);
    if(dsc.opa <= LV_OPA_MIN) return;
    dsc.src = img->src;
    dsc.scale_x = (int32_t)img->scale_x;
    dsc.scale_y = (int32_t)img->scale_y;
    dsc.antialias = img->antialias;
    // Replaces the blend mode just taken from the style with the widget's own setting.
    dsc.blend_mode = (lv_blend_mode_t)img->blend_mode;
    auto align = (lv_image_align_t)img->align;
    if(align == LV_IMAGE_ALIGN_STRETCH) {
        // Stretching sets the scale from the content size, overriding the widget's scale: an image
        // 40 wide in 100 gets 100 * 256 / 40 = 640, which makes it 100 wide again below.
        dsc.scale_x = cw * 256 / img->w;
        dsc.scale_y = ch * 256 / img->h;
    }
    int32_t sw = img->w * dsc.scale_x / 256, sh = img->h * dsc.scale_y / 256;
    int32_t x = content.x1, y = content.y1;
    // Places the scaled image within the content. With 100 available and 40 needed, centring moves
    // it by 30 and right alignment by 60. An image larger than the content gets a negative shift
    // and overhangs, equally on both sides when centred.
    switch(align) {
    case LV_IMAGE_ALIGN_TOP_MID:
        x += (cw - sw) / 2;
        break;
    case LV_IMAGE_ALIGN_TOP_RIGHT:
        x += cw - sw;
        break;
    case LV_IMAGE_ALIGN_BOTTOM_LEFT:
        y += ch - sh;
        break;
    case LV_IMAGE_ALIGN_BOTTOM_MID:
        x += (cw - sw) / 2;
        y += ch - sh;
        break;
    case LV_IMAGE_ALIGN_BOTTOM_RIGHT:
        x += cw - sw;
        y += ch - sh;
        break;
    case LV_IMAGE_ALIGN_LEFT_MID:
        y += (ch - sh) / 2;
        break;
    case LV_IMAGE_ALIGN_RIGHT_MID:
        x += cw - sw;
        y += (ch - sh) / 2;
        break;
    case LV_IMAGE_ALIGN_DEFAULT:
    case LV_IMAGE_ALIGN_CENTER:
    case LV_IMAGE_ALIGN_AUTO_TRANSFORM:
        x += (cw - sw) / 2;
        y += (ch - sh) / 2;
        break;
    default:
        break; // top left, stretch, tile
    }
    // Added after alignment, so the offset moves an aligned image and shifts the phase of a tiled
    // pattern.
    x += img->offset.x;
    y += img->offset.y;
    dsc.tile = align == LV_IMAGE_ALIGN_TILE;
    lv_area_set(&dsc.image_area, x, y, x + sw - 1, y + sh - 1);
    // For tiling, image_area is one tile that fixes the origin, and the content area is what gets
    // filled. Otherwise the image's own area is drawn, which may reach beyond the content and is
    // then cut by the layer's clip area.
    lv_draw_image(layer, &dsc, dsc.tile ? &content : &dsc.image_area);
}

// Starts with no source, which draw_image_obj takes as nothing to draw, and at natural scale, as a
// scale of 0 would be refused by lv_draw_image.
void image_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_image_t* img = as_image(obj);
    img->src = nullptr;
    img->src_type = LV_IMAGE_SRC_UNKNOWN;
    img->w = 0;
    img->h = 0;
    img->scale_x = LV_SCALE_NONE;
    img->scale_y = LV_SCALE_NONE;
    img->antialias = 1;
    img->align = LV_IMAGE_ALIGN_CENTER;
    img->blend_mode = LV_BLEND_MODE_NORMAL;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_ADV_HITTEST);
}

void image_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    free_src(as_image(obj));
}

void image_event(const lv_obj_class_t*, lv_event_t* e) {
    // The base class handles the event first; if it reports anything but OK, the object must not
    // be touched further.
    if(lv_obj_event_base(&lv_image_class, e) != LV_RESULT_OK) return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    lv_image_t* img = as_image(obj);
    switch(lv_event_get_code(e)) {
    case LV_EVENT_GET_SELF_SIZE: {
        lv_point_t* p = lv_event_get_self_size_info(e);
        // Relies on the order of the alignment values: stretch and those after it take their size
        // from the object, so reporting an image size would be circular.
        if(img->align >= LV_IMAGE_ALIGN_STRETCH) break; // sized by the object
        // Reports the scaled size, 80 for an image 40 wide at scale 512, and never lowers a larger
        // size already in the event.
        p->x = LV_MAX(p->x, (int32_t)(img->w * (int32_t)img->scale_x / 256));
        p->y = LV_MAX(p->y, (int32_t)(img->h * (int32_t)img->scale_y / 256));
        break;
    }
    case LV_EVENT_DRAW_MAIN:
        draw_image_obj(obj, lv_event_get_layer(e));
        break;
    default:
        break;
    }
}

// For changes that may alter the content size. lv_image_set_src and lv_image_set_scale also
// invalidate before their change, so that the old area is redrawn if the object shrinks.
void refresh(lv_obj_t* obj) {
    lv_obj_refresh_self_size(obj);
    lv_obj_invalidate(obj);
}

} // namespace

extern "C" {

// Opacity and scale need values other than 0, or lv_draw_image would return at once. The source
// stays null and must be set by the caller.
void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc) {
    memset(dsc, 0, sizeof(*dsc));
    dsc->opa = LV_OPA_COVER;
    dsc->scale_x = LV_SCALE_NONE;
    dsc->scale_y = LV_SCALE_NONE;
    dsc->antialias = 1;
    dsc->recolor = lv_color_black();
    dsc->base.dsc_size = sizeof(*dsc);
    // An empty area, with x2 below x1, tells lv_draw_image to use its `coords` as the image area.
    lv_area_set(&dsc->image_area, 0, 0, -1, -1);
}

void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords) {
    if(layer == nullptr || layer->draw_buf == nullptr || dsc->src == nullptr || dsc->opa <= LV_OPA_MIN) return;
    if(dsc->scale_x <= 0 || dsc->scale_y <= 0) return;
    lv_area_t draw;
    // Clipping comes before opening the decoder, so an image wholly out of view costs no decoding.
    if(!lv_area_intersect(&draw, coords, &layer->_clip_area)) return;
    lv_image_decoder_dsc_t dec;
    if(lv_image_decoder_open(&dec, dsc->src, nullptr) != LV_RESULT_OK) return;
    lv_draw_image_dsc_t d = *dsc;
    if(d.image_area.x2 < d.image_area.x1) d.image_area = *coords;
    // The blend mode travels on the layer, so it is switched for this image and put back at the
    // end; a normal mode in the descriptor keeps whatever the layer has. Nothing between opening
    // and closing the decoder may return early, or the restore and the close would be missed.
    uint8_t blend_ori = layer->blend_mode;
    if(d.blend_mode != LV_BLEND_MODE_NORMAL) layer->blend_mode = d.blend_mode;
    auto w = (int32_t)dec.header.w, h = (int32_t)dec.header.h;
    if(w > 0 && h > 0) {
        if(dec.decoded != nullptr) {
            blit(layer, &d, draw, dec.decoded, -1, w, h);
        } else {
            // Row by row from the decoder.
            lv_area_t full{0, 0, w - 1, h - 1};
            // The LV_COORD_MIN values mark that no part has been fetched yet; the decoder then
            // advances `part` on each call until it reports no more. blit reads just the first
            // buffer row, so a part has to be one row high.
            lv_area_t part{LV_COORD_MIN, LV_COORD_MIN, LV_COORD_MIN, LV_COORD_MIN};
            while(lv_image_decoder_get_area(&dec, &full, &part) == LV_RESULT_OK && dec.decoded != nullptr) {
                blit(layer, &d, draw, dec.decoded, part.y1, w, h);
            }
        }
    }
    layer->blend_mode = blend_ori;
    lv_image_decoder_close(&dec);
}

// Returns as soon as the image is invisible, leaving recolour and blend mode as they were; callers
// should test `opa` before relying on them.
void lv_obj_init_draw_image_dsc(lv_obj_t* obj, uint32_t part, lv_draw_image_dsc_t* d) {
    d->base.obj = obj;
    d->base.part = part;
    d->opa = lv_obj_get_style_image_opa(obj, part);
    if(d->opa <= LV_OPA_MIN) return;
    lv_opa_t opa = lv_obj_get_style_opa_recursive(obj, part);
    // Combines the object's opacity with the image's: 128 and 255 give 32640 >> 8 = 127. Near-full
    // opacity skips the step, because the shift by 8 would darken even 255 with 255 to 254.
    if(opa < LV_OPA_MAX) d->opa = (lv_opa_t)((opa * d->opa) >> 8);
    if(d->opa <= LV_OPA_MIN) return;
    d->recolor = lv_obj_get_style_image_recolor(obj, part);
    d->recolor_opa = lv_obj_get_style_image_recolor_opa(obj, part);
    d->blend_mode = lv_obj_get_style_blend_mode(obj, part);
}

// The instance size is that of lv_image_t, which as_image depends on. The default content size in
// both directions is answered by the self-size event in image_event.
const lv_obj_class_t lv_image_class = {
    &lv_obj_class,
    image_constructor,
    image_destructor,
    image_event,
    nullptr,
    "image",
    LV_SIZE_CONTENT,
    LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_FALSE,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
    sizeof(lv_image_t),
    0,
};

lv_obj_t* lv_image_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_image_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// Changes the source only once its header could be read: on failure the previous image stays in
// place and keeps being drawn. Null removes the image and sets its size to 0.
void lv_image_set_src(lv_obj_t* obj, const void* src) {
    LV_ASSERT_NULL(obj);
    lv_image_t* img = as_image(obj);
    lv_obj_invalidate(obj);
    if(src == nullptr) {
        free_src(img);
        img->w = 0;
        img->h = 0;
        img->cf = LV_COLOR_FORMAT_UNKNOWN;
        refresh(obj);
        return;
    }
    lv_image_src_t type = lv_image_src_get_type(src);
    lv_image_header_t header;
    if(type == LV_IMAGE_SRC_UNKNOWN || lv_image_decoder_get_info(src, &header) != LV_RESULT_OK) {
        // Only a file source is a string that can be printed with %s.
        if(type == LV_IMAGE_SRC_FILE)
            LV_LOG_WARN("failed to get image info of %s", static_cast<const char*>(src));
        else
            LV_LOG_WARN("failed to get image info");
        return;
    }
    if(type == LV_IMAGE_SRC_FILE) {
        // The same path may come back from lv_image_get_src: copy first.
        size_t n = strlen(static_cast<const char*>(src)) + 1;
        char* copy = static_cast<char*>(lv_malloc(n));
        LV_ASSERT_MALLOC(copy);
        memcpy(copy, src, n);
        free_src(img);
        img->src = copy;
    } else {
        // The pointer itself is kept, so a variable source must outlive its use by the widget.
        free_src(img);
        img->src = src;
    }
    // Has to follow free_src, which resets the type to unknown; a file path left with that type
    // would neither be drawn nor freed.
    img->src_type = type;
    img->w = header.w;
    img->h = header.h;
    img->cf = header.cf;
    refresh(obj);
}

// For a file this is the widget's own copy of the path, valid until the source is replaced or the
// object deleted. Null if no source is set.
const void* lv_image_get_src(lv_obj_t* obj) {
    return as_image(obj)->src;
}

// Moves the picture inside the object without affecting its size, so a redraw is enough.
void lv_image_set_offset_x(lv_obj_t* obj, int32_t x) {
    as_image(obj)->offset.x = x;
    lv_obj_invalidate(obj);
}

void lv_image_set_offset_y(lv_obj_t* obj, int32_t y) {
    as_image(obj)->offset.y = y;
    lv_obj_invalidate(obj);
}

// 256 is natural size and 128 half. Zero is raised to 1 because lv_draw_image refuses scales of 0
// or less. Stretch alignment replaces this scale when drawing.
void lv_image_set_scale(lv_obj_t* obj, uint32_t zoom) {
    if(zoom == 0) zoom = 1;
    lv_image_t* img = as_image(obj);
    lv_obj_invalidate(obj);
    img->scale_x = zoom;
    img->scale_y = zoom;
    refresh(obj);
}

// Needs a size refresh as well as a redraw, since switching to or from stretch or tile changes
// whether the image size counts towards the object's.
void lv_image_set_inner_align(lv_obj_t* obj, lv_image_align_t align) {
    as_image(obj)->align = align;
    refresh(obj);
}

lv_image_align_t lv_image_get_inner_align(lv_obj_t* obj) {
    return (lv_image_align_t)as_image(obj)->align;
}

void lv_image_set_antialias(lv_obj_t* obj, bool antialias) {
    as_image(obj)->antialias = antialias;
    lv_obj_invalidate(obj);
}

// Takes precedence over the blend mode from the object's style when the image is drawn.
void lv_image_set_blend_mode(lv_obj_t* obj, lv_blend_mode_t blend_mode) {
    as_image(obj)->blend_mode = blend_mode;
    lv_obj_invalidate(obj);
}

// Size of the source in its own pixels, before scaling; 0 without a source.
int32_t lv_image_get_src_width(lv_obj_t* obj) {
    return as_image(obj)->w;
}
int32_t lv_image_get_src_height(lv_obj_t* obj) {
    return as_image(obj)->h;
}

} // extern "C"
