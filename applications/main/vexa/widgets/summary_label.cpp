// The summary label: the count and the message, and the slide between
// them.
#include "summary_label.h"

#include "gui_modules/image.h"
#include "vexa_widget_internal.h"

#include <cinttypes>

namespace {

using namespace vexa_widgets;

constexpr int32_t cycles_gap = 2;
constexpr uint32_t switch_ms = 250;
constexpr int32_t slide_px = 7;

} // namespace

// Both parts are centred in the label, one over the other, and opacity decides which is seen.
// show_target and hide_target refer to the two parts and trade places at a switch.
struct SummaryLabel {
    Widget base;
    lv_obj_t* cycles_layout;
    lv_obj_t* cycles_label;
    lv_obj_t* message_label;
    lv_obj_t* show_target; // the part shown now
    lv_obj_t* hide_target;
};

namespace {

SummaryLabel* checked(SummaryLabel* label) {
    rova_check(label);
    return label;
}

// 0: the incoming part 7 px above and clear, the outgoing in place; 255:
// the incoming in place, the outgoing 7 px up and clear.
void switch_step(void* var, int32_t value) {
    // Integer division rounds towards zero: at 127 both parts sit 3 px up, each about half clear.
    auto* label = static_cast<SummaryLabel*>(var);
    lv_obj_set_style_opa(label->show_target, lv_opa_t(value), LV_PART_MAIN);
    lv_obj_set_style_translate_y(label->show_target, -slide_px * (255 - value) / 255, LV_PART_MAIN);
    lv_obj_set_style_opa(label->hide_target, lv_opa_t(255 - value), LV_PART_MAIN);
    lv_obj_set_style_translate_y(label->hide_target, -slide_px * value / 255, LV_PART_MAIN);
}

void place(lv_obj_t* part) {
    lv_obj_set_align(part, LV_ALIGN_CENTER);
}

// The message is in view at first and the cycles part clear; the targets are set to match, so a
// first switch brings in the cycles.
void summary_label_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* label = reinterpret_cast<SummaryLabel*>(obj);
    label->cycles_layout = flex(obj, LV_FLEX_FLOW_ROW, cycles_gap);
    lv_obj_set_flex_align(label->cycles_layout, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    place(label->cycles_layout);
    lv_obj_set_style_opa(label->cycles_layout, LV_OPA_TRANSP, LV_PART_MAIN);
    // The pointer is not kept: the tick is a child of the layout and is deleted with it.
    Image* tick = image_alloc(reinterpret_cast<Widget*>(label->cycles_layout));
    image_set_source(tick, SUMMARY_LABEL_TICK_PATH);
    label->cycles_label = white_label(label->cycles_layout, "");
    label->message_label = white_label(obj, "Well done!");
    place(label->message_label);
    label->show_target = label->message_label;
    label->hide_target = label->cycles_layout;
}

// obj is the same address as the label used as the animation's var, since base is the first
// member.
void summary_label_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_anim_delete(obj, switch_step);
}

} // namespace

extern "C" const lv_obj_class_t summary_label_lvgl_class =
    widget_class("widget-summary-label", summary_label_constructor, summary_label_destructor, sizeof(SummaryLabel),
                 LV_SIZE_CONTENT, LV_SIZE_CONTENT);

SummaryLabel* summary_label_alloc(Widget* parent) {
    rova_check(parent);
    return reinterpret_cast<SummaryLabel*>(make(&summary_label_lvgl_class, obj_of(parent)));
}

void summary_label_free(SummaryLabel* label) {
    lv_obj_delete(obj_of(&checked(label)->base));
}

Widget* summary_label_get_base(SummaryLabel* label) {
    return &checked(label)->base;
}

void summary_label_set_cycles_count(SummaryLabel* label, uint32_t count) {
    checked(label);
    // A slide still running would overwrite the state set below.
    lv_anim_delete(label, switch_step);
    lv_label_set_text_fmt(label->cycles_label, "%" PRIu32 "/%" PRIu32, count, count);
    label->show_target = label->cycles_layout;
    label->hide_target = label->message_label;
    // 255 is the end of the slide, so the count stands in place at once.
    switch_step(label, LV_OPA_COVER);
}

void summary_label_switch_display(SummaryLabel* label) {
    checked(label);
    // Cuts short a slide under way. The new one starts from its own value 0, so a part that was
    // half in jumps to full opacity before it leaves.
    lv_anim_delete(label, switch_step);
    std::swap(label->show_target, label->hide_target);
    lv_anim_t slide = anim_of(label, switch_step, {0, 255, switch_ms, 0, lv_anim_path_ease_in_out});
    // Applies value 0 straight away: the incoming part is clear and 7 px up before the first timed
    // step.
    lv_anim_set_early_apply(&slide, true);
    lv_anim_start(&slide);
}
