// Helpers for the script globals of JS apps (console, timers, local storage
// and the bindings built on them). Everything here runs on the app's own
// thread, inside a run of js_runner_run, with the app's isolate entered.
#pragma once

#include "js_runner/js_runner.h"

#include <v8.h>

#include <optional>
#include <string>
#include <string_view>

struct JsRunnerApp;

// The app of the calling thread; stops the system ("No JS app handle for
// current thread", logged under `tag`) when the thread runs none.
JsRunnerApp& js_runner_current_app(const char* tag);

v8::Isolate* js_runner_app_isolate(const JsRunnerApp& app);
const char* js_runner_app_get_id(const JsRunnerApp* app);
// Writes one piece of console text to the app's sink, if it has one.
void js_runner_app_console_write(const JsRunnerApp& app, JsRunnerConsoleSeverity severity, std::string_view text,
                                 JsRunnerConsoleSeparator separator);
// Stops the app loop when no timer remains.
void js_runner_app_stop_if_done(JsRunnerApp& app);
// Runs the pending promise jobs; logs what they throw.
void js_run_jobs();

// Sets `name` on `object`; a failure is a programming error (check).
void js_set_property(v8::Local<v8::Object> object, const char* name, v8::Local<v8::Value> value);
// Sets `name` to a new function running `handler`, with `data` as its data.
void js_set_method(v8::Local<v8::Object> object, const char* name, v8::FunctionCallback handler,
                   v8::Local<v8::Value> data = {});
// An accessor property with a native getter and/or setter (not both empty),
// neither enumerable nor configurable; the functions get `data`. Without a
// setter an assignment in strict code is a TypeError.
void js_set_property_getset(v8::Local<v8::Object> object, const char* name, v8::FunctionCallback getter,
                            v8::FunctionCallback setter, v8::Local<v8::Value> data = {});
// The UTF-8 text of a string value.
v8::Local<v8::String> js_utf8_string(v8::Isolate* isolate, std::string_view text);
// Converts with the engine's number conversion; the value truncated toward
// zero, only when finite and strictly inside the 32-bit range.
std::optional<int> js_value_to_integer(v8::Local<v8::Context> context, v8::Local<v8::Value> value);
// The UTF-8 text of a string value; nothing for any other value.
std::optional<std::string> js_string_to_std_string(v8::Isolate* isolate, v8::Local<v8::Value> value);
// The value's own to-string; nothing when that throws (a Symbol).
std::optional<std::string> js_value_to_text(v8::Local<v8::Context> context, v8::Local<v8::Value> value);
// Throws an Error or TypeError with `message` into the running script.
void js_throw_error(v8::Isolate* isolate, const char* message);
void js_throw_type_error(v8::Isolate* isolate, const char* message);
// Logs "<msg>: <exception text>" at Error under `tag`.
void js_log_exception(const char* tag, const char* msg, v8::Local<v8::Context> context, v8::Local<v8::Value> exception);
// A promise rejected with `message`.
v8::Local<v8::Promise> js_rejected_promise(v8::Local<v8::Context> context, const char* message);
// True when `object` is an instance of the global constructor `name`.
bool js_is_instance_of(v8::Local<v8::Context> context, v8::Local<v8::Value> object, const char* name);
