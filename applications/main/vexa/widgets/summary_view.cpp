// The summary view: the tray, its bars and the sequence that lights them.
#include "summary_view.h"

#include "vexa_widget_internal.h"

#include <algorithm>

namespace {

using namespace vexa_widgets;

constexpr int32_t tray_width = 70;
constexpr int32_t bar_height = 7;
constexpr int32_t tray_radius = 2;

constexpr uint32_t sequence_delay_ms = 500;
constexpr uint32_t first_bar_ms = 500;
constexpr uint32_t bar_fade_ms = 340;
constexpr uint32_t flash_ms = 170;
constexpr uint32_t min_step_ms = 85;

// The flash is a child of its bar. LVGL's object tree owns both, so these pointers go stale once
// the view is cleaned.
struct Element {
    lv_obj_t* bar;
    lv_obj_t* flash;
};

} // namespace

struct SummaryView {
    Widget base;
    std::array<Element, SUMMARY_VIEW_MAX_ELEMENTS> elements;
    // How many entries of elements are in use; delete_animations relies on it to find them.
    uint32_t elements_count;
    SummaryViewCompletedCallback completed_callback;
    void* callback_context;
    int32_t lit_count; // bars whose fade has started
};

namespace {

SummaryView* checked(SummaryView* view) {
    rova_check(view);
    return view;
}

// Changes the background alone, not the whole object's opacity, so a bar still fading in does not
// dim the flash inside it.
void set_bg_opa(void* var, int32_t value) {
    lv_obj_set_style_bg_opa(static_cast<lv_obj_t*>(var), lv_opa_t(value), LV_PART_MAIN);
}

// The callback is looked up when the last fade ends, so it can be set or changed after the
// sequence has started.
void last_bar_lit(lv_anim_t* anim) {
    auto* view = static_cast<SummaryView*>(lv_anim_get_user_data(anim));
    if(view->completed_callback) view->completed_callback(view->callback_context);
}

// Fades the bar in while its flash goes up and back down, 170 ms each way, both ending after 340
// ms. The last bar's fade also carries the view, to report completion.
void light(SummaryView* view, uint32_t index) {
    const Element& element = view->elements[index];
    lv_anim_t fade = anim_of(element.bar, set_bg_opa, {LV_OPA_TRANSP, LV_OPA_COVER, bar_fade_ms});
    if(index + 1 == view->elements_count) {
        lv_anim_set_user_data(&fade, view);
        lv_anim_set_completed_cb(&fade, last_bar_lit);
    }
    lv_anim_start(&fade);
    lv_anim_t flash = anim_of(element.flash, set_bg_opa, {LV_OPA_TRANSP, LV_OPA_COVER, flash_ms});
    lv_anim_set_playback_duration(&flash, flash_ms);
    lv_anim_start(&flash);
}

// value is the highest bar that should be lit by now. The loop catches up when a step skips
// values: going from 1 to 3 lights bars 2 and 3. lit_count keeps a repeated value from lighting a
// bar twice.
void sequence_step(void* var, int32_t value) {
    auto* view = static_cast<SummaryView*>(var);
    rova_check(value < int32_t(SUMMARY_VIEW_MAX_ELEMENTS));
    while(view->lit_count <= value) {
        light(view, uint32_t(view->lit_count));
        view->lit_count++;
    }
}

// The first bar counts 500 ms and bar i adds 340 / i, but at least 85, so later bars follow
// faster. 4 bars give 500 + 340 + 170 + 113 = 1123 ms; from the fifth on, each adds 85.
uint32_t sequence_ms(uint32_t count) {
    uint32_t total = first_bar_ms;
    for(uint32_t i = 1; i < count; i++)
        total += std::max(bar_fade_ms / i, min_step_ms);
    return total;
}

// Must run while elements and elements_count still describe living objects. Deleting a fade does
// not run its completed callback, so a sequence cut short reports nothing.
void delete_animations(SummaryView* view) {
    lv_anim_delete(view, sequence_step);
    for(uint32_t i = 0; i < view->elements_count; i++) {
        lv_anim_delete(view->elements[i].bar, nullptr);
        lv_anim_delete(view->elements[i].flash, nullptr);
    }
}

void summary_view_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    vertical_gradient(obj, lv_color_rgb(79, 75, 75), lv_color_rgb(44, 44, 44));
    lv_obj_set_style_radius(obj, tray_radius, LV_PART_MAIN);
    // The bars fill the tray to its ends, so its rounded corners are clipped out of them.
    lv_obj_set_style_clip_corner(obj, true, LV_PART_MAIN);
}

void summary_view_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    delete_animations(reinterpret_cast<SummaryView*>(obj));
}

} // namespace

extern "C" const lv_obj_class_t summary_view_lvgl_class =
    widget_class("widget-summary-view", summary_view_constructor, summary_view_destructor, sizeof(SummaryView),
                 LV_SIZE_CONTENT, LV_SIZE_CONTENT);

SummaryView* summary_view_alloc(Widget* parent) {
    rova_check(parent);
    return reinterpret_cast<SummaryView*>(make(&summary_view_lvgl_class, obj_of(parent)));
}

void summary_view_free(SummaryView* view) {
    lv_obj_delete(obj_of(&checked(view)->base));
}

Widget* summary_view_get_base(SummaryView* view) {
    return &checked(view)->base;
}

// Rebuilds the bars and starts the sequence over. Animations go first, then the objects, then the
// count changes. A count above the maximum is capped; 0 leaves the tray without bars, and the
// completed callback does not run.
void summary_view_set_cycles_count(SummaryView* view, uint32_t count) {
    checked(view);
    delete_animations(view);
    lv_obj_clean(obj_of(&view->base));
    view->elements_count = std::min<uint32_t>(count, SUMMARY_VIEW_MAX_ELEMENTS);
    view->lit_count = 0;
    if(view->elements_count == 0) return;
    // Whole pixels only, and the tray is sized to its content: 4 bars of 17 px make it 68 px wide,
    // not 70.
    const int32_t width = tray_width / int32_t(view->elements_count);
    for(uint32_t i = 0; i < view->elements_count; i++) {
        lv_obj_t* bar = lv_obj_create(obj_of(&view->base));
        lv_obj_set_size(bar, width, bar_height);
        vertical_gradient(bar, lv_color_rgb(244, 0, 29), lv_color_rgb(88, 0, 0));
        set_bg_opa(bar, LV_OPA_TRANSP);
        lv_obj_t* flash = lv_obj_create(bar);
        lv_obj_set_size(flash, LV_PCT(100), LV_PCT(100));
        lv_obj_set_style_bg_color(flash, lv_color_white(), LV_PART_MAIN);
        set_bg_opa(flash, LV_OPA_TRANSP);
        view->elements[i] = {bar, flash};
    }
    // Runs over bar indexes, not times. With 4 bars the last is reached about 1623 ms after this
    // call, delay included, and the completed callback follows some 340 ms later.
    lv_anim_t sequence = anim_of(view, sequence_step,
                                 {0, int32_t(view->elements_count) - 1, sequence_ms(view->elements_count),
                                  sequence_delay_ms, lv_anim_path_ease_in});
    // Bar 0 lights when the value first reaches it, after the delay.
    lv_anim_set_early_apply(&sequence, false);
    lv_anim_start(&sequence);
}

void summary_view_set_completed_callback(SummaryView* view, SummaryViewCompletedCallback callback, void* context) {
    checked(view)->completed_callback = callback;
    view->callback_context = context;
}
