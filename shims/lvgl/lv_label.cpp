// Our own code standing in for LVGL 9.2: the label widget with its long
// modes (wrap, dots, scroll back and forth, circular scroll, clip) and
// recolouring.

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lv_internal.h"

using namespace lvgl_internal;

namespace {

// Lays out and draws a label's text and deals with text too large for its box by wrapping, dots or
// scrolling. Setters and style or size events lead to refr_text, which measures the text and then
// starts or stops an offset animation or builds a shortened copy in dot_text. The animations only
// move the offset and invalidate; draw_text later draws dot_text, or text if there is none, at
// that offset. static_txt tells whether the label owns its text and has to free it.
lv_label_t* as_label(const lv_obj_t* obj) {
    return reinterpret_cast<lv_label_t*>(const_cast<lv_obj_t*>(obj));
}

// The default scroll speed: 40 px/s, each run between 0.3 and 10 s.
uint32_t default_scroll_duration() {
    // At 40 px/s a 200 px run takes 5 s. A run of 8 px would take 0.2 s and is held at 0.3 s; one
    // of 800 px would take 20 s and is held at 10 s.
    return lv_anim_speed_clamped(40, 300, 10000);
}

// Besides moving the text, this function's address is the key by which the animation is found and
// deleted, so each axis needs a function of its own.
void set_ofs_x_anim(void* obj, int32_t v) {
    lv_label_t* l = as_label(static_cast<lv_obj_t*>(obj));
    l->offset.x = v;
    lv_obj_invalidate(&l->obj);
}

void set_ofs_y_anim(void* obj, int32_t v) {
    lv_label_t* l = as_label(static_cast<lv_obj_t*>(obj));
    l->offset.y = v;
    lv_obj_invalidate(&l->obj);
}

// Measuring, letter look-up and drawing all take their flags from here, so that they break the
// lines alike.
lv_text_flag_t text_flags(const lv_obj_t* obj) {
    lv_label_t* l = as_label(obj);
    uint32_t f = LV_TEXT_FLAG_NONE;
    if(l->recolor) f |= LV_TEXT_FLAG_RECOLOR;
    if(l->expand) f |= LV_TEXT_FLAG_EXPAND;
    // The text determines the width only if the style says so and no layout has set the width
    // instead.
    if(lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT && !obj->w_layout) f |= LV_TEXT_FLAG_FIT;
    return (lv_text_flag_t)f;
}

// A null dot_text is also the signal for draw_text to show the full text.
void free_dot_text(lv_label_t* l) {
    lv_free(l->dot_text);
    l->dot_text = nullptr;
}

// The byte index of the letter under point p of the laid-out text.
uint32_t letter_on(lv_obj_t* obj, lv_point_t p) {
    lv_label_t* l = as_label(obj);
    const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
    int32_t ls = lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN);
    int32_t line_space = lv_obj_get_style_text_line_space(obj, LV_PART_MAIN);
    lv_text_flag_t flag = text_flags(obj);
    int32_t max_w = lv_obj_get_content_width(obj);
    // Expanded text is not wrapped at the label's width, so the limit is lifted for it.
    auto lines = text_break_lines(l->text, font, ls, (flag & LV_TEXT_FLAG_EXPAND) ? LV_COORD_MAX : max_w, flag);
    int32_t lh = lv_font_get_line_height(font);
    size_t li = 0;
    for(; li + 1 < lines.size(); li++) {
        // Compares with the bottom of each line. With a line height of 16 and a spacing of 4 the
        // bottoms are 16, 36, 56, so y = 30 is on the second line. A point below them all takes
        // the last line.
        if(p.y <= (int32_t)li * (lh + line_space) + lh) break;
    }
    const TextLine& ln = lines[li];
    int32_t x = 0;
    uint32_t i = 0;
    const char* txt = l->text + ln.start;
    while(i < ln.len) {
        uint32_t at = i;
        uint32_t c = utf8_next(txt, &i);
        // The glyph width depends on the following letter as well; reading that through a copy of
        // the index keeps `i` in place.
        uint32_t peek = i;
        uint32_t next = i < ln.len ? utf8_next(txt, &peek) : 0;
        int32_t gw = lv_font_get_glyph_width(font, c, next);
        // A point beyond the end of the line yields its last letter, and the index counts from the
        // start of the whole text, not of the line.
        if(p.x < x + gw || i >= ln.len) return ln.start + at;
        x += gw + ls;
    }
    return ln.start + ln.len;
}

void refr_dots(lv_obj_t* obj, const lv_point_t& size) {
    lv_label_t* l = as_label(obj);
    // Done before the early return below, so a text that fits again loses its old dots.
    free_dot_text(l);
    const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
    int32_t lh = lv_font_get_line_height(font);
    int32_t h = lv_obj_get_content_height(obj);
    size_t len = strlen(l->text);
    // Short texts, single lines and texts of at most three letters keep
    // their letters.
    if(size.y <= h || size.y <= lh || len <= LV_LABEL_DOT_NUM) return;
    int32_t ls = lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN);
    int32_t line_space = lv_obj_get_style_text_line_space(obj, LV_PART_MAIN);
    lv_point_t p;
    // Aims three dot widths left of the right edge, so the dots fit on the line behind the cut.
    p.x = lv_obj_get_content_width(obj) - (lv_font_get_glyph_width(font, '.', '.') + ls) * LV_LABEL_DOT_NUM;
    p.y = h;
    // Moves y to the bottom of the last line that fits whole. With a line height of 16 and a
    // spacing of 4, a height of 50 is 10 into the third line, so y becomes 40 - 4 = 36, the bottom
    // of the second. A height of 57 is 17 in, the third line fits, and y becomes 56.
    int32_t y_overed = p.y % (lh + line_space);
    if(y_overed >= lh) {
        p.y -= y_overed;
        p.y += lh;
    } else {
        p.y -= y_overed;
        p.y -= line_space;
    }
    uint32_t byte_id = letter_on(obj, p);
    // Keeps the result no longer than the original: with 10 bytes of text, a cut at 9 moves back
    // to 7. The inner loop skips UTF-8 continuation bytes, so a character is never split.
    while(byte_id > 0 && byte_id + LV_LABEL_DOT_NUM > len) {
        byte_id--;
        while(byte_id > 0 && (l->text[byte_id] & 0xC0) == 0x80)
            byte_id--;
    }
    l->dot_text = static_cast<char*>(lv_malloc(byte_id + LV_LABEL_DOT_NUM + 1));
    LV_ASSERT_MALLOC(l->dot_text);
    memcpy(l->dot_text, l->text, byte_id);
    // The extra byte copies the terminator of the literal, so LV_LABEL_DOT_NUM has to match its
    // three dots. l->text stays whole, and lv_label_get_text returns it without dots.
    memcpy(l->dot_text + byte_id, "...", LV_LABEL_DOT_NUM + 1);
}

// Starts the scroll animation unless the same one already runs (a style
// refresh must not restart the text).
void start_scroll(lv_obj_t* obj, lv_anim_exec_xcb_t exec, int32_t start, int32_t end, bool playback) {
    lv_anim_t* cur = lv_anim_get(obj, exec);
    // A run on its way back has its two values swapped, so the reversed pair counts as the same
    // animation. Other values, as after a change of text or size, start a new one.
    if(cur && ((cur->start_value == start && cur->end_value == end) ||
               (cur->playback_now && cur->start_value == end && cur->end_value == start))) {
        return;
    }
    uint32_t duration = lv_obj_get_style_anim_duration(obj, LV_PART_MAIN);
    if(duration == 0) duration = default_scroll_duration();
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_exec_cb(&a, exec);
    lv_anim_set_values(&a, start, end);
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    lv_anim_set_duration(&a, duration);
    if(playback) {
        lv_anim_set_playback_delay(&a, LV_LABEL_SCROLL_DELAY);
        lv_anim_set_repeat_delay(&a, LV_LABEL_SCROLL_DELAY);
        lv_anim_set_playback_duration(&a, duration);
    }
    // A style's animation template overrides only repeats, delays and the starting time; the
    // distance and duration stay those worked out here. It replaces the infinite repeat too, so a
    // template with a repeat count of 1 scrolls once.
    const lv_anim_t* tmpl = lv_obj_get_style_anim(obj, LV_PART_MAIN);
    if(tmpl) {
        a.repeat_cnt = tmpl->repeat_cnt;
        a.repeat_delay = tmpl->repeat_delay;
        a.act_time = tmpl->act_time;
        if(playback) a.playback_delay = tmpl->playback_delay;
    }
    lv_anim_start(&a);
}

// Both animations must go before the offset is reset, or their next step would move the text
// again.
void stop_scroll(lv_obj_t* obj) {
    lv_label_t* l = as_label(obj);
    lv_anim_delete(obj, set_ofs_x_anim);
    lv_anim_delete(obj, set_ofs_y_anim);
    l->offset = lv_point_t{0, 0};
}

void refr_text(lv_obj_t* obj) {
    lv_label_t* l = as_label(obj);
    // True while the constructor sets the long mode, before there is any text.
    if(l->text == nullptr) return;
    lv_obj_invalidate(obj);
    const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
    int32_t ls = lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN);
    int32_t line_space = lv_obj_get_style_text_line_space(obj, LV_PART_MAIN);
    int32_t w = lv_obj_get_content_width(obj);
    int32_t h = lv_obj_get_content_height(obj);
    lv_point_t size;
    lv_text_get_size(&size, l->text, font, ls, line_space, w, text_flags(obj));
    l->size = size;
    // This can change the label's size, so the label is invalidated both before it and at the end.
    // A resize comes back here through LV_EVENT_SIZE_CHANGED.
    lv_obj_refresh_self_size(obj);

    switch(l->long_mode) {
    case LV_LABEL_LONG_SCROLL:
        free_dot_text(l);
        // Only one axis scrolls and width takes precedence, so the other axis is stopped and set
        // back to 0. A 160 px text in a 100 px label runs from 0 to -60, where its right end meets
        // the edge, and back.
        if(size.x > w) {
            lv_anim_delete(obj, set_ofs_y_anim);
            l->offset.y = 0;
            start_scroll(obj, set_ofs_x_anim, 0, w - size.x, true);
        } else if(size.y > h) {
            lv_anim_delete(obj, set_ofs_x_anim);
            l->offset.x = 0;
            // The vertical run goes one line height further than needed to show the last line:
            // text 100 high in a height of 40 with lines of 16 ends at -76.
            start_scroll(obj, set_ofs_y_anim, 0, h - size.y - lv_font_get_line_height(font), true);
        } else {
            stop_scroll(obj);
        }
        break;
    case LV_LABEL_LONG_SCROLL_CIRCULAR:
        free_dot_text(l);
        if(size.x > w) {
            lv_anim_delete(obj, set_ofs_y_anim);
            l->offset.y = 0;
            // Ends where the second copy in draw_text lies exactly where the first began, so the
            // repeat shows no jump. Text 160 wide with 5 px spaces and a count of 3 ends at -175,
            // and the copy is then at -175 + 160 + 15 = 0. The gap here and the one in draw_text
            // must stay equal.
            int32_t end = -size.x - lv_font_get_glyph_width(font, ' ', ' ') * LV_LABEL_WAIT_CHAR_COUNT;
            start_scroll(obj, set_ofs_x_anim, 0, end, false);
        } else if(size.y > h) {
            lv_anim_delete(obj, set_ofs_x_anim);
            l->offset.x = 0;
            start_scroll(obj, set_ofs_y_anim, 0, -size.y - lv_font_get_line_height(font), false);
        } else {
            stop_scroll(obj);
        }
        break;
    case LV_LABEL_LONG_DOT:
        // Clears any offset left from a scrolling mode, which would shift the shortened text.
        stop_scroll(obj);
        refr_dots(obj, size);
        break;
    default:
        stop_scroll(obj);
        free_dot_text(l);
        break;
    }
    lv_obj_invalidate(obj);
}

void draw_text(lv_obj_t* obj, lv_layer_t* layer) {
    lv_label_t* l = as_label(obj);
    lv_area_t txt;
    lv_obj_get_content_coords(obj, &txt);
    lv_draw_label_dsc_t dsc;
    lv_draw_label_dsc_init(&dsc);
    lv_obj_init_draw_label_dsc(obj, LV_PART_MAIN, &dsc);
    if(dsc.font == nullptr || dsc.opa <= LV_OPA_MIN) return;
    // dot_text exists only while the text is shortened, so it takes precedence.
    dsc.text = l->dot_text ? l->dot_text : l->text;
    dsc.ofs_x = l->offset.x;
    dsc.ofs_y = l->offset.y;
    dsc.flag = text_flags(obj);
    bool scrolling = l->long_mode == LV_LABEL_LONG_SCROLL || l->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR;
    // A scrolling text wider than the label runs from the left edge.
    if(scrolling && (dsc.align == LV_TEXT_ALIGN_CENTER || dsc.align == LV_TEXT_ALIGN_RIGHT) &&
       l->size.x > lv_area_get_width(&txt)) {
        dsc.align = LV_TEXT_ALIGN_LEFT;
    }
    lv_area_t clip;
    // Letters are confined to the content area, so scrolled text does not run over the padding.
    // The layer is shared with what is drawn next, so its own clip area is put back at the end.
    if(!lv_area_intersect(&clip, &txt, &layer->_clip_area)) return;
    lv_area_t clip_ori = layer->_clip_area;
    layer->_clip_area = clip;
    lv_draw_label(layer, &dsc, &txt);
    if(l->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR) {
        // The second copy follows the first after a gap of three spaces.
        if(l->size.x > lv_area_get_width(&txt)) {
            dsc.ofs_x =
                l->offset.x + l->size.x + lv_font_get_glyph_width(dsc.font, ' ', ' ') * LV_LABEL_WAIT_CHAR_COUNT;
            lv_draw_label(layer, &dsc, &txt);
        } else if(l->size.y > lv_area_get_height(&txt)) {
            // The gap of one line height matches the end value refr_text gives the vertical
            // circular scroll.
            dsc.ofs_y = l->offset.y + l->size.y + lv_font_get_line_height(dsc.font);
            lv_draw_label(layer, &dsc, &txt);
        }
    }
    layer->_clip_area = clip_ori;
}

void label_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_label_t* l = as_label(obj);
    // The fields must hold defined values before the setters below run, as these free the old text
    // and dots. lv_label_set_long_mode also sets `expand`, and lv_label_set_text brings the first
    // real measurement.
    l->text = nullptr;
    l->static_txt = 0;
    l->recolor = 0;
    l->dot_text = nullptr;
    l->long_mode = LV_LABEL_LONG_WRAP;
    l->offset = lv_point_t{0, 0};
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    lv_label_set_long_mode(obj, LV_LABEL_LONG_WRAP);
    lv_label_set_text(obj, LV_LABEL_DEFAULT_TEXT);
}

void label_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_label_t* l = as_label(obj);
    // A static text belongs to the caller and must not be freed.
    if(!l->static_txt) lv_free(l->text);
    l->text = nullptr;
    free_dot_text(l);
}

void label_event(const lv_obj_class_t*, lv_event_t* e) {
    // The base class handles the event first; if it does not report success, the object is not
    // touched any further.
    if(lv_obj_event_base(&lv_label_class, e) != LV_RESULT_OK) return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    lv_label_t* l = as_label(obj);
    switch(lv_event_get_code(e)) {
    case LV_EVENT_STYLE_CHANGED:
    case LV_EVENT_SIZE_CHANGED:
        refr_text(obj);
        break;
    case LV_EVENT_GET_SELF_SIZE: {
        if(l->text == nullptr) break;
        const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
        int32_t ls = lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN);
        int32_t line_space = lv_obj_get_style_text_line_space(obj, LV_PART_MAIN);
        lv_text_flag_t flag = text_flags(obj);
        // A label sized by its text is measured without a width limit, then held by the maximum
        // width below, at which it wraps.
        int32_t w = (flag & LV_TEXT_FLAG_FIT) ? LV_COORD_MAX : lv_obj_get_content_width(obj);
        int32_t max_w = lv_obj_get_style_max_width(obj, LV_PART_MAIN);
        if(LV_COORD_IS_PCT(max_w) && obj->parent) {
            // The percentage refers to the parent's content width: 50% of 200 is 100. The product
            // is 64-bit so that a large width cannot overflow.
            max_w = (int32_t)(((int64_t)lv_obj_get_content_width(obj->parent) * LV_COORD_GET_PCT(max_w)) / 100);
        }
        w = LV_MIN(w, max_w);
        lv_point_t size;
        lv_text_get_size(&size, l->text, font, ls, line_space, w, flag);
        lv_point_t* self = lv_event_get_self_size_info(e);
        // Only ever enlarges the size, keeping what earlier handlers of this event asked for.
        self->x = LV_MAX(self->x, size.x);
        self->y = LV_MAX(self->y, size.y);
        break;
    }
    case LV_EVENT_DRAW_MAIN:
        draw_text(obj, lv_event_get_layer(e));
        break;
    default:
        break;
    }
}

} // namespace

extern "C" {

// Both default sizes follow the content, so a new label fits its text until a style or layout sets
// a width. The instance size has to be that of lv_label_t, because as_label casts the object to
// it.
const lv_obj_class_t lv_label_class = {
    &lv_obj_class,
    label_constructor,
    label_destructor,
    label_event,
    nullptr,
    "label",
    LV_SIZE_CONTENT,
    LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_FALSE,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
    sizeof(lv_label_t),
    0,
};

lv_obj_t* lv_label_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_label_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// A null text, or the label's own pointer while it owns the text, keeps the buffer and only
// measures again, which serves a caller that edited it in place. Any other text is copied, so the
// caller's string may go afterwards.
void lv_label_set_text(lv_obj_t* obj, const char* text) {
    LV_ASSERT_NULL(obj);
    lv_label_t* l = as_label(obj);
    lv_obj_invalidate(obj);
    if(text == nullptr) text = l->text;
    if(text == nullptr) return;
    if(text != l->text || l->static_txt) {
        char* copy = static_cast<char*>(lv_malloc(strlen(text) + 1));
        LV_ASSERT_MALLOC(copy);
        strcpy(copy, text);
        // Freed only after the copy is made, because `text` may point into the old text.
        if(!l->static_txt) lv_free(l->text);
        l->text = copy;
        l->static_txt = 0;
    }
    refr_text(obj);
}

void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // The first pass only finds the length and uses up its argument list, so the second pass needs
    // one of its own.
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::vector<char> buf((size_t)(n < 0 ? 0 : n) + 1);
    vsnprintf(buf.data(), buf.size(), fmt, args);
    va_end(args);
    // The result is complete before the old text is freed, so the arguments may include the
    // label's current text.
    lv_label_set_text(obj, buf.data());
}

// Stores the pointer without copying, so the string must stay valid until another text is set or
// the label is deleted. After changing the string in place, call this again to have it measured
// anew.
void lv_label_set_text_static(lv_obj_t* obj, const char* text) {
    LV_ASSERT_NULL(obj);
    lv_label_t* l = as_label(obj);
    if(!l->static_txt) lv_free(l->text);
    l->static_txt = 1;
    l->text = const_cast<char*>(text ? text : "");
    refr_text(obj);
}

void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode) {
    LV_ASSERT_NULL(obj);
    lv_label_t* l = as_label(obj);
    // Setting a mode, even the current one, starts the scroll afresh from offset 0.
    stop_scroll(obj);
    l->long_mode = (uint8_t)long_mode;
    // Scrolling modes leave lines unwrapped; otherwise the text would wrap at the label's width
    // and not run sideways.
    l->expand = long_mode == LV_LABEL_LONG_SCROLL || long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR;
    refr_text(obj);
}

void lv_label_set_recolor(lv_obj_t* obj, bool en) {
    lv_label_t* l = as_label(obj);
    if(l->recolor == en) return;
    l->recolor = en;
    // Recolour commands take up no width when the flag is on, so the text has to be measured
    // again.
    refr_text(obj);
}

// Returns the label's own buffer, not a copy; for text the label owns, setting a different one
// frees it.
char* lv_label_get_text(const lv_obj_t* obj) {
    return as_label(obj)->text;
}
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj) {
    return (lv_label_long_mode_t)as_label(obj)->long_mode;
}
bool lv_label_get_recolor(const lv_obj_t* obj) {
    return as_label(obj)->recolor;
}

} // extern "C"
