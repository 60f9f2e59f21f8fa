// The time label: texts, fonts by length, the countdown colours and the
// show and hide slides.
#include "timer_label.h"

#include "vexa_widget_internal.h"

#include <cinttypes>

namespace {

using namespace vexa_widgets;

// Also the distance the gradient slides: at x = 40 it stands just past the right edge.
constexpr int32_t label_width = 40;
constexpr int32_t layout_x = 10;
// On LVGL's scale of 0 to 255, so the gradient runs from white to black over 63 / 255 * 40, about
// 10 px, and stays black from there. That is where the text starts (layout_x); change the two
// together.
constexpr uint8_t gradient_black_stop = 63;

constexpr uint32_t hour_s = 3600;
constexpr uint32_t condensed_from_s = 36000; // ten hours and more need the narrow digits
constexpr uint32_t fade_at_s = 4;
constexpr uint32_t blink_from_s = 3;

constexpr uint32_t fade_ms = 1000;
// Up and down add up to 1000 ms, so a blink just fills the second until the next
// timer_label_set_time.
constexpr uint32_t blink_up_ms = 333;
constexpr uint32_t blink_down_ms = 667;

// Close to the curve (0.1, 0.5, 0.35, 1.0): a quick start that slows down towards the end.
constexpr Bezier show_slide = {102, 512, 358, 1024};
constexpr uint32_t show_slide_ms = 667;
constexpr uint32_t show_fade_ms = 333;
// The fade ends at 250 + 333 = 583 ms, before the slide does at 667 ms.
constexpr uint32_t show_fade_delay_ms = 250;
constexpr uint32_t hide_fade_ms = 333;

} // namespace

// The base must stay first, as LVGL's object pointer is cast to this type. The child objects
// belong to the LVGL tree, while the three fonts are held by this struct and given back in the
// destructor.
struct TimerLabel {
    Widget base;
    lv_obj_t* bg_gradient;
    lv_obj_t* main_layout;
    lv_obj_t* top_layout;
    lv_obj_t* main_label;
    lv_obj_t* seconds_label;
    lv_obj_t* bottom_label;
    // Both are white until a preset is set, so a countdown without one shows no colour change.
    Color countdown_base_color;
    Color countdown_blink_color;
    const lv_font_t* font_regular;
    const lv_font_t* font_condensed;
    const lv_font_t* font_small_num;
    // The state asked for, not the one on screen: it flips when a slide starts, not when it ends.
    bool is_hidden;
    // The two ends of the running colour change.
    lv_color_t colour_from;
    lv_color_t colour_to;
};

namespace {

TimerLabel* checked(TimerLabel* label) {
    rova_check(label);
    return label;
}

// Colours the superscript seconds even while they are hidden, so they match when they come back.
void set_text_colour(TimerLabel* label, lv_color_t colour) {
    for(lv_obj_t* text : {label->main_label, label->seconds_label, label->bottom_label})
        lv_obj_set_style_text_color(text, colour, LV_PART_MAIN);
}

// 0: the change's start colour, 255: its end.
void colour_step(void* var, int32_t value) {
    auto* label = static_cast<TimerLabel*>(var);
    // lv_color_mix gives its first colour at 255, hence the end colour first. From white to black,
    // a value of 128 leaves each channel at about 127.
    set_text_colour(label, lv_color_mix(label->colour_to, label->colour_from, uint8_t(value)));
}

// Runs one change at a time. The old animation is deleted before the two ends are overwritten,
// because colour_step reads them from the label at each step. With back_ms 0 the text stays in the
// end colour.
void run_colour_change(TimerLabel* label, Color from, Color to, uint32_t there_ms, uint32_t back_ms) {
    lv_anim_delete(label, colour_step);
    label->colour_from = gui_modules::lv_color_of(from);
    label->colour_to = gui_modules::lv_color_of(to);
    lv_anim_t anim = anim_of(label, colour_step, {0, 255, there_ms});
    // Applies the start colour at once instead of at the first animation step, so new digits do
    // not appear in the old colour.
    lv_anim_set_early_apply(&anim, true);
    if(back_ms) lv_anim_set_playback_duration(&anim, back_ms);
    lv_anim_start(&anim);
}

// Together with its object, this function is also the key by which stop_slides finds the
// animation. A slide started with another callback would not be stopped.
void set_gradient_x(void* var, int32_t value) {
    lv_obj_set_x(static_cast<lv_obj_t*>(var), value);
}

void set_text_opa(void* var, int32_t value) {
    lv_obj_set_style_opa(static_cast<lv_obj_t*>(var), lv_opa_t(value), LV_PART_MAIN);
}

// Leaves gradient and text where they are at that moment; the next slide starts from there.
void stop_slides(TimerLabel* label) {
    lv_anim_delete(label->bg_gradient, set_gradient_x);
    lv_anim_delete(label->main_layout, set_text_opa);
}

// The gradient is created before the text layout so that the text is drawn over it. The layout is
// a column: a row with the main digits and the seconds, then the bottom label.
void timer_label_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* label = reinterpret_cast<TimerLabel*>(obj);
    label->bg_gradient = lv_obj_create(obj);
    lv_obj_set_size(label->bg_gradient, LV_PCT(100), LV_PCT(100));
    lv_obj_set_style_bg_opa(label->bg_gradient, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_bg_color(label->bg_gradient, lv_color_white(), LV_PART_MAIN);
    lv_obj_set_style_bg_grad_color(label->bg_gradient, lv_color_black(), LV_PART_MAIN);
    lv_obj_set_style_bg_grad_dir(label->bg_gradient, LV_GRAD_DIR_HOR, LV_PART_MAIN);
    lv_obj_set_style_bg_main_stop(label->bg_gradient, 0, LV_PART_MAIN);
    lv_obj_set_style_bg_grad_stop(label->bg_gradient, gradient_black_stop, LV_PART_MAIN);
    // Multiplied, the white end leaves the picture behind unchanged and the black part hides it.
    lv_obj_set_style_blend_mode(label->bg_gradient, LV_BLEND_MODE_MULTIPLY, LV_PART_MAIN);
    lv_obj_add_flag(label->bg_gradient, LV_OBJ_FLAG_HIDDEN);

    label->main_layout = flex(obj, LV_FLEX_FLOW_COLUMN, 0);
    lv_obj_set_x(label->main_layout, layout_x);
    label->top_layout = flex(label->main_layout, LV_FLEX_FLOW_ROW, 1);
    // Our 7 px fonts carry no empty row above their capitals, so the row
    // keeps its top; the two descent rows still tuck "LEFT" up.
    lv_obj_set_style_margin_top(label->top_layout, 0, LV_PART_MAIN);
    lv_obj_set_style_margin_bottom(label->top_layout, -2, LV_PART_MAIN);

    // The fonts stay loaded for the label's whole life, so timer_label_set_time changes between
    // them by pointer alone.
    label->font_regular = load_font(TIMER_LABEL_FONT_REGULAR);
    label->font_condensed = load_font(TIMER_LABEL_FONT_CONDENSED);
    label->font_small_num = load_font(TIMER_LABEL_FONT_SUPERSCRIPT);

    label->main_label = white_label(label->top_layout, "00:00");
    lv_obj_set_style_text_font(label->main_label, label->font_regular, LV_PART_MAIN);
    label->seconds_label = white_label(label->top_layout, "00");
    lv_obj_set_style_text_font(label->seconds_label, label->font_small_num, LV_PART_MAIN);
    lv_obj_add_flag(label->seconds_label, LV_OBJ_FLAG_HIDDEN);
    label->bottom_label = white_label(label->main_layout, "LEFT");

    label->countdown_base_color = Color{.b = 0xFF, .g = 0xFF, .r = 0xFF, .a = 0xFF};
    label->countdown_blink_color = label->countdown_base_color;
}

void timer_label_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* label = reinterpret_cast<TimerLabel*>(obj);
    // This animation holds a pointer to the label and must not step once the label's memory is
    // gone.
    lv_anim_delete(label, colour_step);
    stop_slides(label);
    // LVGL has deleted the child labels by now, so no text uses the fonts any more.
    release_font(label->font_regular);
    release_font(label->font_condensed);
    release_font(label->font_small_num);
}

} // namespace

extern "C" const lv_obj_class_t timer_label_lvgl_class =
    widget_class("widget-timer-label", timer_label_constructor, timer_label_destructor, sizeof(TimerLabel), label_width,
                 LV_PCT(100));

TimerLabel* timer_label_alloc(Widget* parent) {
    rova_check(parent);
    return reinterpret_cast<TimerLabel*>(make(&timer_label_lvgl_class, obj_of(parent)));
}

void timer_label_free(TimerLabel* label) {
    lv_obj_delete(obj_of(&checked(label)->base));
}

Widget* timer_label_get_base(TimerLabel* label) {
    return &checked(label)->base;
}

// Chooses text, font and colour anew on each call, so the time may jump either way. 3599 gives
// "59:59"; 3725 gives "1:02" with "05" as superscript; 36000 gives "10:00" in the condensed font.
void timer_label_set_time(TimerLabel* label, uint32_t seconds) {
    checked(label);
    if(seconds < hour_s) {
        lv_label_set_text_fmt(label->main_label, "%02" PRIu32 ":%02" PRIu32, seconds / 60, seconds % 60);
        lv_obj_set_style_text_font(label->main_label, label->font_regular, LV_PART_MAIN);
        lv_obj_add_flag(label->seconds_label, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_label_set_text_fmt(label->main_label, "%" PRIu32 ":%02" PRIu32, seconds / hour_s, seconds / 60 % 60);
        lv_label_set_text_fmt(label->seconds_label, "%02" PRIu32, seconds % 60);
        lv_obj_set_style_text_font(
            label->main_label, seconds >= condensed_from_s ? label->font_condensed : label->font_regular, LV_PART_MAIN);
        lv_obj_remove_flag(label->seconds_label, LV_OBJ_FLAG_HIDDEN);
    }

    const Color white{.b = 0xFF, .g = 0xFF, .r = 0xFF, .a = 0xFF};
    // Runs for exactly 4. A countdown that starts at 3 or less skips the fade and blinks straight
    // from the base colour.
    if(seconds == fade_at_s) {
        run_colour_change(label, white, label->countdown_base_color, fade_ms, 0);
    } else if(seconds > fade_at_s) {
        // A fade or blink still running would paint over the white at its next step.
        lv_anim_delete(label, colour_step);
        set_text_colour(label, lv_color_white());
    } else if(seconds <= blink_from_s) {
        // Covers 3, 2, 1 and 0. Each call starts one blink from the base colour, where the blink
        // before it ended.
        run_colour_change(label, label->countdown_base_color, label->countdown_blink_color, blink_up_ms, blink_down_ms);
    }
}

// Only stores the colours. A running change keeps its own two ends, and the new colours show from
// the next timer_label_set_time with 4 or less.
void timer_label_set_preset(TimerLabel* label, const TimerLabelPreset* preset) {
    checked(label);
    rova_check(preset);
    label->countdown_base_color = preset->countdown_colors.base;
    label->countdown_blink_color = preset->countdown_colors.blink;
}

// Independent of show and hide, which move the gradient even while this flag hides it; once
// enabled, it appears wherever they left it.
void timer_label_enable_background(TimerLabel* label, bool enable) {
    checked(label);
    if(enable) {
        lv_obj_remove_flag(label->bg_gradient, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_obj_add_flag(label->bg_gradient, LV_OBJ_FLAG_HIDDEN);
    }
}

void timer_label_show(TimerLabel* label, bool animated) {
    checked(label);
    // Also returns while a show is still running, so a second call without animation does not cut
    // it short.
    if(!label->is_hidden) return;
    label->is_hidden = false;
    stop_slides(label);
    if(!animated) {
        lv_obj_set_x(label->bg_gradient, 0);
        set_text_opa(label->main_layout, LV_OPA_COVER);
        return;
    }
    // Reads the x last set, not the laid-out position, so a show that interrupts a hide goes on
    // from where the gradient stands, without a jump.
    lv_anim_t slide =
        anim_of(label->bg_gradient, set_gradient_x, {lv_obj_get_x_aligned(label->bg_gradient), 0, show_slide_ms});
    set_bezier(slide, show_slide);
    lv_anim_start(&slide);
    lv_anim_t fade = anim_of(
        label->main_layout, set_text_opa,
        {lv_obj_get_style_opa(label->main_layout, LV_PART_MAIN), LV_OPA_COVER, show_fade_ms, show_fade_delay_ms});
    lv_anim_start(&fade);
}

// The mirror of timer_label_show, but the text fades without a delay and is gone after 333 ms,
// while the gradient slides on to 667 ms. The label stays in place and still takes new times.
void timer_label_hide(TimerLabel* label, bool animated) {
    checked(label);
    if(label->is_hidden) return;
    label->is_hidden = true;
    stop_slides(label);
    if(!animated) {
        lv_obj_set_x(label->bg_gradient, label_width);
        set_text_opa(label->main_layout, LV_OPA_TRANSP);
        return;
    }
    lv_anim_t slide = anim_of(label->bg_gradient, set_gradient_x,
                              {lv_obj_get_x_aligned(label->bg_gradient), label_width, show_slide_ms});
    set_bezier(slide, show_slide);
    lv_anim_start(&slide);
    lv_anim_t fade = anim_of(label->main_layout, set_text_opa,
                             {lv_obj_get_style_opa(label->main_layout, LV_PART_MAIN), LV_OPA_TRANSP, hide_fade_ms});
    lv_anim_start(&fade);
}
