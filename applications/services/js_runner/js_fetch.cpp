// The "fetch" and "Request" globals of a JS app: each fetch runs one request
// with the HTTP client on a worker thread of its own, which posts what
// happens into the app's fetch event queue; the app thread settles the
// promise, builds the Response and hands body data to its one consumer.
#include "js_fetch_internal.h"

#include <algorithm>
#include <cstring>

// Runs HTTP requests for scripts on two sides joined by a queue. On the app thread, fetch_call
// builds a Request, copies its fields into a JsFetch record and starts a worker, which only posts
// events and ends with ThreadExit. The app thread takes them one by one: the head settles the
// promise, body pieces are counted against the app's memory and queued, and feed passes them to
// the consumer. Records stay in app.fetches until ThreadExit, which keeps the worker's raw pointer
// valid. The rest ties native data to script objects and releases it outside collections.
#define TAG "JsFetch"

namespace {

// Once this many events wait, the worker blocks in post until the app thread takes one.
constexpr uint32_t EventQueueSize = 32;
constexpr uint32_t WorkerStackSize = 10240;
constexpr const char* ClosedUnexpectedly = "Connection closed unexpectedly";

enum class EventType : uint8_t { Invalid = 0, Headers = 1, RxData = 2, Error = 3, Done = 4, ThreadExit = 5 };

// The message of the fetch event queue; `data` is a heap block (head, body
// piece or error text) that the app thread frees.
struct Event {
    EventType type;
    // A bare address, looked up in app.fetches before use; the list keeps the record alive until
    // its ThreadExit is handled.
    JsFetch* instance;
    char* data;
    // Without the terminator that post adds.
    size_t size;
};

// Runs on the worker thread. The data is copied because the client's buffer is only lent to the
// callback; five bytes take a block of six, the last a NUL.
void post(JsFetch* fetch, EventType type, const void* data, size_t size) {
    Event event{type, fetch, nullptr, size};
    if(data) {
        event.data = static_cast<char*>(malloc(size + 1));
        rova_check(event.data);
        memcpy(event.data, data, size);
        event.data[size] = '\0';
    }
    // The app thread never waits for a worker that still posts, so this wait
    // only throttles the transfer while the script is busy.
    rova_check(rova_message_queue_put(fetch->app->fetch_event_queue, &event, RovaWaitForever) == RovaStatusOk);
}

void on_head(const char* head, size_t size, void* context) {
    post(static_cast<JsFetch*>(context), EventType::Headers, head, size);
}

void on_data(const uint8_t* data, size_t size, void* context) {
    // An empty piece would reach a waiting read as a Uint8Array of length 0.
    if(size != 0) post(static_cast<JsFetch*>(context), EventType::RxData, data, size);
}

// A script hears of a connection closed before the head in the words it
// hears for one that ends without a head in any other way.
void on_error(const char* error, void* context) {
    if(strcmp(error, FETCH_ERROR_CLOSED_BEFORE_HEAD) == 0) error = ClosedUnexpectedly;
    post(static_cast<JsFetch*>(context), EventType::Error, error, strlen(error));
}

int32_t worker(void* context) {
    auto* fetch = static_cast<JsFetch*>(context);
    fetch_set_callback_context(fetch->client, fetch);
    fetch_set_header_callback(fetch->client, on_head);
    fetch_set_error_callback(fetch->client, on_error);
    fetch_set_rx_data_callback(fetch->client, on_data);
    // Done is posted for success only. A failure is told by on_error, and a transfer that ends
    // silently is covered when ThreadExit is handled.
    if(fetch_run(fetch->client, &fetch->request) == FetchStatusOk) post(fetch, EventType::Done, nullptr, 0);
    // Has to be the last use of the record: on this event the app thread joins the thread and
    // frees the client.
    post(fetch, EventType::ThreadExit, nullptr, 0);
    return 0;
}

// ---- Request

// RFC 9110 token characters.
bool is_token(std::string_view text) {
    if(text.empty()) return false;
    for(unsigned char c : text) {
        if(c >= '0' && c <= '9') continue;
        // Setting bit 0x20 folds capitals onto small letters: 'A' (0x41) becomes 'a' (0x61).
        if((c | 0x20) >= 'a' && (c | 0x20) <= 'z') continue;
        // strchr also finds the string's terminator, so NUL needs its own test.
        if(!strchr("!#$%&'*+-.^_`|~", c) || c == '\0') return false;
    }
    return true;
}

bool has_control_break(std::string_view text) {
    // The explicit length 3 keeps the NUL in the set. A line break let through here could end a
    // request line or header early and start another.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void copy_property(v8::Local<v8::Context> context, v8::Local<v8::Object> from, v8::Local<v8::Object> to,
                   const char* name, bool* failed) {
    // A failure makes the remaining copies no-ops, so callers can loop without checking and the
    // first exception stays the one reported.
    if(*failed) return;
    v8::Isolate* isolate = context->GetIsolate();
    v8::Local<v8::String> key = js_utf8_string(isolate, name);
    bool has = false;
    if(!from->Has(context, key).To(&has)) {
        *failed = true;
        return;
    }
    // An absent property leaves the target as it is, which lets a partial init override only what
    // it names.
    if(!has) return;
    v8::Local<v8::Value> value;
    if(!from->Get(context, key).ToLocal(&value) || !to->Set(context, key, value).FromMaybe(false)) *failed = true;
}

void request_construct(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    if(!info.IsConstructCall()) {
        js_throw_type_error(isolate, "Class constructor Request cannot be invoked without 'new'");
        return;
    }
    if(info.Length() < 1) {
        js_throw_type_error(isolate, "Too few arguments");
        return;
    }
    v8::Local<v8::Value> init = info.Length() > 1 ? info[1] : v8::Undefined(isolate).As<v8::Value>();
    if(!init->IsNullOrUndefined() && !init->IsObject()) {
        js_throw_type_error(isolate, "Invalid parameter");
        return;
    }
    const bool from_request = !info[0]->IsString() && js_is_instance_of(context, info[0], "Request");
    if(!info[0]->IsString() && !from_request) {
        js_throw_type_error(isolate, "Invalid URL");
        return;
    }
    v8::Local<v8::Object> self = info.This();
    // What reading the input or the init throws is the constructor's own
    // exception.
    v8::TryCatch try_catch(isolate);
    bool failed = false;
    if(from_request) {
        for(const char* name : {"url", "method", "headers", "body"})
            copy_property(context, info[0].As<v8::Object>(), self, name, &failed);
    } else if(!self->Set(context, js_utf8_string(isolate, "url"), info[0]).FromMaybe(false)) {
        failed = true;
    }
    // Copied after the input, so init wins: new Request(r, {method: "PUT"}) keeps the url, headers
    // and body of r.
    if(init->IsObject())
        for(const char* name : {"url", "method", "headers", "body"})
            copy_property(context, init.As<v8::Object>(), self, name, &failed);
    // The TryCatch above would otherwise swallow the exception when it goes out of scope.
    if(try_catch.HasCaught()) try_catch.ReThrow();
}

struct ParseResult {
    bool ok = false;
    std::string error;
};

// Reads `name` of `object`; false with `error` set when reading throws.
bool read_property(v8::Local<v8::Context> context, v8::Local<v8::Object> object, const char* name, bool* present,
                   v8::Local<v8::Value>* value, std::string* error) {
    v8::Isolate* isolate = context->GetIsolate();
    v8::TryCatch try_catch(isolate);
    v8::Local<v8::String> key = js_utf8_string(isolate, name);
    bool has = false;
    // An absent property is a success with `present` false and `value` left untouched, so callers
    // look at `present` first.
    if(object->Has(context, key).To(&has) && (!has || object->Get(context, key).ToLocal(value))) {
        *present = has;
        return true;
    }
    const auto text = try_catch.HasCaught() ? js_value_to_text(context, try_catch.Exception()) : std::nullopt;
    *error = text ? *text : "Invalid request";
    return false;
}

// Copies the request's fields into the record, checking each. Property getters of the script may
// run here. `ok` is set only at the end, so every early return counts as a failure with its error
// text.
ParseResult parse_request(v8::Local<v8::Context> context, v8::Local<v8::Object> object, JsFetch& fetch) {
    v8::Isolate* isolate = context->GetIsolate();
    ParseResult result;
    bool present = false;
    v8::Local<v8::Value> value;

    if(!read_property(context, object, "url", &present, &value, &result.error)) return result;
    // A missing url ends in the same error as one that is not a string.
    auto url = present ? js_string_to_std_string(isolate, value) : std::nullopt;
    if(!url) {
        result.error = "URL is not a string";
        return result;
    }
    if(has_control_break(*url)) {
        result.error = "Invalid URL";
        return result;
    }
    fetch.url = *url;
    ROVA_LOG_D(TAG, "Fetch %s", fetch.url.c_str());

    if(!read_property(context, object, "method", &present, &value, &result.error)) return result;
    if(present) {
        auto method = js_string_to_std_string(isolate, value);
        if(!method) {
            result.error = "Method is not a string";
            return result;
        }
        if(!is_token(*method)) {
            result.error = "Method is not a valid token";
            return result;
        }
        fetch.method = *method;
    }

    if(!read_property(context, object, "headers", &present, &value, &result.error)) return result;
    if(present) {
        if(!value->IsObject()) {
            result.error = "Headers is not an object";
            return result;
        }
        v8::Local<v8::Object> headers = value.As<v8::Object>();
        // An exception from a single header, such as a throwing getter, is held here and that
        // header is skipped; the rest still count.
        v8::TryCatch try_catch(isolate);
        v8::Local<v8::Array> keys;
        if(!headers->GetOwnPropertyNames(context).ToLocal(&keys)) {
            result.error = "Headers is not an object";
            return result;
        }
        // bind_request writes one array slot per line, so collecting stops at the maximum and
        // further headers are left out.
        for(uint32_t i = 0; i < keys->Length() && fetch.header_lines.size() < FETCH_REQUEST_HEADERS_MAX; i++) {
            v8::Local<v8::Value> key;
            v8::Local<v8::Value> entry;
            if(!keys->Get(context, i).ToLocal(&key) || !headers->Get(context, key).ToLocal(&entry)) continue;
            const auto name = js_value_to_text(context, key);
            const auto text = js_value_to_text(context, entry);
            if(!name || !text) continue;
            if(!is_token(*name)) {
                result.error = "Invalid header name";
                return result;
            }
            if(has_control_break(*text)) {
                result.error = "Invalid header value";
                return result;
            }
            fetch.header_lines.push_back(*name + ": " + *text);
        }
    }

    if(!read_property(context, object, "body", &present, &value, &result.error)) return result;
    if(present) {
        auto body = js_value_to_text(context, value);
        if(!body) {
            result.error = "Body is not a string";
            return result;
        }
        fetch.body = std::move(*body);
    }
    result.ok = true;
    return result;
}

// The request only points into the record's strings, so url, method, header_lines and body must
// not change from here until the worker has ended.
void bind_request(JsFetch& fetch) {
    FetchRequest& request = fetch.request;
    request = {};
    request.url = fetch.url.c_str();
    // Null leaves the method to the client when the script gave none.
    request.method = fetch.method.empty() ? nullptr : fetch.method.c_str();
    for(size_t i = 0; i < fetch.header_lines.size(); i++)
        request.headers.data[i] = fetch.header_lines[i].c_str();
    request.headers.count = fetch.header_lines.size();
    request.body.data = reinterpret_cast<const uint8_t*>(fetch.body.data());
    request.body.length = fetch.body.size();
    // A script never gets the trust that the local API gives its own relays.
    request.refuse_own_addresses = true;
}

// ---- fetch

void fetch_call(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    if(info.Length() < 1) {
        info.GetReturnValue().Set(js_rejected_promise(context, "At least 1 argument required, but only 0 passed"));
        return;
    }
    JsRunnerApp& app = js_runner_current_app(TAG);

    // Whatever the script holds as "Request" at this moment.
    v8::Local<v8::Object> request;
    {
        v8::TryCatch try_catch(isolate);
        v8::Local<v8::Value> constructor;
        if(!context->Global()->Get(context, js_utf8_string(isolate, "Request")).ToLocal(&constructor)) {
            // Termination must go on unwinding the script, so it is not turned into a rejection.
            if(try_catch.HasTerminated()) {
                try_catch.ReThrow();
                return;
            }
            info.GetReturnValue().Set(js_rejected_promise(context, "Request is not a constructor"));
            return;
        }
        if(!constructor->IsFunction()) {
            info.GetReturnValue().Set(js_rejected_promise(context, "Request is not a constructor"));
            return;
        }
        v8::Local<v8::Value> args[2] = {info[0], info.Length() > 1 ? info[1] : v8::Undefined(isolate).As<v8::Value>()};
        v8::Local<v8::Object> made;
        if(!constructor.As<v8::Function>()->NewInstance(context, 2, args).ToLocal(&made)) {
            if(try_catch.HasTerminated() || !try_catch.HasCaught()) {
                try_catch.ReThrow();
                return;
            }
            v8::Local<v8::Promise::Resolver> resolver = v8::Promise::Resolver::New(context).ToLocalChecked();
            // Rejects with the thrown value itself, so the script gets its own error object and
            // not just the text.
            rova_check(resolver->Reject(context, try_catch.Exception()).FromMaybe(false));
            info.GetReturnValue().Set(resolver->GetPromise());
            return;
        }
        request = made;
    }

    auto fetch = std::make_shared<JsFetch>();
    fetch->app = &app;
    // Parsed before a client or thread exists, so a bad request returns with nothing to stop.
    const ParseResult parsed = parse_request(context, request, *fetch);
    if(!parsed.ok) {
        info.GetReturnValue().Set(js_rejected_promise(context, parsed.error.c_str()));
        return;
    }
    bind_request(*fetch);
    fetch->memory = app.memory;

    v8::Local<v8::Promise::Resolver> resolver = v8::Promise::Resolver::New(context).ToLocalChecked();
    fetch->promise.Reset(isolate, resolver);
    fetch->promise_status = ChildStatus::Running;
    fetch->client = fetch_alloc();
    fetch->thread = rova_thread_alloc_ex("Fetch", WorkerStackSize, worker, fetch.get());
    fetch->worker = ChildStatus::Running;
    // The strong reference that keeps the record alive for its worker, even if the script drops
    // the promise.
    app.fetches.push_back(fetch);
    // A record the script has dropped is gone; its entry goes too.
    std::erase_if(app.fetch_records, [](const std::weak_ptr<JsFetch>& record) { return record.expired(); });
    // Only a weak entry, by which js_fetch_app_release finds records that outlive their worker.
    app.fetch_records.push_back(fetch);
    // Started last, because the worker uses the client, the bound request and the app's queue
    // straight away.
    rova_thread_start(fetch->thread);
    info.GetReturnValue().Set(resolver->GetPromise());
}

// ---- Events on the app loop

JsFetchPtr find_running(JsRunnerApp& app, const JsFetch* instance) {
    for(const JsFetchPtr& fetch : app.fetches)
        if(fetch.get() == instance) return fetch;
    return nullptr;
}

// Offers the queued events until the queue is empty, the consumer refuses one or the consumer is
// detached.
void feed(const JsFetchPtr& fetch) {
    // A consumer may ask for more from inside on_event; that inner call returns here and the outer
    // loop goes on, so order is kept.
    if(fetch->feeding || !fetch->consumer) return;
    fetch->feeding = true;
    while(!fetch->chunks.empty() && fetch->sink == ChildStatus::Running) {
        // Taking an event can detach the consumer and clear the record's pointer, so this copy
        // keeps it alive through the call.
        std::shared_ptr<JsFetchConsumer> consumer = fetch->consumer;
        if(!consumer) break;
        JsFetchDataEvent event = std::move(fetch->chunks.front());
        fetch->chunks.pop_front();
        const size_t size = std::min(fetch->buffered, event.type == JsFetchDataEventType::Data ? event.data.size() : 0);
        // Given back before delivery, because js_fetch_adopt_bytes counts the bytes again for the
        // script's buffer. With 3000 bytes buffered and a piece of 1000, buffered falls to 2000; a
        // refusal brings it back to 3000.
        fetch->give_back(size);
        if(!consumer->on_event(event)) {
            fetch->take_back(size);
            // Back to the front, so the next read gets the pieces in the order received.
            fetch->chunks.push_front(std::move(event));
            break;
        }
    }
    fetch->feeding = false;
}

void queue_end(const JsFetchPtr& fetch, JsFetchDataEventType type, std::string error = {}) {
    // The first end wins: after Done, the error that ThreadExit queues has no effect.
    if(fetch->body_ended) return;
    fetch->body_ended = true;
    if(!fetch->has_reader()) return;
    JsFetchDataEvent event;
    event.type = type;
    event.error = std::move(error);
    fetch->chunks.push_back(std::move(event));
    feed(fetch);
}

// Needs a promise that is still pending. ChildStatus::Done means settled, whichever way it went.
void reject(JsFetch& fetch, v8::Local<v8::Context> context, const std::string& text) {
    v8::Isolate* isolate = context->GetIsolate();
    v8::Local<v8::Promise::Resolver> resolver = fetch.promise.Get(isolate);
    rova_check(resolver->Reject(context, js_utf8_string(isolate, text)).FromMaybe(false));
    fetch.promise.Reset();
    fetch.promise_status = ChildStatus::Done;
}

void process_error(const JsFetchPtr& fetch, v8::Local<v8::Context> context, const std::string& text) {
    // Before the head has settled the promise, an error rejects the fetch itself; later it becomes
    // the end of the body.
    if(fetch->promise_status == ChildStatus::Running) {
        reject(*fetch, context, text);
        return;
    }
    queue_end(fetch, JsFetchDataEventType::Error, text);
}

void process_headers(const JsFetchPtr& fetch, v8::Local<v8::Context> context, const char* head, size_t size) {
    if(fetch->promise_status != ChildStatus::Running) {
        ROVA_LOG_E(TAG, "Unexpected headers");
        return;
    }
    v8::Local<v8::Object> response;
    std::string error;
    if(!js_response_create(fetch, head, size, &response, &error)) {
        // Nobody will read this body: stop it rather than take it in.
        fetch_stop(fetch->client);
        reject(*fetch, context, error);
        return;
    }
    v8::Local<v8::Promise::Resolver> resolver = fetch->promise.Get(context->GetIsolate());
    // The handle and status are cleared before resolving, so the record already counts as settled
    // when the script's value is handed over.
    fetch->promise.Reset();
    fetch->promise_status = ChildStatus::Done;
    rova_check(resolver->Resolve(context, response).FromMaybe(false));
}

void process_data(const JsFetchPtr& fetch, char* data, size_t size) {
    if(fetch->body_ended || !fetch->has_reader()) return;
    // On refusal js_fetch_account has already stopped the transfer and queued the error, so the
    // piece is just left.
    if(!js_fetch_account(fetch, size)) return;
    JsFetchDataEvent event;
    event.type = JsFetchDataEventType::Data;
    // Copied, since process_event frees the block afterwards.
    event.data.assign(data, data + size);
    fetch->chunks.push_back(std::move(event));
    feed(fetch);
}

void process_thread_exit(const JsFetchPtr& fetch, v8::Local<v8::Context> context) {
    JsRunnerApp& app = *fetch->app;
    // Joined before the client is freed, because the worker uses the client until it returns.
    rova_thread_join(fetch->thread);
    rova_thread_free(fetch->thread);
    fetch->thread = nullptr;
    fetch->worker = ChildStatus::Done;
    fetch_free(fetch->client);
    fetch->client = nullptr;
    // Covers a worker that ended with neither a head nor an error.
    if(fetch->promise_status == ChildStatus::Running) reject(*fetch, context, ClosedUnexpectedly);
    // A transfer that ended without a word (stopped) still ends its body.
    queue_end(fetch, JsFetchDataEventType::Error, ClosedUnexpectedly);
    // `fetch` refers to the caller's own pointer, not to the list's element, so the record
    // survives this erase.
    std::erase(app.fetches, fetch);
    js_runner_app_stop_if_done(app);
}

// An app that is ending runs no more script: its records are only wound
// up.
void wind_up(JsRunnerApp& app, const JsFetchPtr& fetch, const Event& event) {
    // Other events are ignored and process_event frees their data; the record has to wait for its
    // thread to end.
    if(event.type != EventType::ThreadExit) return;
    rova_thread_join(fetch->thread);
    rova_thread_free(fetch->thread);
    fetch->thread = nullptr;
    fetch->worker = ChildStatus::Done;
    fetch_free(fetch->client);
    fetch->client = nullptr;
    // Released without settling, as no script will see the result.
    fetch->promise.Reset();
    fetch->promise_status = ChildStatus::Done;
    // Breaks the cycle between the record and a consumer that still holds it.
    fetch->consumer.reset();
    fetch->sink = ChildStatus::Done;
    std::erase(app.fetches, fetch);
    js_runner_app_stop_if_done(app);
}

void free_collected(JsRunnerApp& app);

void process_event(JsRunnerApp& app, const Event& event) {
    // Natives set aside by a collection are deleted here, where calls into the engine are allowed
    // again.
    free_collected(app);
    // An owning copy, since handling ThreadExit removes the record from the list.
    JsFetchPtr fetch = find_running(app, event.instance);
    // Must be found: only ThreadExit removes a record, and it is the last event its worker posts.
    rova_check(fetch);
    if(app.should_terminate) {
        wind_up(app, fetch, event);
        free(event.data);
        return;
    }
    v8::Isolate* isolate = app.isolate;
    v8::HandleScope handles(isolate);
    v8::Local<v8::Context> context = app.context.Get(isolate);
    v8::Context::Scope context_scope(context);
    switch(event.type) {
    case EventType::Headers:
        process_headers(fetch, context, event.data, event.size);
        break;
    case EventType::RxData:
        process_data(fetch, event.data, event.size);
        break;
    case EventType::Error:
        process_error(fetch, context, std::string(event.data, event.size));
        break;
    case EventType::Done:
        // A transfer that succeeds without a head cannot give a Response, so it rejects the
        // promise.
        if(fetch->promise_status == ChildStatus::Running)
            process_error(fetch, context, ClosedUnexpectedly);
        else
            queue_end(fetch, JsFetchDataEventType::Done);
        break;
    case EventType::ThreadExit:
        process_thread_exit(fetch, context);
        break;
    case EventType::Invalid:
        rova_crash("Invalid fetch event");
    }
    // The handlers copy what they keep, so the block can go now.
    free(event.data);
}

void event_queue_callback(RovaEventLoopObject, void* context) {
    auto& app = *static_cast<JsRunnerApp*>(context);
    Event event{};
    // The loop calls back when a message is there, so a get without waiting has to succeed. One
    // event is handled per call.
    rova_check(rova_message_queue_get(app.fetch_event_queue, &event, 0) == RovaStatusOk);
    process_event(app, event);
    // The isolate runs microtasks only on request, so promise reactions would stay queued without
    // this.
    if(!app.should_terminate) js_run_jobs();
}

} // namespace

// ---- The record and its consumer

JsFetch::~JsFetch() {
    // A running worker holds a raw pointer to this record.
    rova_check(worker != ChildStatus::Running);
    give_back(buffered);
}

void JsFetch::give_back(size_t size) {
    // Clamped so the unsigned count cannot wrap: giving back 500 with 300 buffered returns 300.
    size = std::min(size, buffered);
    buffered -= size;
    if(memory) memory->release(size);
}

// Undoes give_back for a refused event. It holds the bytes again without asking admit, as they
// were admitted when they arrived.
void JsFetch::take_back(size_t size) {
    buffered += size;
    if(memory) memory->hold(size);
}

void JsFetch::drop_chunks() {
    chunks.clear();
    give_back(buffered);
}

namespace {

// Owns the bytes behind a script's ArrayBuffer, and shares the memory account so that it still
// exists when the buffer is freed late.
struct AdoptedBytes {
    std::vector<uint8_t> bytes;
    std::shared_ptr<JsMemory> memory;
};

// Runs wherever the engine frees the buffer, also after the app.
void free_adopted(void*, size_t, void* data) {
    auto* adopted = static_cast<AdoptedBytes*>(data);
    if(adopted->memory) adopted->memory->release(adopted->bytes.size());
    delete adopted;
}

} // namespace

v8::Local<v8::ArrayBuffer> js_fetch_adopt_bytes(const JsFetch& fetch, std::vector<uint8_t>&& bytes) {
    v8::Isolate* isolate = js_runner_app_isolate(*fetch.app);
    // Without bytes there is nothing to count or to free later.
    if(bytes.empty()) return v8::ArrayBuffer::New(isolate, 0);
    auto* adopted = new AdoptedBytes{std::move(bytes), fetch.memory};
    // Matched by the release in free_adopted, which relies on the vector keeping its size and
    // storage until then.
    if(adopted->memory) adopted->memory->hold(adopted->bytes.size());
    std::unique_ptr<v8::BackingStore> store =
        v8::ArrayBuffer::NewBackingStore(adopted->bytes.data(), adopted->bytes.size(), free_adopted, adopted);
    return v8::ArrayBuffer::New(isolate, std::shared_ptr<v8::BackingStore>(std::move(store)));
}

bool js_fetch_set_consumer(const JsFetchPtr& fetch, std::shared_ptr<JsFetchConsumer> consumer) {
    rova_check(consumer);
    // The sink goes from NotYet to Running to Done and not back, so a body has one consumer in its
    // life.
    if(fetch->sink != ChildStatus::NotYet) return false;
    fetch->sink = ChildStatus::Running;
    fetch->consumer = std::move(consumer);
    // Pieces that came in before the consumer are offered at once.
    feed(fetch);
    return true;
}

void js_fetch_detach_consumer(JsFetch& fetch) {
    // Makes repeated calls harmless, also after a cancel.
    if(fetch.sink != ChildStatus::Running) return;
    fetch.sink = ChildStatus::Done;
    // May destroy the consumer, so one that detaches itself needs a reference of its own.
    fetch.consumer.reset();
    if(!fetch.has_reader()) fetch.drop_chunks();
}

void js_fetch_consumer_ready(const JsFetchPtr& fetch) {
    feed(fetch);
}

bool js_fetch_cancel(JsFetch& fetch) {
    // An attached consumer blocks the cancel. With none yet, or one already finished, it succeeds,
    // so cancelling twice is no error.
    if(fetch.sink == ChildStatus::Running) return false;
    fetch.sink = ChildStatus::Done;
    fetch.drop_chunks();
    // After ThreadExit the client is freed and null, so only a running worker is stopped.
    if(fetch.worker == ChildStatus::Running) fetch_stop(fetch.client);
    return true;
}

bool js_fetch_account(const JsFetchPtr& fetch, size_t size) {
    // admit tests the limit; `buffered` records this body's share, so that exactly that much can
    // be returned later.
    if(fetch->memory->admit(size)) {
        fetch->buffered += size;
        return true;
    }
    ROVA_LOG_W(TAG, "Body of %s exceeds the app's %zu bytes", fetch->url.c_str(), fetch->memory->limit());
    if(fetch->worker == ChildStatus::Running) fetch_stop(fetch->client);
    // Dropped before the error is queued, because clearing afterwards would remove the error too.
    // The reader then gets the error instead of the unread pieces.
    fetch->drop_chunks();
    queue_end(fetch, JsFetchDataEventType::Error, "Response body exceeds the app's memory limit");
    return false;
}

// ---- Native data of script objects

JsNative::JsNative(JsRunnerApp& app, v8::Isolate* isolate, v8::Local<v8::Object> object, const char* kind)
    : app_(app), kind_(kind) {
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::Private> key = v8::Private::ForApi(isolate, js_utf8_string(isolate, kind));
    // A private property is invisible to script, so it can neither read nor replace this pointer.
    rova_check(object->SetPrivate(context, key, v8::External::New(isolate, this)).FromMaybe(false));
    self_.Reset(isolate, object);
    // Weak, so the native data does not keep its script object alive.
    self_.SetWeak(this, collected, v8::WeakCallbackType::kParameter);
    // Lets js_fetch_app_release delete natives whose objects were not collected.
    app_.natives.insert(this);
}

JsNative::~JsNative() {
    self_.Reset();
    app_.natives.erase(this);
}

namespace {

void free_collected(JsRunnerApp& app) {
    std::vector<JsWeakHolder*> collected;
    // Swapped out first, so a collection during the deletes adds to the app's list and not to the
    // one being walked.
    collected.swap(app.collected_natives);
    for(JsWeakHolder* native : collected)
        delete native;
}

} // namespace

JsNative* JsNative::of(v8::Isolate* isolate, v8::Local<v8::Value> object, const char* kind) {
    if(!object->IsObject()) return nullptr;
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::Private> key = v8::Private::ForApi(isolate, js_utf8_string(isolate, kind));
    v8::Local<v8::Value> value;
    // Plain objects and objects of another kind lack this private property, so a method called on
    // a wrong `this` gets null.
    if(!object.As<v8::Object>()->GetPrivate(context, key).ToLocal(&value) || !value->IsExternal()) return nullptr;
    auto* native = static_cast<JsNative*>(value.As<v8::External>()->Value());
    return native->kind_ == kind ? native : nullptr;
}

// During a collection nothing may call into the engine: the object is only
// set aside, and its native data freed later on the app thread.
void JsNative::collected(const v8::WeakCallbackInfo<JsNative>& info) {
    JsNative* native = info.GetParameter();
    // V8 requires a weak handle to be reset within this first callback.
    native->self_.Reset();
    native->app_.natives.erase(native);
    // Each native is in one of the two lists, so it is deleted once.
    native->app_.collected_natives.push_back(native);
}

v8::Local<v8::Promise> js_resolved_promise(v8::Local<v8::Context> context, v8::Local<v8::Value> value) {
    v8::Local<v8::Promise::Resolver> resolver = v8::Promise::Resolver::New(context).ToLocalChecked();
    rova_check(resolver->Resolve(context, value).FromMaybe(false));
    return resolver->GetPromise();
}

// ---- The app's side

void js_setup_fetch(v8::Local<v8::Context> context) {
    v8::Isolate* isolate = context->GetIsolate();
    v8::Local<v8::FunctionTemplate> request = v8::FunctionTemplate::New(isolate, request_construct);
    request->SetClassName(js_utf8_string(isolate, "Request"));
    js_set_property(context->Global(), "Request", request->GetFunction(context).ToLocalChecked());
    // fetch_call looks up "Request" on the global at each call, so both names belong together.
    js_set_method(context->Global(), "fetch", fetch_call);
}

void js_fetch_app_init(JsRunnerApp& app) {
    // Events are copied into the queue by value; only the pointer to their data block travels, and
    // its ownership goes with it.
    app.fetch_event_queue = rova_message_queue_alloc(EventQueueSize, sizeof(Event));
    rova_event_loop_subscribe_message_queue(app.event_loop, app.fetch_event_queue, RovaEventLoopEventIn,
                                            event_queue_callback, &app);
}

// Only asks the workers to stop. Each still posts ThreadExit, and the event loop must handle it
// before the record leaves the list.
void js_fetch_abort_all(JsRunnerApp& app) {
    for(const JsFetchPtr& fetch : app.fetches)
        fetch_stop(fetch->client);
}

void js_fetch_app_release(JsRunnerApp& app) {
    // Needs the event loop to have handled each worker's ThreadExit first.
    rova_check(app.fetches.empty());
    // Consumers and records hold each other until a body ends; break that
    // for what the script left.
    for(const std::weak_ptr<JsFetch>& weak : app.fetch_records) {
        // Skips records that are already gone.
        if(JsFetchPtr fetch = weak.lock()) {
            fetch->consumer.reset();
            fetch->promise.Reset();
        }
    }
    free_collected(app);
    // Each destructor takes its entry out of the set, which is what ends this loop.
    while(!app.natives.empty())
        delete *app.natives.begin();
    // Run again for natives that a collection set aside during the deletes.
    free_collected(app);
    app.fetch_records.clear();
}

void js_fetch_app_deinit(JsRunnerApp& app) {
    // Unsubscribed before the queue is freed, so the loop does not watch a dead queue.
    rova_event_loop_unsubscribe(app.event_loop, app.fetch_event_queue);
    rova_message_queue_free(app.fetch_event_queue);
    app.fetch_event_queue = nullptr;
}
