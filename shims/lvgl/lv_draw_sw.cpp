// Our own code standing in for LVGL 9.2: the software renderer. Draws at
// once into RGB888, L8 or ARGB8888 buffers: rectangles with radius,
// gradients, borders and outlines, and text.

#include <cmath>
#include <cstring>
#include <string>

#include "lv_draw_layer.h"
#include "lv_internal.h"

using namespace lvgl_internal;

namespace {

// Draws rectangles and text into a pixel buffer, one row or pixel at a time. lv_draw_rect and
// lv_draw_label either queue a copy of their input on the layer or draw at once. Rectangles go
// through fill_rrect, which combines corner coverage, gradient and opacity, and labels through
// draw_glyph; both end in blend_pixel or blend_span, which know the buffer formats. The clip area
// and blend mode travel on the layer: the shape code applies the clip, while the blend functions
// check only the bounds of the buffer. Descriptors have to be initialised before the style readers
// fill them from an object.
inline uint8_t mix8(uint8_t src, uint8_t dst, uint8_t opa) {
    // Adding 127 rounds to the nearest value: 255 over 0 at opacity 128 is (32640 + 127) / 255 =
    // 128.
    return (uint8_t)(((uint32_t)src * opa + (uint32_t)dst * (255u - opa) + 127u) / 255u);
}

inline uint8_t blend_channel(uint8_t src, uint8_t dst, uint8_t opa, uint8_t mode) {
    int32_t v;
    switch(mode) {
    case LV_BLEND_MODE_ADDITIVE:
        return add_channel(src, dst, opa);
    case LV_BLEND_MODE_SUBTRACTIVE:
        // Worked out as a signed number, since it can fall below zero: 50 minus 200 gives -150,
        // which is held at 0.
        v = dst - ((src * opa + 127) / 255);
        return (uint8_t)LV_MAX(v, 0);
    case LV_BLEND_MODE_MULTIPLY:
        // Multiply and difference first work out the full-strength result, then mix it with the
        // old value by the opacity.
        return mix8((uint8_t)((src * dst + 127) / 255), dst, opa);
    case LV_BLEND_MODE_DIFFERENCE:
        return mix8((uint8_t)LV_ABS(src - dst), dst, opa);
    default:
        return mix8(src, dst, opa);
    }
}

bool antialias(const lv_layer_t* layer) {
    (void)layer;
    lv_display_t* d = lv_refr_get_disp_refreshing();
    // The layer plays no part in this. Outside a refresh there is no display to ask, and edges are
    // smoothed.
    return d == nullptr || lv_display_get_antialiasing(d);
}

// Coverage (0..255) of pixel (x, y) by the rounded rectangle a with radius
// r: the distance of the pixel's centre from the rectangle shrunk by r.
uint8_t rrect_coverage(const lv_area_t& a, int32_t r, int32_t x, int32_t y, bool aa) {
    if(x < a.x1 || x > a.x2 || y < a.y1 || y > a.y2) return 0;
    // Square corners need no partial coverage, as the edges lie exactly between pixels.
    if(r <= 0) return 255;
    float px = (float)x + 0.5f, py = (float)y + 0.5f;
    // The bounds of the rectangle shrunk by r. The far side adds 1 because x2 is the last pixel
    // inside while distances are taken from pixel centres: for 0 to 9 with r = 4 the bounds are 4
    // and 6.
    float ix1 = (float)(a.x1 + r), ix2 = (float)(a.x2 + 1 - r);
    float iy1 = (float)(a.y1 + r), iy2 = (float)(a.y2 + 1 - r);
    float dx = px < ix1 ? ix1 - px : (px > ix2 ? px - ix2 : 0.0f);
    float dy = py < iy1 ? iy1 - py : (py > iy2 ? py - iy2 : 0.0f);
    if(dx == 0.0f && dy == 0.0f) return 255;
    float d = std::sqrt(dx * dx + dy * dy);
    // The edge is softened over one pixel, half inside the radius and half outside. With the box 0
    // to 9 and r = 4, pixel (1, 1) is 3.54 away, so its coverage is 0.96, or 246; pixel (0, 0) is
    // 4.95 away and gets 0.
    float cov = (float)r - d + 0.5f;
    // Without smoothing, a pixel counts when its centre is no farther away than the radius.
    if(!aa) return cov >= 0.5f ? 255 : 0;
    if(cov <= 0.0f) return 0;
    if(cov >= 1.0f) return 255;
    return (uint8_t)(cov * 255.0f + 0.5f);
}

// Half the short side is the most a corner can take, so a very large radius gives round ends: 100
// on a 40 by 20 box becomes 10. Negative values become 0.
int32_t clamp_radius(int32_t r, const lv_area_t& a) {
    int32_t short_side = LV_MIN(lv_area_get_width(&a), lv_area_get_height(&a));
    return LV_MAX(0, LV_MIN(r, short_side / 2));
}

struct GradColor {
    lv_color_t color;
    lv_opa_t opa;
};

// The colour at position frac of a gradient that is range pixels long. Stops must be in rising
// order. Outside the first and last stop their colours go on unchanged.
GradColor grad_at(const lv_grad_dsc_t& g, int32_t range, int32_t frac) {
    uint8_t cnt = LV_MIN(g.stops_count, (uint8_t)LV_GRADIENT_MAX_STOPS);
    if(cnt == 0) return {lv_color_black(), LV_OPA_COVER};
    const lv_gradient_stop_t& first = g.stops[0];
    const lv_gradient_stop_t& last = g.stops[cnt - 1];
    // Stop positions are in 1/256 of the range: for 200 pixels, a stop at 255 lies at pixel 199.
    int32_t min = (first.frac * range) >> 8;
    if(frac <= min) return {first.color, first.opa};
    int32_t max = (last.frac * range) >> 8;
    if(frac >= max) return {last.color, last.opa};
    uint8_t i = 1;
    for(; i < cnt; i++) {
        // Finds the first stop at or after the position; that one and the stop before it enclose
        // it.
        if(frac <= ((g.stops[i].frac * range) >> 8)) break;
    }
    if(i >= cnt) i = cnt - 1;
    const lv_gradient_stop_t& one = g.stops[i - 1];
    const lv_gradient_stop_t& two = g.stops[i];
    min = (one.frac * range) >> 8;
    max = (two.frac * range) >> 8;
    int32_t d = max - min;
    // The share of the second stop, 0 to 255: at pixel 50 between stops at 0 and 199 it is 50 *
    // 255 / 199 = 64, about a quarter.
    uint8_t mix = d > 0 ? (uint8_t)(((frac - min) * 255) / d) : 255;
    return {lv_color_mix(two.color, one.color, mix), (lv_opa_t)((two.opa * mix + one.opa * (255 - mix)) / 255)};
}

// Fills the outer shape, leaving out the inner one if given, so one function serves backgrounds,
// borders and outlines. Corner pixels are worked out one by one; the rest of a row goes to
// blend_span in runs.
void fill_rrect(lv_layer_t* layer, const lv_area_t& outer, int32_t r_out, const lv_area_t* inner, int32_t r_in,
                lv_color_t color, lv_opa_t opa, const lv_grad_dsc_t* grad) {
    lv_area_t draw;
    if(!lv_area_intersect(&draw, &outer, &layer->_clip_area)) return;
    bool aa = antialias(layer);
    int32_t w = lv_area_get_width(&outer), h = lv_area_get_height(&outer);
    const bool hor = grad && grad->dir == LV_GRAD_DIR_HOR;
    const int32_t r = LV_MAX(r_out, 0), ri = LV_MAX(r_in, 0);
    const auto pixel = [&](int32_t x, int32_t y) {
        uint32_t cov = rrect_coverage(outer, r_out, x, y, aa);
        if(cov == 0) return;
        if(inner) {
            uint32_t in = rrect_coverage(*inner, r_in, x, y, aa);
            // What the inner shape covers is taken away, so its edge is smoothed too: a pixel it
            // covers by 128 keeps 127.
            cov = (cov * (255 - in)) / 255;
            if(cov == 0) return;
        }
        lv_color_t c = color;
        uint32_t o = opa;
        if(grad) {
            // The position counts from the outer shape, not from the clipped part, so a partial
            // redraw shows the same colours as a full one.
            GradColor gc = grad_at(*grad, hor ? w : h, hor ? x - outer.x1 : y - outer.y1);
            c = gc.color;
            o = (o * gc.opa) / 255;
        }
        o = (o * cov) / 255;
        if(o) blend_pixel(layer, x, y, c, (lv_opa_t)o);
    };
    // A shape covers the columns between its corners whole on every row of
    // it, its top and bottom rows too: there a pixel's centre is at most
    // r - 0.5 inside the rectangle shrunk by r.
    int32_t run_x1 = 1, run_x2 = 0;
    // With a horizontal gradient the run stays empty and every pixel takes the slow way, as each
    // column has its own colour. Otherwise a shape from 0 to 99 with r = 10 has its run at 10 to
    // 89.
    if(!hor) {
        run_x1 = LV_MAX(draw.x1, outer.x1 + r);
        run_x2 = LV_MIN(draw.x2, outer.x2 - r);
    }
    for(int32_t y = draw.y1; y <= draw.y2; y++) {
        // The run of the row where the outer shape covers every pixel whole
        // takes one colour unless the gradient runs along the row; the
        // inner shape's corners are still worked out pixel by pixel, and
        // the columns between them, which it covers whole, are skipped.
        const bool inner_row = inner && y >= inner->y1 && y <= inner->y2;
        lv_color_t run_color = color;
        uint32_t run_opa = opa;
        if(grad && !hor) {
            // A vertical gradient has one colour for the whole row, so it is worked out once here.
            GradColor gc = grad_at(*grad, h, y - outer.y1);
            run_color = gc.color;
            run_opa = (run_opa * gc.opa) / 255;
        }
        for(int32_t x = draw.x1; x <= draw.x2;) {
            if(inner_row && x >= inner->x1 && x <= inner->x2) {
                if(x >= inner->x1 + ri && x <= inner->x2 - ri) {
                    // Jumps over the hollow middle: for an inner shape from 2 to 97 with a radius
                    // of 8, x goes from 10 straight to 90. If the inner side was pushed out by
                    // border_inner, this passes the end of the row and finishes it.
                    x = inner->x2 - ri + 1;
                    continue;
                }
                pixel(x, y);
                x++;
                continue;
            }
            if(x < run_x1 || x > run_x2) {
                pixel(x, y);
                x++;
                continue;
            }
            int32_t end = run_x2;
            // Left of the inner shape the run has to stop just before it; to the right of it the
            // run goes on to the outer corner.
            if(inner_row && x < inner->x1) end = LV_MIN(end, inner->x1 - 1);
            if(run_opa) blend_span(layer, y, x, end, run_color, (lv_opa_t)run_opa);
            x = end + 1;
        }
    }
}

// The inner edge of a border drawn only on some sides: the sides without
// border are pushed out of the way.
lv_area_t border_inner(const lv_area_t& a, int32_t bw, uint8_t side) {
    lv_area_t in = a;
    // Far enough that the inner shape's rounded corners also fall outside the box. For a box of
    // 100 by 50 at the origin with only a bottom border of 2, far is 153: the inner shape spans x
    // -153 to 252 and y -153 to 47, which leaves rows 48 and 49.
    int32_t far = bw + 1 + lv_area_get_width(&a) + lv_area_get_height(&a);
    in.x1 = (side & LV_BORDER_SIDE_LEFT) ? a.x1 + bw : a.x1 - far;
    in.x2 = (side & LV_BORDER_SIDE_RIGHT) ? a.x2 - bw : a.x2 + far;
    in.y1 = (side & LV_BORDER_SIDE_TOP) ? a.y1 + bw : a.y1 - far;
    in.y2 = (side & LV_BORDER_SIDE_BOTTOM) ? a.y2 - bw : a.y2 + far;
    return in;
}

/* Recolour commands: "#RRGGBB text#" */
enum class Cmd { Wait, Par, In };

bool hex_color(const char* p, lv_color_t* out) {
    uint32_t v = 0;
    for(int i = 0; i < 6; i++) {
        char c = p[i];
        int d = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        // The end of the text is no hex digit either, so a short string is not read past its
        // terminator. The output stays untouched on failure.
        if(d < 0) return false;
        v = (v << 4) | (uint32_t)d;
    }
    *out = lv_color_hex(v);
    return true;
}

// Steps through the recolour state machine; true when c is part of a
// command and is not drawn.
bool is_cmd(Cmd* state, uint32_t c) {
    // For "#ff0000 hi#", the first '#' goes to Par, the digits are swallowed there, the space goes
    // to In, "hi" is drawn and the last '#' goes back to Wait.
    bool ret = false;
    if(c == '#') {
        if(*state == Cmd::Wait) {
            *state = Cmd::Par;
            ret = true;
        } else if(*state == Cmd::Par) {
            *state = Cmd::Wait; // "##" draws one '#'
        } else {
            *state = Cmd::Wait;
            ret = true;
        }
    }
    if(*state == Cmd::Par) {
        if(c == ' ') *state = Cmd::In;
        ret = true;
    }
    return ret;
}

void draw_glyph(lv_layer_t* layer, const lv_font_t* font, uint32_t letter, uint32_t next, int32_t x, int32_t y,
                lv_color_t color, lv_opa_t opa) {
    lv_font_glyph_dsc_t g{};
    if(!lv_font_get_glyph_dsc(font, &g, letter, next)) return;
    if(g.box_w == 0 || g.box_h == 0) return;
    // The glyph may come from a fallback font, whose own line metrics then place it.
    const lv_font_t* f = g.resolved_font ? g.resolved_font : font;
    int32_t gx = x + g.ofs_x;
    // The baseline lies base_line above the bottom of the line. With a line height of 20, a base
    // line of 4 and a box 10 high without offset, the box starts at y + 6 and ends on row y + 15.
    // A positive ofs_y raises it.
    int32_t gy = y + (f->line_height - f->base_line) - g.box_h - g.ofs_y;
    lv_area_t box{gx, gy, gx + g.box_w - 1, gy + g.box_h - 1};
    lv_area_t draw;
    // Checked before the bitmap is fetched, so glyphs outside the clip area cost little.
    if(!lv_area_intersect(&draw, &box, &layer->_clip_area)) return;
    std::vector<uint8_t> a8((size_t)g.box_w * g.box_h);
    lv_draw_buf_t buf{};
    buf.data = a8.data();
    buf.data_size = (uint32_t)a8.size();
    buf.header.w = g.box_w;
    buf.header.h = g.box_h;
    buf.header.stride = g.box_w;
    buf.header.cf = LV_COLOR_FORMAT_A8;
    const uint8_t* bmp = static_cast<const uint8_t*>(lv_font_get_glyph_bitmap(&g, &buf));
    if(bmp == nullptr) return;
    for(int32_t py = draw.y1; py <= draw.y2; py++) {
        for(int32_t px = draw.x1; px <= draw.x2; px++) {
            // The bitmap holds one byte of coverage per pixel, its rows box_w bytes apart.
            uint32_t a = bmp[(size_t)(py - gy) * g.box_w + (size_t)(px - gx)];
            uint32_t o = (a * opa) / 255;
            if(o) blend_pixel(layer, px, py, color, (lv_opa_t)o);
        }
    }
    if(font->release_glyph) font->release_glyph(font, &g);
}

} // namespace

extern "C" {

// The opacities start out full and the widths at zero, so borders and outlines appear once a width
// is set. A caller can then set an opacity to transparent to keep lv_obj_init_draw_rect_dsc from
// reading that part.
void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc) {
    memset(dsc, 0, sizeof(*dsc));
    dsc->bg_color = lv_color_white();
    dsc->bg_grad.stops[0].color = lv_color_white();
    dsc->bg_grad.stops[0].opa = LV_OPA_COVER;
    dsc->bg_grad.stops[1].color = lv_color_black();
    dsc->bg_grad.stops[1].opa = LV_OPA_COVER;
    dsc->bg_grad.stops[1].frac = 0xFF;
    dsc->bg_grad.stops_count = 2;
    dsc->border_color = lv_color_black();
    dsc->shadow_color = lv_color_black();
    dsc->bg_opa = LV_OPA_COVER;
    dsc->outline_opa = LV_OPA_COVER;
    dsc->border_opa = LV_OPA_COVER;
    dsc->shadow_opa = LV_OPA_COVER;
    dsc->border_side = LV_BORDER_SIDE_FULL;
    dsc->base.dsc_size = sizeof(*dsc);
}

// The text stays null, and lv_draw_label draws nothing until it is set.
void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc) {
    memset(dsc, 0, sizeof(*dsc));
    dsc->opa = LV_OPA_COVER;
    dsc->color = lv_color_black();
    dsc->font = lv_font_default();
    dsc->base.dsc_size = sizeof(*dsc);
}

// Nothing is copied: the layer points to buf, and buf to data, so both must outlive the layer.
// Rows lie next to each other without padding.
void lv_layer_init_over_buffer(lv_layer_t* layer, lv_draw_buf_t* buf, void* data, int32_t w, int32_t h,
                               lv_color_format_t cf) {
    memset(buf, 0, sizeof(*buf));
    buf->header.magic = LV_IMAGE_HEADER_MAGIC;
    buf->header.cf = cf;
    buf->header.w = (uint32_t)w;
    buf->header.h = (uint32_t)h;
    buf->header.stride = (uint32_t)(w * lv_color_format_get_size(cf));
    buf->data = static_cast<uint8_t*>(data);
    buf->data_size = buf->header.stride * (uint32_t)h;
    // Zeroing also turns queueing off, so drawings on such a layer reach the buffer at once.
    memset(layer, 0, sizeof(*layer));
    layer->draw_buf = buf;
    layer->color_format = cf;
    lv_area_set(&layer->buf_area, 0, 0, w - 1, h - 1);
    layer->_clip_area = layer->buf_area;
    layer->opa = LV_OPA_COVER;
}

void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords) {
    if(layer == nullptr || layer->draw_buf == nullptr) return;
    if(layer->queue_draw_tasks) {
        // Descriptor and area are copied because the caller's may be gone when the task runs.
        // layer_run_tasks turns queueing off first, so the inner call draws instead of queueing
        // again.
        layer_queue_task(layer, [d = *dsc, c = *coords](lv_layer_t* l) { lv_draw_rect(l, &d, &c); });
        return;
    }
    lv_area_t a = *coords;
    if(a.x1 > a.x2 || a.y1 > a.y2) return;
    int32_t r = clamp_radius(dsc->radius, a);
    if(dsc->bg_opa > LV_OPA_MIN) {
        const lv_grad_dsc_t* grad = dsc->bg_grad.dir == LV_GRAD_DIR_NONE ? nullptr : &dsc->bg_grad;
        fill_rrect(layer, a, r, nullptr, 0, dsc->bg_color, dsc->bg_opa, grad);
    }
    if(dsc->border_width > 0 && dsc->border_opa > LV_OPA_MIN && dsc->border_side != LV_BORDER_SIDE_NONE) {
        // Half the short side plus one already fills the box: on a 10 by 6 box a width of 20
        // becomes 4, the inner shape is empty and the whole box takes the border colour.
        int32_t bw = LV_MIN(dsc->border_width, LV_MIN(lv_area_get_width(&a), lv_area_get_height(&a)) / 2 + 1);
        lv_area_t in = border_inner(a, bw, dsc->border_side);
        // The inner corner shares its centre with the outer one, so the border keeps its width
        // around the bend: a radius of 10 with a border of 3 gives 7 inside.
        int32_t r_in = LV_MAX(0, r - bw);
        fill_rrect(layer, a, r, &in, r_in, dsc->border_color, dsc->border_opa, nullptr);
    }
    if(dsc->outline_width > 0 && dsc->outline_opa > LV_OPA_MIN) {
        int32_t pad = dsc->outline_pad;
        // The outline lies outside the box, after a gap. For x 10 to 19 with a pad of 2 and a
        // width of 3, the gap ends at 8 and 21 and the outline at 5 and 24. Radii grow by the same
        // steps, while square corners stay square.
        lv_area_t in{a.x1 - pad, a.y1 - pad, a.x2 + pad, a.y2 + pad};
        int32_t ow = dsc->outline_width;
        lv_area_t out{in.x1 - ow, in.y1 - ow, in.x2 + ow, in.y2 + ow};
        int32_t r_in = r > 0 ? r + pad : 0;
        int32_t r_out = r > 0 ? r_in + ow : 0;
        fill_rrect(layer, out, clamp_radius(r_out, out), &in, clamp_radius(r_in, in), dsc->outline_color,
                   dsc->outline_opa, nullptr);
    }
}

void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords) {
    if(layer == nullptr || dsc->text == nullptr || dsc->font == nullptr || dsc->opa <= LV_OPA_MIN) return;
    if(layer->queue_draw_tasks) {
        // A queued label keeps its own copy of the text: the caller's may be
        // gone by the time the layer is finished.
        layer_queue_task(layer, [d = *dsc, text = std::string(dsc->text), c = *coords](lv_layer_t* l) mutable {
            // The pointer is set when the task runs, not when it is queued: the string moves along
            // with the closure, and a short text is stored inside the string object itself.
            d.text = text.c_str();
            lv_draw_label(l, &d, &c);
        });
        return;
    }
    lv_area_t clip;
    if(!lv_area_intersect(&clip, coords, &layer->_clip_area)) return;
    lv_area_t clip_ori = layer->_clip_area;
    // Text is cut to the label's own area as well; the old clip area and blend mode are put back
    // at the end.
    layer->_clip_area = clip;
    uint8_t blend_ori = layer->blend_mode;
    // The label's own blend mode wins over the layer's unless it is normal.
    if(dsc->blend_mode != LV_BLEND_MODE_NORMAL) layer->blend_mode = dsc->blend_mode;

    const lv_font_t* font = dsc->font;
    int32_t w = lv_area_get_width(coords);
    int32_t max_w = (dsc->flag & LV_TEXT_FLAG_EXPAND) ? LV_COORD_MAX : w;
    auto lines = text_break_lines(dsc->text, font, dsc->letter_space, max_w, dsc->flag);
    int32_t line_h = font->line_height + dsc->line_space;
    int32_t y = coords->y1 + dsc->ofs_y;
    bool recolor = dsc->flag & LV_TEXT_FLAG_RECOLOR;
    Cmd state = Cmd::Wait;
    lv_color_t recolor_c = dsc->color;
    for(const TextLine& ln : lines) {
        if(y > clip.y2) break;
        if(y + font->line_height >= clip.y1) {
            int32_t x = coords->x1 + dsc->ofs_x;
            if(dsc->align == LV_TEXT_ALIGN_CENTER || dsc->align == LV_TEXT_ALIGN_RIGHT) {
                int32_t lw = text_line_width(dsc->text + ln.start, ln.len, font, dsc->letter_space, dsc->flag);
                // In a label 100 wide, a line of 60 starts 20 further right when centred and 40
                // when right-aligned.
                x += dsc->align == LV_TEXT_ALIGN_CENTER ? (w - lw) / 2 : w - lw;
            }
            uint32_t i = 0;
            uint32_t par_start = 0;
            const char* txt = dsc->text + ln.start;
            while(i < ln.len) {
                uint32_t at = i;
                uint32_t letter = utf8_next(txt, &i);
                // A character that reaches past the end of the line is not drawn.
                if(i > ln.len) break;
                uint32_t peek = i;
                // The font gets the following letter too, as kerning depends on the pair; 0 stands
                // for the end of the line.
                uint32_t next = peek < ln.len ? utf8_next(txt, &peek) : 0;
                if(letter == '\n' || letter == '\r') continue;
                if(recolor) {
                    Cmd before = state;
                    if(is_cmd(&state, letter)) {
                        if(before == Cmd::Wait && state == Cmd::Par) par_start = at + 1;
                        if(before == Cmd::Par && state == Cmd::In) {
                            // The colour must be exactly six digits: in "#ff0000 x#" par_start is
                            // 1 and the space is at 7. With anything else the command is still
                            // swallowed, but its text keeps the label's colour.
                            if(at - par_start != 6 || !hex_color(txt + par_start, &recolor_c)) recolor_c = dsc->color;
                        }
                        continue;
                    }
                }
                lv_color_t c = (recolor && state == Cmd::In) ? recolor_c : dsc->color;
                draw_glyph(layer, font, letter, next, x, y, c, dsc->opa);
                x += lv_font_get_glyph_width(font, letter, next) + dsc->letter_space;
            }
        }
        y += line_h;
    }
    layer->_clip_area = clip_ori;
    layer->blend_mode = blend_ori;
}

// Fills the descriptor from the object's styles. It reads the opacities already in it, so
// lv_draw_rect_dsc_init has to come first.
void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, uint32_t part, lv_draw_rect_dsc_t* d) {
    d->base.obj = obj;
    d->base.part = part;
    d->radius = lv_obj_get_style_radius(obj, part);
    if(d->bg_opa != LV_OPA_TRANSP) {
        d->bg_opa = lv_obj_get_style_bg_opa(obj, part);
        if(d->bg_opa > LV_OPA_MIN) {
            d->bg_color = lv_obj_get_style_bg_color(obj, part);
            const lv_grad_dsc_t* grad = lv_obj_get_style_bg_grad(obj, part);
            // A complete gradient descriptor in the style wins over the single gradient
            // properties, which are put together into two stops below.
            if(grad && grad->dir != LV_GRAD_DIR_NONE) {
                d->bg_grad = *grad;
            } else {
                d->bg_grad.dir = lv_obj_get_style_bg_grad_dir(obj, part);
                if(d->bg_grad.dir != LV_GRAD_DIR_NONE) {
                    d->bg_grad.stops[0].color = d->bg_color;
                    d->bg_grad.stops[1].color = lv_obj_get_style_bg_grad_color(obj, part);
                    d->bg_grad.stops[0].frac = (uint8_t)lv_obj_get_style_bg_main_stop(obj, part);
                    d->bg_grad.stops[1].frac = (uint8_t)lv_obj_get_style_bg_grad_stop(obj, part);
                    d->bg_grad.stops[0].opa = lv_obj_get_style_bg_main_opa(obj, part);
                    d->bg_grad.stops[1].opa = lv_obj_get_style_bg_grad_opa(obj, part);
                    d->bg_grad.stops_count = 2;
                }
            }
        }
    }
    if(d->border_opa != LV_OPA_TRANSP) {
        d->border_width = lv_obj_get_style_border_width(obj, part);
        // Without a width the opacity, side and colour are not looked up, as lv_draw_rect skips
        // the border then.
        if(d->border_width) {
            d->border_opa = lv_obj_get_style_border_opa(obj, part);
            if(d->border_opa > LV_OPA_MIN) {
                d->border_side = lv_obj_get_style_border_side(obj, part);
                d->border_color = lv_obj_get_style_border_color(obj, part);
            }
        }
    }
    if(d->outline_opa != LV_OPA_TRANSP) {
        d->outline_width = lv_obj_get_style_outline_width(obj, part);
        if(d->outline_width) {
            d->outline_opa = lv_obj_get_style_outline_opa(obj, part);
            if(d->outline_opa > LV_OPA_MIN) {
                d->outline_pad = lv_obj_get_style_outline_pad(obj, part);
                d->outline_color = lv_obj_get_style_outline_color(obj, part);
            }
        }
    }
    lv_opa_t opa = lv_obj_get_style_opa_recursive(obj, part);
    // The opacity of the object scales each part at the end. The shift divides by 256, so it
    // rounds down slightly: 128 on a full 255 gives 127.
    if(opa < LV_OPA_MAX) {
        d->bg_opa = (lv_opa_t)((opa * d->bg_opa) >> 8);
        d->border_opa = (lv_opa_t)((opa * d->border_opa) >> 8);
        d->outline_opa = (lv_opa_t)((opa * d->outline_opa) >> 8);
        d->shadow_opa = (lv_opa_t)((opa * d->shadow_opa) >> 8);
    }
}

void lv_obj_init_draw_label_dsc(lv_obj_t* obj, uint32_t part, lv_draw_label_dsc_t* d) {
    d->base.obj = obj;
    d->base.part = part;
    d->opa = lv_obj_get_style_text_opa(obj, part);
    // Both early returns leave the other fields as they were, which does no harm as lv_draw_label
    // draws nothing at such an opacity. Text and flags are left to the caller.
    if(d->opa <= LV_OPA_MIN) return;
    lv_opa_t opa = lv_obj_get_style_opa_recursive(obj, part);
    if(opa < LV_OPA_MAX) d->opa = (lv_opa_t)((opa * d->opa) >> 8);
    if(d->opa <= LV_OPA_MIN) return;
    d->color = lv_obj_get_style_text_color(obj, part);
    d->letter_space = lv_obj_get_style_text_letter_space(obj, part);
    d->line_space = lv_obj_get_style_text_line_space(obj, part);
    d->decor = lv_obj_get_style_text_decor(obj, part);
    d->blend_mode = lv_obj_get_style_blend_mode(obj, part);
    d->font = lv_obj_get_style_text_font(obj, part);
    d->align = lv_obj_get_style_text_align(obj, part);
}

} // extern "C"

namespace lvgl_internal {

uint8_t rounded_rect_coverage(const lv_layer_t* layer, const lv_area_t& a, int32_t radius, int32_t x, int32_t y) {
    return rrect_coverage(a, clamp_radius(radius, a), x, y, antialias(layer));
}

void blend_pixel(lv_layer_t* layer, int32_t x, int32_t y, lv_color_t c, lv_opa_t opa) {
    const lv_area_t& ba = layer->buf_area;
    // Only the buffer's bounds are checked here; keeping to the clip area is up to the caller.
    if(x < ba.x1 || x > ba.x2 || y < ba.y1 || y > ba.y2) return;
    lv_draw_buf_t* buf = layer->draw_buf;
    uint32_t stride = buf->header.stride;
    uint8_t mode = layer->blend_mode;
    size_t row = (size_t)(y - ba.y1) * stride;
    switch(layer->color_format) {
    case LV_COLOR_FORMAT_RGB888: {
        uint8_t* p = buf->data + row + (size_t)(x - ba.x1) * 3;
        // Colour bytes are stored in the order blue, green, red.
        p[0] = blend_channel(c.blue, p[0], opa, mode);
        p[1] = blend_channel(c.green, p[1], opa, mode);
        p[2] = blend_channel(c.red, p[2], opa, mode);
        break;
    }
    case LV_COLOR_FORMAT_XRGB8888:
    case LV_COLOR_FORMAT_ARGB8888: {
        uint8_t* p = buf->data + row + (size_t)(x - ba.x1) * 4;
        // On an opaque pixel the plain mix is enough, and the special blend modes use it on any
        // pixel. Alpha then never goes down: it becomes the larger of the old value and the
        // opacity.
        if(layer->color_format == LV_COLOR_FORMAT_XRGB8888 || p[3] == 255 || mode != LV_BLEND_MODE_NORMAL) {
            p[0] = blend_channel(c.blue, p[0], opa, mode);
            p[1] = blend_channel(c.green, p[1], opa, mode);
            p[2] = blend_channel(c.red, p[2], opa, mode);
            if(layer->color_format == LV_COLOR_FORMAT_ARGB8888)
                p[3] = (uint8_t)LV_MAX(p[3], opa);
            else
                p[3] = 255;
            break;
        }
        // Over a translucent pixel: "over" compositing.
        uint32_t da = p[3];
        // The resulting alpha; colours are weighted by their share of it. Opacity 128 over alpha
        // 128 gives 128 + 63 = 191, and a channel of 200 over 100 then becomes 167.
        uint32_t ra = opa + (da * (255 - opa)) / 255;
        // Both are fully transparent: there is nothing to draw, and comp would divide by zero.
        if(ra == 0) break;
        auto comp = [&](uint8_t s, uint8_t d) { return (uint8_t)((s * opa + (d * da * (255 - opa)) / 255) / ra); };
        p[0] = comp(c.blue, p[0]);
        p[1] = comp(c.green, p[1]);
        p[2] = comp(c.red, p[2]);
        p[3] = (uint8_t)ra;
        break;
    }
    case LV_COLOR_FORMAT_L8: {
        uint8_t* p = buf->data + row + (size_t)(x - ba.x1);
        *p = blend_channel(lv_color_luminance(c), *p, opa, mode);
        break;
    }
    // The buffer is a mask: colour and blend mode play no part, and overlapping drawings keep the
    // larger value instead of adding up.
    case LV_COLOR_FORMAT_A8: {
        uint8_t* p = buf->data + row + (size_t)(x - ba.x1);
        *p = (uint8_t)LV_MAX(*p, opa);
        break;
    }
    default:
        break;
    }
}

// Blends the pixels x1 to x2 of a row, both ends included, with the same result as blend_pixel on
// each one.
void blend_span(lv_layer_t* layer, int32_t y, int32_t x1, int32_t x2, lv_color_t c, lv_opa_t opa) {
    const lv_area_t& ba = layer->buf_area;
    if(y < ba.y1 || y > ba.y2) return;
    x1 = LV_MAX(x1, ba.x1);
    x2 = LV_MIN(x2, ba.x2);
    if(x1 > x2) return;
    // An opaque colour in normal mode replaces the pixel whatever was there, so it is written
    // without reading the buffer. The rest goes pixel by pixel at the end.
    if(opa == LV_OPA_COVER && layer->blend_mode == LV_BLEND_MODE_NORMAL) {
        lv_draw_buf_t* buf = layer->draw_buf;
        uint8_t* row = buf->data + (size_t)(y - ba.y1) * buf->header.stride;
        const size_t count = (size_t)(x2 - x1 + 1);
        switch(layer->color_format) {
        case LV_COLOR_FORMAT_RGB888: {
            uint8_t* p = row + (size_t)(x1 - ba.x1) * 3;
            for(size_t i = 0; i < count; i++, p += 3) {
                p[0] = c.blue;
                p[1] = c.green;
                p[2] = c.red;
            }
            return;
        }
        case LV_COLOR_FORMAT_XRGB8888:
        case LV_COLOR_FORMAT_ARGB8888: {
            uint8_t* p = row + (size_t)(x1 - ba.x1) * 4;
            for(size_t i = 0; i < count; i++, p += 4) {
                p[0] = c.blue;
                p[1] = c.green;
                p[2] = c.red;
                p[3] = 255;
            }
            return;
        }
        case LV_COLOR_FORMAT_L8:
            memset(row + (x1 - ba.x1), lv_color_luminance(c), count);
            return;
        case LV_COLOR_FORMAT_A8:
            memset(row + (x1 - ba.x1), 255, count);
            return;
        default:
            break;
        }
    }
    for(int32_t x = x1; x <= x2; x++)
        blend_pixel(layer, x, y, c, opa);
}

} // namespace lvgl_internal
