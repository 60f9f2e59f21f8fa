// The Response a fetch resolves with: status, headers (kept as native data,
// so that no header a server sends can replace the methods) and the body
// methods that collect the whole body.
#include "js_fetch_internal.h"

#include "http_headers/http_headers.h"

#include <strings.h>

// Turns the head of a server's reply into a script object and lets the script collect the body
// through promises. js_response_create parses the head and builds the object, with a native behind
// it that shares the fetch record. A body method makes a promise and attaches a BodyMethod to the
// record as its consumer; the record's events then fill a buffer, and the closing event settles
// the promise through the function picked for that method. The headers object and its iterators
// share one constant list.
#define TAG "JsFetch"

namespace {

// A native is built with one of these tags and looked up by the same tag. native_of casts on the
// strength of the tag alone, so each tag must stay paired with one class.
constexpr const char* ResponseKind = "ovrelta.response";
constexpr const char* HeadersKind = "ovrelta.headers";
constexpr const char* IteratorKind = "ovrelta.headers.iterator";

using HeaderList = std::vector<std::pair<std::string, std::string>>;

class ResponseNative : public JsNative {
  public:
    ResponseNative(JsRunnerApp& app, v8::Isolate* isolate, v8::Local<v8::Object> object, JsFetchPtr fetch)
        : JsNative(app, isolate, object, ResponseKind), fetch(std::move(fetch)) {
        // The parameter of the same name has been moved from and is null here, so the member has
        // to be reached through this.
        this->fetch->response_alive = true;
    }
    ~ResponseNative() override {
        fetch->response_alive = false;
        // Queued chunks are dropped only when nobody is reading: a body method started before the
        // object went away still needs them.
        if(!fetch->has_reader()) fetch->drop_chunks();
    }
    JsFetchPtr fetch;
};

class HeadersNative : public JsNative {
  public:
    HeadersNative(JsRunnerApp& app, v8::Isolate* isolate, v8::Local<v8::Object> object,
                  std::shared_ptr<const HeaderList> headers)
        : JsNative(app, isolate, object, HeadersKind), headers(std::move(headers)) {}
    std::shared_ptr<const HeaderList> headers;
};

enum class IterMode : uint8_t { Pairs = 0, Keys = 1, Values = 2 };

// One pass over the headers. It holds its own reference to the list, so it can outlive the headers
// object it came from.
class IteratorNative : public JsNative {
  public:
    IteratorNative(JsRunnerApp& app, v8::Isolate* isolate, v8::Local<v8::Object> object,
                   std::shared_ptr<const HeaderList> headers, IterMode mode)
        : JsNative(app, isolate, object, IteratorKind), headers(std::move(headers)), mode(mode) {}
    std::shared_ptr<const HeaderList> headers;
    size_t index = 0;
    IterMode mode;
};

// Finds the native behind this, or throws a TypeError and returns null. On null the exception is
// already pending, so the caller must return at once.
template <typename T> T* native_of(const v8::FunctionCallbackInfo<v8::Value>& info, const char* kind) {
    auto* native = static_cast<T*>(JsNative::of(info.GetIsolate(), info.This(), kind));
    if(!native) js_throw_type_error(info.GetIsolate(), "Invalid \"this\" value");
    return native;
}

// ---- Headers

v8::Local<v8::Object> iterator_result(v8::Isolate* isolate, v8::Local<v8::Value> value, bool done) {
    v8::Local<v8::Object> result = v8::Object::New(isolate);
    js_set_property(result, "value", value);
    js_set_property(result, "done", v8::Boolean::New(isolate, done));
    return result;
}

// With two headers the calls take index 0, then 1, and the third finds 2 >= 2 and reports done
// with undefined. The index is left alone at the end, so further calls report done again.
void iterator_next(const v8::FunctionCallbackInfo<v8::Value>& info) {
    auto* iter = native_of<IteratorNative>(info, IteratorKind);
    if(!iter) return;
    v8::Isolate* isolate = info.GetIsolate();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    if(iter->index >= iter->headers->size()) {
        info.GetReturnValue().Set(iterator_result(isolate, v8::Undefined(isolate), true));
        return;
    }
    const auto& [name, value] = (*iter->headers)[iter->index++];
    v8::Local<v8::Value> item;
    if(iter->mode == IterMode::Keys) {
        item = js_utf8_string(isolate, name);
    } else if(iter->mode == IterMode::Values) {
        item = js_utf8_string(isolate, value);
    } else {
        v8::Local<v8::Array> pair = v8::Array::New(isolate, 2);
        rova_check(pair->Set(context, 0, js_utf8_string(isolate, name)).FromMaybe(false));
        rova_check(pair->Set(context, 1, js_utf8_string(isolate, value)).FromMaybe(false));
        item = pair;
    }
    info.GetReturnValue().Set(iterator_result(isolate, item, false));
}

// A for...of loop first asks its operand for an iterator. Answering with the object itself lets
// the result of entries() stand directly in such a loop.
void iterator_self(const v8::FunctionCallbackInfo<v8::Value>& info) {
    info.GetReturnValue().Set(info.This());
}

void make_iterator(const v8::FunctionCallbackInfo<v8::Value>& info, IterMode mode) {
    auto* headers = native_of<HeadersNative>(info, HeadersKind);
    if(!headers) return;
    v8::Isolate* isolate = info.GetIsolate();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::Object> iterator = v8::Object::New(isolate);
    new IteratorNative(js_runner_current_app(TAG), isolate, iterator, headers->headers, mode);
    js_set_method(iterator, "next", iterator_next);
    v8::Local<v8::Function> self = v8::Function::New(context, iterator_self).ToLocalChecked();
    rova_check(iterator->Set(context, v8::Symbol::GetIterator(isolate), self).FromMaybe(false));
    info.GetReturnValue().Set(iterator);
}

void headers_entries(const v8::FunctionCallbackInfo<v8::Value>& info) {
    make_iterator(info, IterMode::Pairs);
}

void headers_keys(const v8::FunctionCallbackInfo<v8::Value>& info) {
    make_iterator(info, IterMode::Keys);
}

void headers_values(const v8::FunctionCallbackInfo<v8::Value>& info) {
    make_iterator(info, IterMode::Values);
}

void headers_for_each(const v8::FunctionCallbackInfo<v8::Value>& info) {
    auto* headers = native_of<HeadersNative>(info, HeadersKind);
    if(!headers) return;
    v8::Isolate* isolate = info.GetIsolate();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    if(info.Length() < 1) {
        js_throw_type_error(isolate, "Too few arguments for forEach");
        return;
    }
    if(!info[0]->IsFunction()) {
        js_throw_type_error(isolate, "Argument is not a function");
        return;
    }
    v8::Local<v8::Function> callback = info[0].As<v8::Function>();
    v8::Local<v8::Value> self = info.Length() > 1 ? info[1] : v8::Undefined(isolate).As<v8::Value>();
    // A copy of the list: the callback may drop the object.
    const std::shared_ptr<const HeaderList> list = headers->headers;
    for(const auto& [name, value] : *list) {
        v8::Local<v8::Value> args[3] = {js_utf8_string(isolate, value), js_utf8_string(isolate, name), info.This()};
        // An empty result means the callback threw or was terminated. Returning leaves that
        // exception pending for the script that called forEach and skips the remaining headers.
        if(callback->Call(context, self, 3, args).IsEmpty()) return;
    }
}

void headers_has(const v8::FunctionCallbackInfo<v8::Value>& info) {
    auto* headers = native_of<HeadersNative>(info, HeadersKind);
    if(!headers) return;
    v8::Isolate* isolate = info.GetIsolate();
    if(info.Length() < 1) {
        js_throw_type_error(isolate, "Too few arguments for has");
        return;
    }
    const auto name = js_string_to_std_string(isolate, info[0]);
    if(!name) {
        js_throw_type_error(isolate, "Not a string");
        return;
    }
    bool found = false;
    // Sizes are compared first because strncasecmp looks only at name->size() bytes: without that,
    // "content" would match "Content-Type" on its first 7. Letter case is ignored, so
    // "content-type" finds it.
    for(const auto& header : *headers->headers)
        if(header.first.size() == name->size() && strncasecmp(header.first.c_str(), name->c_str(), name->size()) == 0)
            found = true;
    info.GetReturnValue().Set(found);
}

// Must list the same names as the js_set_method calls in headers_create, since this list alone
// keeps a header out of the properties.
constexpr const char* HeaderMethods[] = {"entries", "keys", "values", "forEach", "has"};

// The match is exact, as property names are: a header called "keys" is left out, while "Keys"
// becomes a property beside the method.
bool is_method_name(const std::string& name) {
    for(const char* method : HeaderMethods)
        if(name == method) return true;
    return false;
}

// Property names keep the letter case that the list has, so reading by name depends on it, whereas
// has() does not. An empty list gives an object with just the methods.
v8::Local<v8::Object> headers_create(v8::Isolate* isolate, std::shared_ptr<const HeaderList> list) {
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::Object> object = v8::Object::New(isolate);
    // One property per header for reading by name; a later header of the
    // same name overwrites an earlier one. Names of the methods are left to
    // the methods: the values are in the iterators.
    for(const auto& [name, value] : *list)
        if(!is_method_name(name))
            rova_check(
                object->Set(context, js_utf8_string(isolate, name), js_utf8_string(isolate, value)).FromMaybe(false));
    new HeadersNative(js_runner_current_app(TAG), isolate, object, list);
    js_set_method(object, "entries", headers_entries);
    js_set_method(object, "keys", headers_keys);
    js_set_method(object, "values", headers_values);
    js_set_method(object, "forEach", headers_for_each);
    js_set_method(object, "has", headers_has);
    return object;
}

// ---- Body methods

using Collected = void (*)(const JsFetch& parent, v8::Local<v8::Context> context,
                           v8::Local<v8::Promise::Resolver> resolver, std::vector<uint8_t>& body);

// Gathers a whole body for one call of a body method and settles its promise. The record points to
// this object as its consumer and parent_ points back; this cycle of shared pointers keeps both
// alive until finish breaks it.
class BodyMethod : public JsFetchConsumer {
  public:
    BodyMethod(JsFetchPtr parent, v8::Isolate* isolate, v8::Local<v8::Promise::Resolver> resolver, Collected done)
        : parent_(std::move(parent)), isolate_(isolate), resolver_(isolate, resolver), done_(done) {}

    // Data may come many times or not at all. Done or Error must come last, since finish empties
    // parent_ and resolver_ and a later event would find neither.
    bool on_event(JsFetchDataEvent& event) override {
        switch(event.type) {
        case JsFetchDataEventType::Data:
            // The chunk's bytes leave the queue's count and join ours.
            if(js_fetch_account(parent_, event.data.size())) {
                // body_ and collected_ grow together and only for an accounted chunk, so finish
                // gives back what was counted. Chunks of 100 and 50 bytes leave collected_ at 150.
                body_.insert(body_.end(), event.data.begin(), event.data.end());
                collected_ += event.data.size();
            }
            return true;
        case JsFetchDataEventType::Done:
            finish(nullptr);
            return true;
        case JsFetchDataEventType::Error:
            finish(&event.error);
            return true;
        case JsFetchDataEventType::Invalid:
            break;
        }
        rova_crash("Invalid body event");
    }

  private:
    void finish(const std::string* error) {
        // Keeps this object and the record alive to the end of the call.
        JsFetchPtr parent = parent_;
        // Detaching can drop the record's reference to this object, which may be the last one;
        // resolver_, done_ and body_ are still used after it.
        std::shared_ptr<JsFetchConsumer> self = parent->consumer;
        parent->give_back(collected_);
        js_fetch_detach_consumer(*parent);
        v8::HandleScope handles(isolate_);
        v8::Local<v8::Context> context = isolate_->GetCurrentContext();
        v8::Local<v8::Promise::Resolver> resolver = resolver_.Get(isolate_);
        resolver_.Reset();
        if(error)
            rova_check(resolver->Reject(context, js_utf8_string(isolate_, *error)).FromMaybe(false));
        else
            done_(*parent, context, resolver, body_);
        body_.clear();
        parent_.reset();
    }

    JsFetchPtr parent_;
    v8::Isolate* isolate_;
    v8::Global<v8::Promise::Resolver> resolver_;
    Collected done_;
    std::vector<uint8_t> body_;
    // Bytes counted against the app for body_, to be given back in finish.
    size_t collected_ = 0;
};

// V8 reads invalid UTF-8 with replacement characters.
v8::MaybeLocal<v8::String> text_of(v8::Isolate* isolate, const std::vector<uint8_t>& body) {
    // The length is given, so a zero byte in the body does not end the text. No string comes back
    // when the body is longer than a V8 string may be.
    return v8::String::NewFromUtf8(isolate, reinterpret_cast<const char*>(body.data()), v8::NewStringType::kNormal,
                                   int(body.size()));
}

void array_buffer_collected(const JsFetch& parent, v8::Local<v8::Context> context,
                            v8::Local<v8::Promise::Resolver> resolver, std::vector<uint8_t>& body) {
    rova_check(resolver->Resolve(context, js_fetch_adopt_bytes(parent, std::move(body))).FromMaybe(false));
}

void bytes_collected(const JsFetch& parent, v8::Local<v8::Context> context, v8::Local<v8::Promise::Resolver> resolver,
                     std::vector<uint8_t>& body) {
    v8::Local<v8::ArrayBuffer> buffer = js_fetch_adopt_bytes(parent, std::move(body));
    rova_check(resolver->Resolve(context, v8::Uint8Array::New(buffer, 0, buffer->ByteLength())).FromMaybe(false));
}

// Shared end of text() and json(). They differ on an empty body: json() resolves with undefined
// without calling the parser, which would throw on empty text, and text() resolves with an empty
// string.
void settle_text(v8::Local<v8::Context> context, v8::Local<v8::Promise::Resolver> resolver,
                 const std::vector<uint8_t>& body, bool json) {
    v8::Isolate* isolate = context->GetIsolate();
    if(json && body.empty()) {
        rova_check(resolver->Resolve(context, v8::Undefined(isolate)).FromMaybe(false));
        return;
    }
    v8::TryCatch try_catch(isolate);
    v8::Local<v8::String> text;
    v8::Local<v8::Value> value;
    // For text() the right side stops at !json, so value stays empty and must not be read; the
    // last line picks text in that case.
    const bool ok = text_of(isolate, body).ToLocal(&text) && (!json || v8::JSON::Parse(context, text).ToLocal(&value));
    if(!ok) {
        // A terminated script can run no handler, so the promise is left unsettled.
        if(try_catch.HasTerminated()) return;
        // A JSON syntax error arrives as a caught exception. V8 refuses an overlong string without
        // throwing, and this message stands for that case.
        v8::Local<v8::Value> error = try_catch.HasCaught()
                                         ? try_catch.Exception()
                                         : js_utf8_string(isolate, "Body is too large").As<v8::Value>();
        rova_check(resolver->Reject(context, error).FromMaybe(false));
        return;
    }
    rova_check(resolver->Resolve(context, json ? value : text.As<v8::Value>()).FromMaybe(false));
}

void text_collected(const JsFetch&, v8::Local<v8::Context> context, v8::Local<v8::Promise::Resolver> resolver,
                    std::vector<uint8_t>& body) {
    settle_text(context, resolver, body, false);
}

void json_collected(const JsFetch&, v8::Local<v8::Context> context, v8::Local<v8::Promise::Resolver> resolver,
                    std::vector<uint8_t>& body) {
    settle_text(context, resolver, body, true);
}

// Behind blob() and formData(). The answer is given on the Done event, so such a call collects the
// whole body before it rejects.
void unimplemented_collected(const JsFetch&, v8::Local<v8::Context> context, v8::Local<v8::Promise::Resolver> resolver,
                             std::vector<uint8_t>&) {
    rova_check(resolver->Reject(context, js_utf8_string(context->GetIsolate(), "unimplemented")).FromMaybe(false));
}

void run_body_method(const v8::FunctionCallbackInfo<v8::Value>& info, Collected done) {
    auto* response = native_of<ResponseNative>(info, ResponseKind);
    if(!response) return;
    v8::Isolate* isolate = info.GetIsolate();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::Promise::Resolver> resolver = v8::Promise::Resolver::New(context).ToLocalChecked();
    // Taken before the attach: the attach may deliver the whole body at once.
    info.GetReturnValue().Set(resolver->GetPromise());
    auto method = std::make_shared<BodyMethod>(response->fetch, isolate, resolver, done);
    // On refusal the method was not attached and will see no events, so nothing else would settle
    // the promise that the script is about to receive.
    if(!js_fetch_set_consumer(response->fetch, method))
        rova_check(resolver->Reject(context, js_utf8_string(isolate, "Body is already in use")).FromMaybe(false));
}

void array_buffer_method(const v8::FunctionCallbackInfo<v8::Value>& info) {
    run_body_method(info, array_buffer_collected);
}

void bytes_method(const v8::FunctionCallbackInfo<v8::Value>& info) {
    run_body_method(info, bytes_collected);
}

void text_method(const v8::FunctionCallbackInfo<v8::Value>& info) {
    run_body_method(info, text_collected);
}

void json_method(const v8::FunctionCallbackInfo<v8::Value>& info) {
    run_body_method(info, json_collected);
}

void unimplemented_method(const v8::FunctionCallbackInfo<v8::Value>& info) {
    run_body_method(info, unimplemented_collected);
}

// Follows the record's sink and not the arrival of bytes, so a body of 0 bytes can count as used
// as well.
void body_used_getter(const v8::FunctionCallbackInfo<v8::Value>& info) {
    auto* response = static_cast<ResponseNative*>(JsNative::of(info.GetIsolate(), info.This(), ResponseKind));
    if(!response) {
        js_throw_type_error(info.GetIsolate(), "Invalid \"this\" value");
        return;
    }
    info.GetReturnValue().Set(response->fetch->sink != ChildStatus::NotYet);
}

} // namespace

// Returns false with *error set and *result untouched when the head cannot be parsed. On success
// *result is a local handle, so the caller needs an open handle scope and an entered context.
bool js_response_create(const JsFetchPtr& fetch, const char* head, size_t size, v8::Local<v8::Object>* result,
                        std::string* error) {
    HttpHeaders* parsed = http_headers_alloc();
    const bool ok = http_headers_parse(parsed, head, size);
    auto list = std::make_shared<HeaderList>();
    const uint32_t status = http_headers_get_status(parsed);
    // Copied into std::string, as the header strings below are: the C strings belong to the
    // parser, which is freed before the script objects are made.
    std::string status_text = rova_string_get_cstr(http_headers_get_status_text(parsed));
    for(size_t i = 0; ok && i < http_headers_get_header_count(parsed); i++) {
        const HttpHeader* header = http_headers_get_header(parsed, i);
        list->emplace_back(rova_string_get_cstr(header->key), rova_string_get_cstr(header->value));
    }
    http_headers_free(parsed);
    if(!ok) {
        *error = "Error parsing headers";
        return false;
    }

    v8::Isolate* isolate = js_runner_app_isolate(*fetch->app);
    v8::Local<v8::Object> response = v8::Object::New(isolate);
    new ResponseNative(*fetch->app, isolate, response, fetch);
    js_set_property(response, "status", v8::Number::New(isolate, status));
    js_set_property(response, "statusText", js_utf8_string(isolate, status_text));
    // 200 and 299 both count: 204 gives true, 304 gives false.
    js_set_property(response, "ok", v8::Boolean::New(isolate, status >= 200 && status <= 299));
    js_set_property(response, "headers", headers_create(isolate, std::move(list)));
    js_set_property(response, "body", js_body_stream_create(fetch));
    js_set_property_getset(response, "bodyUsed", body_used_getter, nullptr);
    js_set_property(response, "type", js_utf8_string(isolate, "basic"));
    js_set_property(response, "url", js_utf8_string(isolate, fetch->url));
    js_set_method(response, "arrayBuffer", array_buffer_method);
    js_set_method(response, "blob", unimplemented_method);
    js_set_method(response, "bytes", bytes_method);
    js_set_method(response, "formData", unimplemented_method);
    js_set_method(response, "json", json_method);
    js_set_method(response, "text", text_method);
    *result = response;
    return true;
}
