// The overview label: two columns, their values and their highlights.
#include "overview_label.h"

#include "vexa_widget_internal.h"

#include <cinttypes>

namespace {

using namespace vexa_widgets;

// Shows two interval lengths in columns and lights each column once, the second after the first.
// The constructor builds the columns from a style table and paints them in the resting grey;
// setting the intervals writes the values and starts one animation per column. Both animations
// share the label as their target and carry a column index, which highlight_step uses to pick the
// style and the labels to recolour. The destructor ends them and releases the title font.
struct ColumnStyle {
    const char* title;
    uint8_t r, g, b; // the title's colour at the highlight's peak
    uint32_t delay_ms;
};

// Work first; rest lights up a second later.
constexpr std::array<ColumnStyle, 2> columns_style = {{
    {"WORK", 255, 0, 0, 0},
    {"REST", 19, 245, 98, 1000},
}};
constexpr uint8_t title_r = 63, title_g = 68, title_b = 77; // the titles' resting grey
constexpr int32_t title_height = 5;
// Work rises from 0 to 250 ms, holds until 1000 and fades by 1250. Rest starts at 1000, just as
// work begins to fade, and ends at 2250; changing the rise or the hold moves that handover unless
// the rest delay changes too.
constexpr uint32_t highlight_up_ms = 250;
constexpr uint32_t highlight_hold_ms = 750;
constexpr uint32_t highlight_down_ms = 250;

struct Column {
    lv_obj_t* title;
    lv_obj_t* value;
};

} // namespace

struct OverviewLabel {
    // Must stay the first member: the object pointer LVGL passes around is cast to OverviewLabel
    // and back.
    Widget base;
    std::array<Column, 2> columns;
    const lv_font_t* font_vexa_tiny;
};

namespace {

OverviewLabel* checked(OverviewLabel* label) {
    rova_check(label);
    return label;
}

// The value is the mix weight: 0 gives the resting grey for both labels, 255 the column's own
// colour for the title and white for the value.
void set_highlight(OverviewLabel* label, size_t index, int32_t value) {
    const ColumnStyle& style = columns_style[index];
    const Column& column = label->columns[index];
    const lv_color_t rest = lv_color_rgb(title_r, title_g, title_b);
    lv_obj_set_style_text_color(
        column.title, lv_color_mix(lv_color_rgb(style.r, style.g, style.b), rest, uint8_t(value)), LV_PART_MAIN);
    lv_obj_set_style_text_color(column.value, lv_color_mix(lv_color_white(), rest, uint8_t(value)), LV_PART_MAIN);
}

// The column index rides in the animation's user data.
void highlight_step(lv_anim_t* anim, int32_t value) {
    set_highlight(static_cast<OverviewLabel*>(anim->var), reinterpret_cast<uintptr_t>(lv_anim_get_user_data(anim)),
                  value);
}

// 0 gives "0m", 60 gives "1h" and 65 gives "1:05"; the two-digit minutes keep the last from
// reading "1:5".
void set_value(lv_obj_t* value, uint32_t minutes) {
    if(minutes < 60) {
        lv_label_set_text_fmt(value, "%" PRIu32 "m", minutes);
    } else if(minutes % 60 == 0) {
        lv_label_set_text_fmt(value, "%" PRIu32 "h", minutes / 60);
    } else {
        lv_label_set_text_fmt(value, "%" PRIu32 ":%02" PRIu32, minutes / 60, minutes % 60);
    }
}

void overview_label_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* label = reinterpret_cast<OverviewLabel*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    label->font_vexa_tiny = load_font(OVERVIEW_LABEL_TITLE_FONT);
    for(size_t i = 0; i < label->columns.size(); i++) {
        lv_obj_t* column = flex(obj, LV_FLEX_FLOW_COLUMN, 0);
        lv_obj_set_flex_align(column, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
        lv_obj_set_flex_grow(column, 1);
        lv_obj_set_style_pad_top(column, 1, LV_PART_MAIN);
        Column& parts = label->columns[i];
        parts.title = white_label(column, columns_style[i].title);
        lv_obj_set_style_text_font(parts.title, label->font_vexa_tiny, LV_PART_MAIN);
        lv_obj_set_height(parts.title, title_height);
        parts.value = white_label(column, "");
        lv_obj_set_style_text_font(parts.value, lv_theme_get_font_large(obj), LV_PART_MAIN);
        // Needs both labels of the column in place, since it colours the title and the value.
        set_highlight(label, i, 0);
    }
}

void overview_label_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* label = reinterpret_cast<OverviewLabel*>(obj);
    // A null callback matches whatever runs on this label, so both highlights end in one call,
    // before the font is released.
    lv_anim_delete(label, nullptr);
    release_font(label->font_vexa_tiny);
}

} // namespace

extern "C" const lv_obj_class_t overview_label_lvgl_class =
    widget_class("widget-overview-label", overview_label_constructor, overview_label_destructor, sizeof(OverviewLabel),
                 LV_PCT(100), LV_PCT(100));

OverviewLabel* overview_label_alloc(Widget* parent) {
    rova_check(parent);
    return reinterpret_cast<OverviewLabel*>(make(&overview_label_lvgl_class, obj_of(parent)));
}

void overview_label_free(OverviewLabel* label) {
    // The struct lives in the object's own memory, so deleting the object is enough; the
    // destructor runs as part of it.
    lv_obj_delete(obj_of(&checked(label)->base));
}

Widget* overview_label_get_base(OverviewLabel* label) {
    return &checked(label)->base;
}

void overview_label_set_intervals(OverviewLabel* label, uint32_t work_minutes, uint32_t rest_minutes) {
    checked(label);
    set_value(label->columns[0].value, work_minutes);
    set_value(label->columns[1].value, rest_minutes);
    // A second call during a highlight drops the old animations first, so that two sets do not
    // write the same colours.
    lv_anim_delete(label, nullptr);
    for(size_t i = 0; i < label->columns.size(); i++) {
        lv_anim_t anim;
        lv_anim_init(&anim);
        lv_anim_set_var(&anim, label);
        // The custom form receives the animation itself and with it the column index; a plain
        // callback would get only the label, which is the same for both columns.
        lv_anim_set_custom_exec_cb(&anim, highlight_step);
        lv_anim_set_user_data(&anim, reinterpret_cast<void*>(uintptr_t(i)));
        lv_anim_set_values(&anim, 0, 255);
        lv_anim_set_duration(&anim, highlight_up_ms);
        lv_anim_set_delay(&anim, columns_style[i].delay_ms);
        lv_anim_set_playback_delay(&anim, highlight_hold_ms);
        lv_anim_set_playback_duration(&anim, highlight_down_ms);
        lv_anim_start(&anim);
    }
}
