// The timer globals of a JS app: setTimeout, setInterval, clearTimeout and
// clearInterval over timers of the app's loop.
#include "js_runner_internal.h"

#include <cinttypes>
#include <cmath>

// Gives scripts one-shot and repeating callbacks, each backed by a timer on the app's event loop.
// An entry in app.intervals holds the callback and its timer under a number, which is both what
// the script gets back and what the loop timer carries as context. When a timer fires, the entry
// is looked up by that number, the callback runs with uncaught errors sent to the console, and a
// one-shot entry is then removed. Clearing from a script removes the entry early. Both paths then
// let the app stop if nothing is left to do.
#define TAG "JsInterval"

namespace {

constexpr double ShortestDelayMs = 10;
constexpr double LongestDelayMs = 2147483647;

// The timer carries the id and not a pointer to its entry, so a firing whose entry is gone finds
// nothing in the map instead of reading freed memory.
void* id_context(uint32_t id) {
    return reinterpret_cast<void*>(uintptr_t(id));
}

// A non-number, NaN and anything below 10 ms give 10 ms.
uint32_t delay_of(v8::Local<v8::Value> value) {
    double delay = value->IsNumber() ? value.As<v8::Number>()->Value() : 0;
    // The negated comparison also catches NaN, which compares false with everything. So 2.5 gives
    // 10, 16.7 is cut to 16 and Infinity ends at 2147483647, which keeps the cast in range.
    if(!(delay >= ShortestDelayMs)) delay = ShortestDelayMs;
    if(delay > LongestDelayMs) delay = LongestDelayMs;
    return uint32_t(delay);
}

void report_uncaught(const JsRunnerApp& app, v8::Local<v8::Context> context, v8::Local<v8::Value> exception) {
    const auto text = js_value_to_text(context, exception);
    if(text) {
        js_runner_app_console_write(app, JsRunnerConsoleSeverityError, "Uncaught:", JsRunnerConsoleSeparatorSpace);
        js_runner_app_console_write(app, JsRunnerConsoleSeverityError, *text, JsRunnerConsoleSeparatorNewline);
    } else {
        js_runner_app_console_write(app, JsRunnerConsoleSeverityError, "Uncaught exception",
                                    JsRunnerConsoleSeparatorNewline);
    }
}

// Runs on the app loop. No lock is held while the script runs, so a callback
// that spins keeps nobody else waiting and an abort still reaches it.
void interval_callback(void* context) {
    JsRunnerApp& app = js_runner_current_app(TAG);
    const auto id = uint32_t(reinterpret_cast<uintptr_t>(context));
    v8::Isolate* isolate = app.isolate;
    // The loop calls in with no script on the stack, so the handle scope and the entered context
    // have to be set up here.
    v8::HandleScope handles(isolate);
    v8::Local<v8::Context> script_context = app.context.Get(isolate);
    v8::Context::Scope context_scope(script_context);

    auto found = app.intervals.find(id);
    if(found == app.intervals.end()) {
        ROVA_LOG_E(TAG, "Dead interval timer with id = %" PRIu32, id);
    } else if(app.should_terminate) {
        // Ended: the app's Abort command removes the timers at the loop's
        // next turn.
        return;
    } else {
        if(found->second->callback.IsEmpty()) {
            report_uncaught(app, script_context,
                            v8::Exception::TypeError(js_utf8_string(isolate, "callback is not a function")));
        } else {
            // The local handle keeps the function alive even if the callback clears its own timer
            // and so destroys the entry.
            v8::Local<v8::Function> callback = found->second->callback.Get(isolate);
            v8::TryCatch try_catch(isolate);
            v8::Local<v8::Value> result;
            // A termination also leaves the result empty, but it is the app being ended and not a
            // script error, so it is not reported.
            if(!callback->Call(script_context, v8::Undefined(isolate), 0, nullptr).ToLocal(&result) &&
               try_catch.HasCaught() && !try_catch.HasTerminated())
                report_uncaught(app, script_context, try_catch.Exception());
        }
    }
    js_run_jobs();

    // Looked up again because the script may have cleared this timer or added others while it ran;
    // the earlier iterator may no longer be valid.
    found = app.intervals.find(id);
    if(found != app.intervals.end() && found->second->once) {
        rova_event_loop_timer_free(found->second->timer);
        app.intervals.erase(found);
        js_runner_app_stop_if_done(app);
    }
}

void set_interval_or_timeout(const v8::FunctionCallbackInfo<v8::Value>& info, bool once) {
    v8::Isolate* isolate = info.GetIsolate();
    // Exactly two arguments: setTimeout(f) throws, and there is no passing of extra arguments on
    // to the callback.
    if(info.Length() != 2) {
        js_throw_error(isolate, "Wrong argument count");
        return;
    }
    JsRunnerApp& app = js_runner_current_app(TAG);
    const uint32_t delay = delay_of(info[1]);
    const uint32_t id = app.last_id++;

    auto interval = std::make_unique<IntervalContext>();
    interval->once = once;
    // A callback that is not a function fails only when it is called, as
    // the script's own call of it would.
    if(info[0]->IsFunction()) interval->callback.Reset(isolate, info[0].As<v8::Function>());
    interval->timer =
        rova_event_loop_timer_alloc(app.event_loop, interval_callback,
                                    once ? RovaEventLoopTimerTypeOnce : RovaEventLoopTimerTypePeriodic, id_context(id));
    rova_event_loop_timer_start(interval->timer, delay);
    // Stored after the start without a race: the callback runs on the app loop, which cannot turn
    // until this script call has returned.
    app.intervals.emplace(id, std::move(interval));
    info.GetReturnValue().Set(v8::Number::New(isolate, double(id)));
}

void set_timeout(const v8::FunctionCallbackInfo<v8::Value>& info) {
    set_interval_or_timeout(info, true);
}

void set_interval(const v8::FunctionCallbackInfo<v8::Value>& info) {
    set_interval_or_timeout(info, false);
}

// A non-number id clears nothing: clearTimeout(undefined) must not cancel a
// timer.
void clear_interval(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    if(info.Length() != 1) {
        js_throw_error(isolate, "Wrong argument count");
        return;
    }
    if(!info[0]->IsNumber()) return;
    JsRunnerApp& app = js_runner_current_app(TAG);
    const double value = info[0].As<v8::Number>()->Value();
    // The fraction is dropped, so 5.9 clears timer 5; NaN and the infinities become id 0.
    const uint32_t id = std::isfinite(value) ? uint32_t(int64_t(std::trunc(value))) : 0;
    js_interval_abort(app, id);
    js_runner_app_stop_if_done(app);
}

} // namespace

void js_interval_abort(JsRunnerApp& app, uint32_t id) {
    auto found = app.intervals.find(id);
    if(found == app.intervals.end()) {
        ROVA_LOG_E(TAG, "Interval with ID %" PRIu32 " is not found", id);
        return;
    }
    // The timer handle lives in the entry, so it is freed before the entry is erased. Callers
    // decide themselves whether the app may now stop.
    rova_event_loop_timer_free(found->second->timer);
    app.intervals.erase(found);
}

void js_setup_interval_methods(v8::Local<v8::Context> context) {
    v8::Local<v8::Object> global = context->Global();
    js_set_method(global, "setInterval", set_interval);
    js_set_method(global, "setTimeout", set_timeout);
    // One function object serves both names, since timeouts and intervals share the same counter
    // and map; either name clears either kind.
    v8::Local<v8::Function> clear =
        v8::Function::New(context, clear_interval, {}, 1, v8::ConstructorBehavior::kThrow).ToLocalChecked();
    js_set_property(global, "clearInterval", clear);
    js_set_property(global, "clearTimeout", clear);
}
