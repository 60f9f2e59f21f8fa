// The fetch record of a script's request, shared by fetch (js_fetch.cpp),
// the Response with its body methods (js_response.cpp) and the body stream
// (js_body_stream.cpp). Everything here runs on the app's thread but the
// worker, which only posts events.
#pragma once

#include "js_runner_internal.h"

#include "fetch/fetch.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

enum class ChildStatus : uint8_t { NotYet = 0, Running = 1, Done = 2 };

enum class JsFetchDataEventType : uint8_t { Invalid = 0, Data = 1, Done = 2, Error = 3 };

struct JsFetchDataEvent {
    JsFetchDataEventType type = JsFetchDataEventType::Invalid;
    std::vector<uint8_t> data; // Data
    std::string error;         // Error
};

// The one body consumer a fetch may have in its life: a body method or the
// body stream.
class JsFetchConsumer {
  public:
    virtual ~JsFetchConsumer() = default;
    // True when the consumer took the event (and moved what it needs out of
    // it), false when it cannot take it now.
    virtual bool on_event(JsFetchDataEvent& event) = 0;
};

struct JsFetch {
    JsRunnerApp* app = nullptr;

    // The request, owned here; `request` points into these.
    std::string url;
    std::string method;
    std::vector<std::string> header_lines;
    std::string body;
    FetchRequest request{};

    Fetch* client = nullptr;
    RovaThread* thread = nullptr;
    ChildStatus worker = ChildStatus::NotYet;

    v8::Global<v8::Promise::Resolver> promise;
    ChildStatus promise_status = ChildStatus::NotYet;
    // The Response object and the stream object that scripts may still call.
    bool response_alive = false;
    bool stream_alive = false;

    std::deque<JsFetchDataEvent> chunks;
    // Body bytes held for the script by this record: queued chunks and what
    // a body method has collected so far. They count in the app's memory,
    // so all the app's fetches together are held to its limit.
    std::shared_ptr<JsMemory> memory;
    size_t buffered = 0;
    // A Done or Error has been queued: nothing more reaches the consumer.
    bool body_ended = false;

    ChildStatus sink = ChildStatus::NotYet;
    std::shared_ptr<JsFetchConsumer> consumer;
    bool feeding = false;

    ~JsFetch();
    // Moves bytes out of and back into this record's count.
    void give_back(size_t size);
    void take_back(size_t size);
    // No reader is left: the queued chunks go.
    void drop_chunks();
    // Somebody may still read body data.
    bool has_reader() const {
        if(sink == ChildStatus::Done) return false;
        return response_alive || stream_alive || sink == ChildStatus::Running;
    }
};

using JsFetchPtr = std::shared_ptr<JsFetch>;

// Attaches `consumer` when none ever was (then feeds it at once); false
// otherwise, so that a body has at most one consumer.
bool js_fetch_set_consumer(const JsFetchPtr& fetch, std::shared_ptr<JsFetchConsumer> consumer);
// Detaches the running consumer for good.
void js_fetch_detach_consumer(JsFetch& fetch);
// The consumer can take more.
void js_fetch_consumer_ready(const JsFetchPtr& fetch);
// False while a consumer is attached; otherwise no consumer will come and a
// running transfer is stopped.
bool js_fetch_cancel(JsFetch& fetch);
// Counts bytes a body method collects; false past the app's cap, with the
// transfer stopped and an error queued for the consumer.
bool js_fetch_account(const JsFetchPtr& fetch, size_t size);

// Native data of a script object: freed when the engine collects the object
// or, at the latest, when the app ends.
class JsNative : public JsWeakHolder {
  public:
    JsNative(JsRunnerApp& app, v8::Isolate* isolate, v8::Local<v8::Object> object, const char* kind);
    ~JsNative() override;
    JsNative(const JsNative&) = delete;
    JsNative& operator=(const JsNative&) = delete;
    // The native data of `kind` on `object`, or nullptr.
    static JsNative* of(v8::Isolate* isolate, v8::Local<v8::Value> object, const char* kind);

  private:
    static void collected(const v8::WeakCallbackInfo<JsNative>& info);
    JsRunnerApp& app_;
    v8::Global<v8::Object> self_;
    const char* kind_;
};

// Response (js_response.cpp): the object a fetch resolves with; false, with
// `error` set, when the head does not parse.
bool js_response_create(const JsFetchPtr& fetch, const char* head, size_t size, v8::Local<v8::Object>* response,
                        std::string* error);
// The body stream (js_body_stream.cpp).
v8::Local<v8::Object> js_body_stream_create(const JsFetchPtr& fetch);
// An ArrayBuffer over `bytes` without a copy; they count in the app's
// memory until the engine frees the buffer.
v8::Local<v8::ArrayBuffer> js_fetch_adopt_bytes(const JsFetch& fetch, std::vector<uint8_t>&& bytes);
// A promise resolved with `value`.
v8::Local<v8::Promise> js_resolved_promise(v8::Local<v8::Context> context, v8::Local<v8::Value> value);
