// The progress view: the bars, their colours and their animations.
#include "progress_view.h"

#include "vexa_widget_internal.h"

#include <algorithm>

namespace {

using namespace vexa_widgets;

struct Rgb {
    uint8_t r, g, b;
};
struct Gradient {
    Rgb top, bottom;
};

// (work, rest) widths by min(cycles - 1, 6): with the 1 px gaps they fill
// the 72 px exactly for 2 to 7 cycles.
constexpr std::array<std::array<int32_t, 2>, 7> bar_widths = {{
    {72, 0},
    {31, 8},
    {18, 7},
    {12, 6},
    {8, 6},
    {7, 4},
    {6, 3},
}};
// Indexed by parity: work 0, rest 1.
constexpr std::array<Gradient, 2> done_colours = {{
    {{255, 0, 2}, {155, 0, 0}},
    {{0, 233, 107}, {0, 131, 61}},
}};
// The blink's peak, by the same parity index. Both ends match for a rest, so a waiting rest bar
// blinks in one flat colour.
constexpr std::array<Gradient, 2> highlight_colours = {{
    {{254, 86, 122}, {232, 9, 25}},
    {{0, 251, 145}, {0, 251, 145}},
}};
constexpr Rgb pending_colour = {101, 108, 111};
constexpr Gradient cover_colours = {{159, 170, 175}, {101, 108, 111}}; // left to right
constexpr uint8_t waiting_darken = 127;

constexpr int32_t bar_height = 3;
constexpr int32_t bar_radius = 1;
constexpr int32_t bar_gap = 1;

constexpr uint32_t cover_delay_ms = 1000;
constexpr uint32_t cover_ms = 333;
constexpr uint32_t blink_up_ms = 500;
constexpr uint32_t blink_down_ms = 1500;
constexpr uint32_t blink_delay_ms = 1000;
constexpr Bezier blink_up_path = {204, 0, 716, 1024};
constexpr Bezier blink_down_path = {716, 0, 204, 1024};
constexpr uint32_t scroll_delay_ms = 600;
constexpr uint32_t scroll_ms = 400;
constexpr uint32_t scroll_from_idx = 6; // the row scrolls once the index is above 5
// How many bars past the current index are brought into view; the last bar caps it.
constexpr uint32_t scroll_ahead = 7;

lv_color_t colour(Rgb c) {
    return lv_color_rgb(c.r, c.g, c.b);
}

// amount is black's share out of 255, so 127 leaves about half the brightness: a red of 255
// becomes about 128.
lv_color_t darken(lv_color_t c, uint8_t amount) {
    return lv_color_mix(lv_color_black(), c, amount);
}

} // namespace

// Keeps no bar pointers: the bars are LVGL children of base, found again by child index. base
// comes first because the object pointer is cast to this struct.
struct ProgressView {
    Widget base;
};

namespace {

ProgressView* checked(ProgressView* view) {
    rova_check(view);
    return view;
}

// value is a percentage of the bar's width. The cover is pinned to the right edge, so as it
// narrows the colour beneath appears from the left: at 50 an 18 px bar shows its left 9 px.
void set_cover_width(void* var, int32_t value) {
    lv_obj_set_width(static_cast<lv_obj_t*>(var), LV_PCT(value));
}

// The blink's bar and its parity ride in the animation.
void blink_step(lv_anim_t* anim, int32_t value) {
    auto* bar = static_cast<lv_obj_t*>(anim->var);
    const Gradient& lit = highlight_colours[reinterpret_cast<uintptr_t>(lv_anim_get_user_data(anim))];
    const lv_color_t grey = colour(pending_colour);
    // value is the lit colour's share: 0 gives the pending grey, 255 the full highlight.
    vertical_gradient(bar, lv_color_mix(colour(lit.top), grey, uint8_t(value)),
                      lv_color_mix(colour(lit.bottom), grey, uint8_t(value)));
}

// Forward on one curve, back on its mirror: two animations chained.
void blink_forward_done(lv_anim_t* anim);

// Runs one half of the blink, 500 ms up or 1500 ms down. The completed callback starts the
// opposite half, so the blink goes on until its animation is deleted. lv_anim_start copies the
// descriptor, so a local one will do.
void start_blink_half(lv_obj_t* bar, uintptr_t parity, bool forward, uint32_t delay_ms) {
    lv_anim_t half;
    lv_anim_init(&half);
    lv_anim_set_var(&half, bar);
    lv_anim_set_custom_exec_cb(&half, blink_step);
    lv_anim_set_user_data(&half, reinterpret_cast<void*>(parity));
    lv_anim_set_values(&half, forward ? 0 : 255, forward ? 255 : 0);
    lv_anim_set_duration(&half, forward ? blink_up_ms : blink_down_ms);
    lv_anim_set_delay(&half, delay_ms);
    set_bezier(half, forward ? blink_up_path : blink_down_path);
    lv_anim_set_completed_cb(&half, blink_forward_done);
    lv_anim_start(&half);
}

// Runs after both halves, not just the forward one. The end value tells them apart: 255 means the
// bar has just lit up, so the way down follows, with the same bar and parity and no pause.
void blink_forward_done(lv_anim_t* anim) {
    const bool was_forward = anim->end_value == 255;
    start_blink_half(static_cast<lv_obj_t*>(anim->var), reinterpret_cast<uintptr_t>(lv_anim_get_user_data(anim)),
                     !was_forward, 0);
}

lv_obj_t* add_bar(ProgressView* view, int32_t width) {
    lv_obj_t* bar = lv_obj_create(obj_of(&view->base));
    lv_obj_set_size(bar, width, bar_height);
    lv_obj_set_style_radius(bar, bar_radius, LV_PART_MAIN);
    // Clips the cover, a child of the bar, to the bar's rounded corners.
    lv_obj_set_style_clip_corner(bar, true, LV_PART_MAIN);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_bg_color(bar, colour(pending_colour), LV_PART_MAIN);
    lv_obj_remove_flag(bar, LV_OBJ_FLAG_SCROLLABLE);
    return bar;
}

// Lays grey over a bar already painted in its done colour; drawing it back after 1 s makes the bar
// seem to fill.
void add_cover(lv_obj_t* bar) {
    lv_obj_t* cover = lv_obj_create(bar);
    lv_obj_set_size(cover, LV_PCT(100), LV_PCT(100));
    lv_obj_set_align(cover, LV_ALIGN_RIGHT_MID);
    lv_obj_set_style_bg_opa(cover, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_bg_color(cover, colour(cover_colours.top), LV_PART_MAIN);
    lv_obj_set_style_bg_grad_color(cover, colour(cover_colours.bottom), LV_PART_MAIN);
    lv_obj_set_style_bg_grad_dir(cover, LV_GRAD_DIR_HOR, LV_PART_MAIN);
    lv_anim_t withdraw = anim_of(cover, set_cover_width, {100, 0, cover_ms, cover_delay_ms});
    lv_anim_start(&withdraw);
}

// Animations hold plain pointers to what they move, so they go before the objects do. A null
// callback matches any animation on the object: the blink on a bar, the withdrawal on a cover, the
// scroll on the view.
void delete_bars(ProgressView* view) {
    lv_obj_t* obj = obj_of(&view->base);
    for(uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) {
        lv_obj_t* bar = lv_obj_get_child(obj, int32_t(i));
        lv_anim_delete(bar, nullptr);
        if(lv_obj_get_child_count(bar)) lv_anim_delete(lv_obj_get_child(bar, 0), nullptr);
    }
    lv_anim_delete(obj, nullptr);
    lv_obj_clean(obj);
}

void progress_view_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_pad_column(obj, bar_gap, LV_PART_MAIN);
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
}

void progress_view_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    delete_bars(reinterpret_cast<ProgressView*>(obj));
}

void scroll_step(void* var, int32_t value) {
    lv_obj_scroll_to_x(static_cast<lv_obj_t*>(var), value, LV_ANIM_OFF);
}

} // namespace

extern "C" const lv_obj_class_t progress_view_lvgl_class =
    widget_class("widget-progress-view", progress_view_constructor, progress_view_destructor, sizeof(ProgressView),
                 LV_PCT(100), LV_SIZE_CONTENT);

// The LVGL object is the ProgressView itself: the class's instance size makes room for the whole
// struct.
ProgressView* progress_view_alloc(Widget* parent) {
    rova_check(parent);
    return reinterpret_cast<ProgressView*>(make(&progress_view_lvgl_class, obj_of(parent)));
}

void progress_view_free(ProgressView* view) {
    lv_obj_delete(obj_of(&checked(view)->base));
}

Widget* progress_view_get_base(ProgressView* view) {
    return &checked(view)->base;
}

void progress_view_set_progress(ProgressView* view, uint32_t interval_idx, uint32_t cycles_count, bool wait_next) {
    checked(view);
    // Zero would wrap both the width index and the bar count below.
    rova_check(cycles_count >= 1);
    delete_bars(view);
    // More than 7 cycles keep the narrowest widths, so the row outgrows 72 px: 10 cycles take 105
    // px.
    const auto& widths = bar_widths[std::min<uint32_t>(cycles_count - 1, bar_widths.size() - 1)];
    // No rest follows the last work: 3 cycles make 5 bars.
    const uint32_t count = 2 * cycles_count - 1;
    for(uint32_t i = 0; i < count; i++) {
        const uint32_t parity = i % 2;
        lv_obj_t* bar = add_bar(view, widths[parity]);
        if(i <= interval_idx) {
            const Gradient& done = done_colours[parity];
            lv_color_t top = colour(done.top), bottom = colour(done.bottom);
            if(wait_next) {
                top = darken(top, waiting_darken);
                bottom = darken(bottom, waiting_darken);
            }
            vertical_gradient(bar, top, bottom);
            if(!wait_next && i == interval_idx) add_cover(bar);
        } else if(wait_next && i == interval_idx + 1) {
            // When the interval just done is the last, no bar has this index and nothing blinks.
            start_blink_half(bar, parity, true, blink_delay_ms);
        }
    }

    if(interval_idx < scroll_from_idx) return;
    lv_obj_t* obj = obj_of(&view->base);
    // The bars were only just created; the content width and scroll position read below need a
    // finished layout.
    lv_obj_update_layout(obj);
    // Brings the target bar's right edge to the view's right edge.
    const uint32_t target = std::min(count - 1, interval_idx + scroll_ahead);
    // Starts one gap short because the loop adds a gap before the first bar too. With 10 cycles
    // and index 6 the target is bar 13, whose right edge is at 76 px, so a 72 px view scrolls to
    // 4.
    int32_t right_edge = -bar_gap;
    for(uint32_t i = 0; i <= target; i++)
        right_edge += bar_gap + widths[i % 2];
    // Stays at 0 when the bars up to the target fit: with 7 cycles they end at exactly 72 px.
    const int32_t to = std::max<int32_t>(0, right_edge - lv_obj_get_content_width(obj));
    // A waiting view jumps into position. Otherwise the slide runs from 600 to 1000 ms, ending as
    // the cover starts to withdraw.
    if(wait_next) {
        lv_obj_scroll_to_x(obj, to, LV_ANIM_OFF);
        return;
    }
    lv_anim_t scroll =
        anim_of(obj, scroll_step, {lv_obj_get_scroll_x(obj), to, scroll_ms, scroll_delay_ms, lv_anim_path_ease_out});
    lv_anim_start(&scroll);
}
