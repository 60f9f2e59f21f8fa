// The progress counter: a roller of two numbers beside the total.
#include "progress_counter.h"

#include "vexa_widget_internal.h"

#include <cinttypes>

namespace {

using namespace vexa_widgets;

constexpr uint32_t roll_delay_ms = 500;
constexpr uint32_t roll_ms = 300;

} // namespace

struct ProgressCounter {
    Widget base;
    lv_obj_t* roller;
    lv_obj_t* done_label;
    lv_obj_t* prev_label;
    lv_obj_t* total_label;
};

namespace {

ProgressCounter* checked(ProgressCounter* counter) {
    rova_check(counter);
    return counter;
}

// How far the roller's column is moved up: 0 shows the new number, one
// line the one before it.
void roll_step(void* var, int32_t value) {
    auto* counter = static_cast<ProgressCounter*>(var);
    lv_obj_set_style_translate_y(counter->done_label, -value, LV_PART_MAIN);
    lv_obj_set_style_translate_y(counter->prev_label, -value, LV_PART_MAIN);
}

void progress_counter_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* counter = reinterpret_cast<ProgressCounter*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    // A window one line tall: the new number above, the one before below.
    counter->roller = flex(obj, LV_FLEX_FLOW_COLUMN, 0);
    lv_obj_set_flex_align(counter->roller, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_END);
    counter->done_label = white_label(counter->roller, "1");
    counter->prev_label = white_label(counter->roller, "0");
    counter->total_label = white_label(obj, "/1");
    lv_obj_update_layout(obj);
    lv_obj_set_height(counter->roller, lv_obj_get_height(counter->done_label));
}

void progress_counter_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_anim_delete(reinterpret_cast<ProgressCounter*>(obj), roll_step);
}

} // namespace

extern "C" const lv_obj_class_t progress_counter_lvgl_class =
    widget_class("widget-progress-counter", progress_counter_constructor, progress_counter_destructor,
                 sizeof(ProgressCounter), LV_SIZE_CONTENT, LV_SIZE_CONTENT);

ProgressCounter* progress_counter_alloc(Widget* parent) {
    rova_check(parent);
    return reinterpret_cast<ProgressCounter*>(make(&progress_counter_lvgl_class, obj_of(parent)));
}

void progress_counter_free(ProgressCounter* counter) {
    lv_obj_delete(obj_of(&checked(counter)->base));
}

Widget* progress_counter_get_base(ProgressCounter* counter) {
    return &checked(counter)->base;
}

void progress_counter_set_values(ProgressCounter* counter, uint32_t done, uint32_t total) {
    checked(counter);
    rova_check(done >= 1);
    lv_label_set_text_fmt(counter->done_label, "%" PRIu32, done);
    lv_label_set_text_fmt(counter->prev_label, "%" PRIu32, done - 1);
    lv_label_set_text_fmt(counter->total_label, "/%" PRIu32, total);
    lv_obj_update_layout(obj_of(&counter->base));
    const int32_t line = lv_obj_get_height(counter->done_label);
    lv_obj_set_height(counter->roller, line);
    lv_anim_delete(counter, roll_step);
    // The previous number at once, then the roll down to the new one.
    roll_step(counter, line);
    lv_anim_t roll = anim_of(counter, roll_step, {line, 0, roll_ms, roll_delay_ms, lv_anim_path_ease_in_out});
    lv_anim_start(&roll);
}
