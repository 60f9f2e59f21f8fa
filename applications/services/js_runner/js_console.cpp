// The global "console" of a JS app: every printed piece goes to the sink the
// caller of js_runner_run gave.
#include "js_runner_internal.h"

#include <array>

// Installs a console object whose methods share one callback and differ only in the severity bound
// to each function as its data.
#define TAG "JsConsole"

namespace {

struct LoggingMethod {
    const char* name;
    JsRunnerConsoleSeverity severity;
};

constexpr std::array<LoggingMethod, 3> logging_methods = {{
    {"log", JsRunnerConsoleSeverityLog},
    {"info", JsRunnerConsoleSeverityInfo},
    {"error", JsRunnerConsoleSeverityError},
}};

void console_log(const v8::FunctionCallbackInfo<v8::Value>& info) {
    JsRunnerApp& app = js_runner_current_app(TAG);
    v8::Isolate* isolate = info.GetIsolate();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    // The number that js_setup_console attached to this method, so it is known to be an Int32.
    const auto severity = JsRunnerConsoleSeverity(info.Data().As<v8::Int32>()->Value());
    // log("a", "b") writes "a" with a space, then "b" with a newline; a call without arguments
    // writes nothing.
    for(int i = 0; i < info.Length(); i++) {
        const JsRunnerConsoleSeparator separator =
            i + 1 == info.Length() ? JsRunnerConsoleSeparatorNewline : JsRunnerConsoleSeparatorSpace;
        const auto text = js_value_to_text(context, info[i]);
        // An argument that has no text form is written as an empty piece, so its separator still
        // comes out.
        js_runner_app_console_write(app, severity, text ? *text : std::string(), separator);
    }
}

} // namespace

void js_setup_console(v8::Local<v8::Context> context) {
    v8::Isolate* isolate = context->GetIsolate();
    v8::Local<v8::Object> console = v8::Object::New(isolate);
    for(const auto& method : logging_methods)
        js_set_method(console, method.name, console_log, v8::Int32::New(isolate, method.severity));
    js_set_property(context->Global(), "console", console);
}
