// The test apps' frame.
#include "test_apps/test_app.h"

namespace {

// Carries keys from the GUI to the app thread and runs the app's event loop around them. The
// callback asks the app's filter, queues an accepted key without waiting and reports it as taken
// even if it had to be dropped; input_ready later passes the queued keys to the app's handler.
// test_app_init must come before a run, and test_app_deinit after the loop has ended, because it
// frees the loop and the queue.
bool input_callback(const InputEvent* event, void* context) {
    auto* app = static_cast<TestApp*>(context);
    if(!app->filter(event, app->context)) return false;
    if(rova_message_queue_put(app->input_queue, event, 0) != RovaStatusOk) ROVA_LOG_W(app->tag, "Input event dropped");
    return true;
}

void input_ready(RovaEventLoopObject, void* context) {
    auto* app = static_cast<TestApp*>(context);
    InputEvent event;
    // The zero timeout ends the pass once the queue is empty, so keys that piled up are handled
    // together.
    while(rova_message_queue_get(app->input_queue, &event, 0) == RovaStatusOk)
        app->handler(&event, app->context);
}

// The loader's thread.
bool signal_callback(uint32_t signal, void*, void* context) {
    if(signal != RovaSignalExit) return false;
    rova_event_loop_stop(static_cast<TestApp*>(context)->event_loop);
    return true;
}

} // namespace

void test_app_init(TestApp* app, const char* tag, TestAppKeyFilter filter, TestAppKeyHandler handler, void* context) {
    rova_check(app && filter && handler);
    *app = TestApp{
        tag,    rova_event_loop_alloc(), rova_message_queue_alloc(8, sizeof(InputEvent)), nullptr, filter, handler,
        context};
    app->gui = static_cast<Gui*>(rova_record_open(RECORD_GUI));
    rova_event_loop_subscribe_message_queue(app->event_loop, app->input_queue, RovaEventLoopEventIn, input_ready, app);
    rova_thread_set_signal_callback(rova_thread_get_current(), signal_callback, app);
    gui_lock(app->gui);
    // Registered last: from here on keys may arrive, and the callback needs the filter, the
    // context and the queue in place.
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), input_callback, app);
    gui_unlock(app->gui);
}

void test_app_run(TestApp* app) {
    rova_event_loop_run(app->event_loop);
}

void test_app_run_redrawing(TestApp* app, RovaEventLoopTimerCallback redraw, void* context, uint32_t period_ms) {
    RovaEventLoopTimer* timer =
        rova_event_loop_timer_alloc(app->event_loop, redraw, RovaEventLoopTimerTypePeriodic, context);
    rova_event_loop_timer_start(timer, period_ms);
    // The periodic timer first fires after period_ms, so this direct call fills the screen before
    // then.
    redraw(context);
    test_app_run(app);
    rova_event_loop_timer_free(timer);
}

void test_app_stop(TestApp* app) {
    rova_event_loop_stop(app->event_loop);
}

void test_app_deinit(TestApp* app) {
    // The callback goes first, so that no new key can reach the queue freed below.
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), input_callback);
    gui_unlock(app->gui);
    rova_thread_set_signal_callback(rova_thread_get_current(), nullptr, nullptr);
    rova_event_loop_unsubscribe(app->event_loop, app->input_queue);
    rova_record_close(RECORD_GUI);
    rova_message_queue_free(app->input_queue);
    rova_event_loop_free(app->event_loop);
    *app = TestApp{};
}

bool test_app_is_short(const InputEvent* event, InputKey key) {
    return event->type == InputTypeShort && event->key == key;
}

bool test_app_is_pattern_key(const InputEvent* event) {
    if(event->type != InputTypeShort) return false;
    return event->key == InputKeyOk || event->key == InputKeyStart || event->key == InputKeyUp ||
           event->key == InputKeyDown || event->key == InputKeyBack;
}

// Each count must be nonzero when its key arrives, since it is used as a divisor.
bool test_app_step_pattern(const InputEvent* event, size_t* pattern, size_t pattern_count, size_t* color,
                           size_t color_count) {
    switch(event->key) {
    case InputKeyOk:
    case InputKeyStart:
        *pattern = (*pattern + 1) % pattern_count;
        return true;
    // Adding the count before subtracting keeps the unsigned value from wrapping: with 4 colours,
    // 0 becomes (0 + 4 - 1) % 4 = 3.
    case InputKeyUp:
        *color = (*color + color_count - 1) % color_count;
        return true;
    case InputKeyDown:
        *color = (*color + 1) % color_count;
        return true;
    default:
        return false;
    }
}
