// The scenes' slides and their one-shot delayed calls.
#include "vexa_utils.h"

#include "lvgl/lvgl.h"

namespace {

// Control points in 1/1024: x eases out; y overshoots to 2.5 and settles.
constexpr int16_t pos_x_bezier[4] = {102, 307, 307, 1024};
constexpr int16_t pos_y_bezier[4] = {512, 0, 512, 2560};
constexpr uint32_t pos_y_delay_ms = 10;

void set_x(void* var, int32_t value) {
    lv_obj_set_x(static_cast<lv_obj_t*>(var), value);
}
void set_y(void* var, int32_t value) {
    lv_obj_set_y(static_cast<lv_obj_t*>(var), value);
}

// Each animation is identified by the widget's object and the setter, so x and y slides can run
// side by side on one widget.
void animate(Widget* widget, lv_anim_exec_xcb_t exec, const int16_t (&bezier)[4], int32_t from, int32_t to,
             uint32_t duration_ms, uint32_t delay_ms) {
    rova_check(widget);
    lv_anim_t anim;
    lv_anim_init(&anim);
    lv_anim_set_var(&anim, &widget->base);
    lv_anim_set_exec_cb(&anim, exec);
    lv_anim_set_values(&anim, from, to);
    lv_anim_set_duration(&anim, duration_ms);
    lv_anim_set_delay(&anim, delay_ms);
    // Applies `from` at once instead of after the delay; otherwise a y slide would show the old
    // offset for its first 10 ms.
    lv_anim_set_early_apply(&anim, true);
    lv_anim_set_path_cb(&anim, lv_anim_path_custom_bezier3);
    lv_anim_set_bezier3_param(&anim, bezier[0], bezier[1], bezier[2], bezier[3]);
    lv_anim_start(&anim);
}

} // namespace

// The timer holds this record's address as its context, so the record must outlive the timer.
// Firing does not free it.
struct RunLater {
    RovaEventLoopTimer* timer;
    RunLaterCallback callback;
    void* callback_context;
};

namespace {

void run_later_fired(void* context) {
    auto* later = static_cast<RunLater*>(context);
    later->callback(later->callback_context);
}

} // namespace

void animate_pos_x(Widget* widget, int32_t from, int32_t to, uint32_t duration_ms) {
    animate(widget, set_x, pos_x_bezier, from, to, duration_ms, 0);
}

void animate_pos_y(Widget* widget, int32_t from, int32_t to, uint32_t duration_ms) {
    animate(widget, set_y, pos_y_bezier, from, to, duration_ms, pos_y_delay_ms);
}

RunLater* run_later(RovaEventLoop* event_loop, RunLaterCallback callback, void* context, uint32_t delay_ms) {
    rova_check(event_loop);
    rova_check(callback);
    // The record has to exist before the timer, which takes its address, so the timer field starts
    // null and is filled on the next line.
    auto* later = new RunLater{nullptr, callback, context};
    later->timer = rova_event_loop_timer_alloc(event_loop, run_later_fired, RovaEventLoopTimerTypeOnce, later);
    rova_event_loop_timer_start(later->timer, delay_ms);
    return later;
}

void run_later_cancel(RunLater* run_later) {
    rova_check(run_later);
    // The timer goes first because it still points at the record deleted next.
    rova_event_loop_timer_free(run_later->timer);
    delete run_later;
}
