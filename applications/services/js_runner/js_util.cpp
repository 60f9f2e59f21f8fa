// The helpers every script binding uses.
#include "js_runner_internal.h"

#include <cmath>

// Wraps the V8 calls that script bindings repeat: defining properties and functions, converting
// values, and raising or logging errors. The defining helpers build on js_utf8_string and stop on
// failure, since they work on the program's own names. The converting helpers take values from
// scripts, whose conversion can run script code and throw, so they catch the exception and return
// an empty result instead. The defining helpers use the isolate's current context, so one must be
// entered before they are called.
#define TAG "JsUtil"

void js_set_property(v8::Local<v8::Object> object, const char* name, v8::Local<v8::Value> value) {
    v8::Isolate* isolate = object->GetIsolate();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    // A throwing Set yields an empty Maybe, which FromMaybe turns into false, so an exception and
    // a refusal both fail the check.
    rova_check(object->Set(context, js_utf8_string(isolate, name), value).FromMaybe(false));
}

void js_set_method(v8::Local<v8::Object> object, const char* name, v8::FunctionCallback handler,
                   v8::Local<v8::Value> data) {
    v8::Isolate* isolate = object->GetIsolate();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    // kThrow makes `new` on the function a TypeError, as it is a method and no constructor.
    v8::Local<v8::Function> function =
        v8::Function::New(context, handler, data, 0, v8::ConstructorBehavior::kThrow).ToLocalChecked();
    function->SetName(js_utf8_string(isolate, name));
    js_set_property(object, name, function);
}

namespace {

v8::Local<v8::Function> accessor_function(v8::Local<v8::Context> context, v8::FunctionCallback callback,
                                          v8::Local<v8::Value> data) {
    // An empty handle in the setter's place tells V8 that the property has no setter.
    if(!callback) return {};
    return v8::Function::New(context, callback, data, 0, v8::ConstructorBehavior::kThrow).ToLocalChecked();
}

} // namespace

void js_set_property_getset(v8::Local<v8::Object> object, const char* name, v8::FunctionCallback getter,
                            v8::FunctionCallback setter, v8::Local<v8::Value> data) {
    rova_check(getter || setter);
    v8::Isolate* isolate = object->GetIsolate();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    object->SetAccessorProperty(js_utf8_string(isolate, name), accessor_function(context, getter, data),
                                accessor_function(context, setter, data),
                                v8::PropertyAttribute(v8::DontEnum | v8::DontDelete));
}

v8::Local<v8::String> js_utf8_string(v8::Isolate* isolate, std::string_view text) {
    // The explicit length lets `text` contain NUL bytes or lack a terminator. ToLocalChecked ends
    // the process if V8 cannot make the string, for instance because it is too long.
    return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal, int(text.size())).ToLocalChecked();
}

std::optional<int> js_value_to_integer(v8::Local<v8::Context> context, v8::Local<v8::Value> value) {
    // A value without a number (a Symbol) is no integer, not an error.
    v8::TryCatch try_catch(context->GetIsolate());
    double number = 0;
    if(!value->NumberValue(context).To(&number)) {
        // The conversion may call the script's own valueOf, and the app can be ended during it.
        // That termination has to travel on, unlike an ordinary exception, which is dropped here.
        if(try_catch.HasTerminated()) try_catch.ReThrow();
        return std::nullopt;
    }
    // Both bounds are excluded: 2147483646.5 gives 2147483646, while 2147483647 gives nothing. The
    // test comes before the cast because converting an out-of-range double to int is undefined.
    // undefined becomes NaN and is refused, but null converts to 0.
    if(!std::isfinite(number) || number <= -2147483648.0 || number >= 2147483647.0) return std::nullopt;
    return int(std::trunc(number));
}

std::optional<std::string> js_string_to_std_string(v8::Isolate* isolate, v8::Local<v8::Value> value) {
    if(!value->IsString()) return std::nullopt;
    v8::String::Utf8Value text(isolate, value);
    // Built from pointer and length, so NUL characters inside the script's string are kept.
    return std::string(*text, size_t(text.length()));
}

std::optional<std::string> js_value_to_text(v8::Local<v8::Context> context, v8::Local<v8::Value> value) {
    v8::Isolate* isolate = context->GetIsolate();
    v8::TryCatch try_catch(isolate);
    v8::Local<v8::String> text;
    if(!value->ToString(context).ToLocal(&text)) return std::nullopt;
    return js_string_to_std_string(isolate, text);
}

void js_throw_error(v8::Isolate* isolate, const char* message) {
    // This only makes the exception pending and the C++ code runs on; a callback should return to
    // V8 straight afterwards without further script calls.
    isolate->ThrowException(v8::Exception::Error(js_utf8_string(isolate, message)));
}

void js_throw_type_error(v8::Isolate* isolate, const char* message) {
    isolate->ThrowException(v8::Exception::TypeError(js_utf8_string(isolate, message)));
}

void js_log_exception(const char* tag, const char* msg, v8::Local<v8::Context> context,
                      v8::Local<v8::Value> exception) {
    // An Error object converts to its name and message, such as "TypeError: x", without the stack.
    // If the conversion itself throws, the fixed text below is logged.
    const auto text = js_value_to_text(context, exception);
    ROVA_LOG_E(tag, "%s: %s", msg, text ? text->c_str() : "(exception without text)");
}

v8::Local<v8::Promise> js_rejected_promise(v8::Local<v8::Context> context, const char* message) {
    v8::Isolate* isolate = context->GetIsolate();
    v8::Local<v8::Promise::Resolver> resolver = v8::Promise::Resolver::New(context).ToLocalChecked();
    // The reason is a plain string, not an Error, so a script's catch handler receives the text
    // itself and finds no `message` property on it.
    rova_check(resolver->Reject(context, js_utf8_string(isolate, message)).FromMaybe(false));
    return resolver->GetPromise();
}

bool js_is_instance_of(v8::Local<v8::Context> context, v8::Local<v8::Value> object, const char* name) {
    v8::Isolate* isolate = context->GetIsolate();
    v8::TryCatch try_catch(isolate);
    v8::Local<v8::Value> constructor;
    if(!context->Global()->Get(context, js_utf8_string(isolate, name)).ToLocal(&constructor)) return false;
    // instanceof throws when its right side is not callable, and the unchecked cast below needs an
    // object; a missing global is undefined and ends here as false.
    if(!constructor->IsFunction()) return false;
    // May run script code through Symbol.hasInstance; an exception from it counts as false.
    return object->InstanceOf(context, constructor.As<v8::Object>()).FromMaybe(false);
}
