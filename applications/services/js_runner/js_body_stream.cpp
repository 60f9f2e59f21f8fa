// The body of a Response as a readable stream: one reader or async iterator,
// each read one received piece as a Uint8Array over the worker's own bytes.
// The stream object holds its fetch record, so it stays usable after the
// Response is dropped.
#include "js_fetch_internal.h"

#include <deque>
#include <optional>

// Turns the events of one fetch record into promises that a script waits on. A read queues a
// resolver in the shared state and asks the record to feed; the record offers its events in order,
// and the state takes one only while a read is waiting, so unread pieces stay buffered in the
// record. The stream's and the reader's native data share that state. A body is claimed once:
// making a reader or iterator attaches the state, and the body's end, an error, a cancel or the
// reader's collection detaches it for good.
#define TAG "JsFetch"

namespace {

// The kind names the private property and is also compared by address in JsNative::of, so
// construction and lookup must use this same constant.
constexpr const char* StreamKind = "ovrelta.stream";
constexpr const char* ReaderKind = "ovrelta.stream.reader";

class StreamState : public JsFetchConsumer, public std::enable_shared_from_this<StreamState> {
  public:
    explicit StreamState(v8::Isolate* isolate) : isolate_(isolate) {}

    bool attach(const JsFetchPtr& fetch) {
        // Attaching already feeds, before parent_ is set. That works because on_event refuses
        // every event while no read waits, and so never reaches parent_.
        if(!js_fetch_set_consumer(fetch, shared_from_this())) return false;
        parent_ = fetch;
        return true;
    }

    // Stops taking data; no call into the engine, so that a collection may
    // run it.
    void detach() {
        // The record may hold the last other reference to this state, and detaching drops it.
        std::shared_ptr<StreamState> self = shared_from_this();
        if(!parent_) return;
        // Emptied before the call, so a second detach does nothing; the local pointer keeps the
        // record alive until the call returns.
        JsFetchPtr parent = std::move(parent_);
        parent_.reset();
        js_fetch_detach_consumer(*parent);
    }

    // Lets go of the resolvers without settling them, unlike finish_reads.
    void drop_reads() {
        reads_.clear();
        closed_.Reset();
    }

    void set_closed(v8::Local<v8::Promise::Resolver> closed) {
        closed_.Reset(isolate_, closed);
    }

    // A stored error comes first, then waiting for data; a body that ended or was detached gives a
    // done result.
    v8::Local<v8::Promise> read(v8::Local<v8::Context> context) {
        v8::Local<v8::Promise::Resolver> resolver = v8::Promise::Resolver::New(context).ToLocalChecked();
        v8::Local<v8::Promise> promise = resolver->GetPromise();
        if(error_) {
            rova_check(resolver->Reject(context, js_utf8_string(isolate_, *error_)).FromMaybe(false));
        } else if(data_expected_ && parent_) {
            // Queued before the record is asked to feed, since on_event takes nothing without a
            // waiting read. A buffered piece settles this promise before read returns.
            reads_.emplace_back(isolate_, resolver);
            // Feeding may deliver the end, which clears parent_, so the call works on its own
            // reference.
            JsFetchPtr parent = parent_;
            js_fetch_consumer_ready(parent);
        } else {
            rova_check(resolver->Resolve(context, done_result(v8::Undefined(isolate_))).FromMaybe(false));
        }
        return promise;
    }

    // "return", "throw" and the reader's "cancel": reads still waiting end
    // at once.
    void finish_reads(v8::Local<v8::Context> context) {
        // Detached first, so that later reads find no parent_ and resolve as done, even though
        // data_expected_ may still be true.
        detach();
        while(!reads_.empty()) {
            v8::Local<v8::Promise::Resolver> resolver = take_read();
            rova_check(resolver->Resolve(context, done_result(v8::Undefined(isolate_))).FromMaybe(false));
        }
        settle_closed(context, nullptr);
    }

    bool on_event(JsFetchDataEvent& event) override {
        // False means "not taken": feed puts the event back at the front, so it has to be returned
        // untouched.
        if(reads_.empty()) return false;
        std::shared_ptr<StreamState> self = shared_from_this();
        v8::HandleScope handles(isolate_);
        v8::Local<v8::Context> context = isolate_->GetCurrentContext();
        switch(event.type) {
        case JsFetchDataEventType::Data: {
            // One piece settles one read: with three reads waiting, the oldest gets it and two go
            // on waiting.
            v8::Local<v8::Promise::Resolver> resolver = take_read();
            // parent_ is set here, because a read is queued only while attached and finish_reads
            // empties the queue after detaching.
            v8::Local<v8::ArrayBuffer> buffer = js_fetch_adopt_bytes(*parent_, std::move(event.data));
            v8::Local<v8::Object> result = v8::Object::New(isolate_);
            js_set_property(result, "value", v8::Uint8Array::New(buffer, 0, buffer->ByteLength()));
            js_set_property(result, "done", v8::False(isolate_));
            rova_check(resolver->Resolve(context, result).FromMaybe(false));
            return true;
        }
        case JsFetchDataEventType::Done:
            // Cleared before anything settles, so a read made from now on resolves as done instead
            // of queueing for data that will not come.
            data_expected_ = false;
            detach();
            settle_closed(context, nullptr);
            // The detach and the closed promise inside are no-ops by now; this call resolves the
            // reads still waiting.
            finish_reads(context);
            return true;
        case JsFetchDataEventType::Error:
            // A failed transfer is not a complete body: waiting and later
            // reads reject with its text.
            data_expected_ = false;
            error_ = event.error;
            detach();
            // The closed promise rejects with this fixed word, the reads with the transfer's own
            // text.
            settle_closed(context, "cancelled");
            while(!reads_.empty()) {
                v8::Local<v8::Promise::Resolver> resolver = take_read();
                rova_check(resolver->Reject(context, js_utf8_string(isolate_, *error_)).FromMaybe(false));
            }
            return true;
        case JsFetchDataEventType::Invalid:
            break;
        }
        rova_crash("Invalid body event");
    }

  private:
    v8::Local<v8::Object> done_result(v8::Local<v8::Value> value) {
        v8::Local<v8::Object> result = v8::Object::New(isolate_);
        js_set_property(result, "value", value);
        js_set_property(result, "done", v8::True(isolate_));
        return result;
    }

    // The queue must not be empty, and the caller needs an open handle scope. The resolver leaves
    // the queue before it is settled, so no read is settled twice.
    v8::Local<v8::Promise::Resolver> take_read() {
        v8::Local<v8::Promise::Resolver> resolver = reads_.front().Get(isolate_);
        reads_.front().Reset();
        reads_.pop_front();
        return resolver;
    }

    // A null rejection resolves the promise. The handle is empty for an iterator and after the
    // first settling, so repeated calls do nothing.
    void settle_closed(v8::Local<v8::Context> context, const char* rejection) {
        if(closed_.IsEmpty()) return;
        v8::Local<v8::Promise::Resolver> closed = closed_.Get(isolate_);
        closed_.Reset();
        if(rejection)
            rova_check(closed->Reject(context, js_utf8_string(isolate_, rejection)).FromMaybe(false));
        else
            rova_check(closed->Resolve(context, v8::Undefined(isolate_)).FromMaybe(false));
    }

    v8::Isolate* isolate_;
    // Set only while attached. The record then holds this state as its consumer too, a cycle that
    // detach breaks.
    JsFetchPtr parent_;
    // Oldest read first; pieces are handed out in that order.
    std::deque<v8::Global<v8::Promise::Resolver>> reads_;
    v8::Global<v8::Promise::Resolver> closed_;
    bool data_expected_ = true;
    std::optional<std::string> error_;
};

class StreamNative : public JsNative {
  public:
    StreamNative(JsRunnerApp& app, v8::Isolate* isolate, v8::Local<v8::Object> object, JsFetchPtr fetch)
        : JsNative(app, isolate, object, StreamKind), record(std::move(fetch)),
          state(std::make_shared<StreamState>(isolate)) {
        record->stream_alive = true;
    }
    ~StreamNative() override {
        // Cleared before has_reader is asked. If no reader is left, the buffered pieces go and
        // their bytes return to the app's memory account.
        record->stream_alive = false;
        if(!record->has_reader()) record->drop_chunks();
    }
    JsFetchPtr record;
    std::shared_ptr<StreamState> state;
    // Set once and not cleared, so a stream gives out one reader even after that reader is
    // finished.
    bool has_reader = false;
};

class ReaderNative : public JsNative {
  public:
    ReaderNative(JsRunnerApp& app, v8::Isolate* isolate, v8::Local<v8::Object> object,
                 std::shared_ptr<StreamState> state)
        : JsNative(app, isolate, object, ReaderKind), state(std::move(state)) {}
    ~ReaderNative() override {
        // Detached before the reads are dropped, so the record stops offering events to a state
        // the stream may still hold.
        state->detach();
        state->drop_reads();
    }
    std::shared_ptr<StreamState> state;
};

// On null an exception is pending and the caller must return at once. T has to be the type made
// with this kind, as the cast is unchecked.
template <typename T> T* native_of(const v8::FunctionCallbackInfo<v8::Value>& info, const char* kind) {
    auto* native = static_cast<T*>(JsNative::of(info.GetIsolate(), info.This(), kind));
    if(!native) js_throw_type_error(info.GetIsolate(), "Invalid \"this\" value");
    return native;
}

void reader_next(const v8::FunctionCallbackInfo<v8::Value>& info) {
    auto* reader = native_of<ReaderNative>(info, ReaderKind);
    if(!reader) return;
    std::shared_ptr<StreamState> state = reader->state;
    info.GetReturnValue().Set(state->read(info.GetIsolate()->GetCurrentContext()));
}

// Serves cancel, return and throw alike, echoing the first argument: return(5) gives {value: 5,
// done: true}.
void reader_return(const v8::FunctionCallbackInfo<v8::Value>& info) {
    auto* reader = native_of<ReaderNative>(info, ReaderKind);
    if(!reader) return;
    v8::Isolate* isolate = info.GetIsolate();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    std::shared_ptr<StreamState> state = reader->state;
    state->finish_reads(context);
    v8::Local<v8::Object> result = v8::Object::New(isolate);
    js_set_property(result, "value", info.Length() > 0 ? info[0] : v8::Undefined(isolate).As<v8::Value>());
    js_set_property(result, "done", v8::True(isolate));
    info.GetReturnValue().Set(js_resolved_promise(context, result));
}

v8::Local<v8::Object> make_reader(const v8::FunctionCallbackInfo<v8::Value>& info, bool is_reader) {
    v8::Isolate* isolate = info.GetIsolate();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    auto* stream = native_of<StreamNative>(info, StreamKind);
    if(!stream) return {};
    // attach also fails when another consumer has claimed the record or the body was cancelled.
    if(stream->has_reader || !stream->state->attach(stream->record)) {
        js_throw_type_error(isolate, "Data is already in use");
        return {};
    }
    stream->has_reader = true;
    v8::Local<v8::Object> reader = v8::Object::New(isolate);
    // Owned through its script object: the base class registers it with the app, which deletes it
    // after collection or at release.
    auto* native = new ReaderNative(js_runner_current_app(TAG), isolate, reader, stream->state);
    v8::Local<v8::Function> next = v8::Function::New(context, reader_next).ToLocalChecked();
    v8::Local<v8::Function> done = v8::Function::New(context, reader_return).ToLocalChecked();
    if(is_reader) {
        js_set_property(reader, "read", next);
        js_set_property(reader, "cancel", done);
        v8::Local<v8::Promise::Resolver> closed = v8::Promise::Resolver::New(context).ToLocalChecked();
        // Still in time, because no event is taken before the script's first read.
        native->state->set_closed(closed);
        js_set_property(reader, "closed", closed->GetPromise());
    } else {
        js_set_property(reader, "next", next);
        js_set_property(reader, "return", done);
        js_set_property(reader, "throw", done);
    }
    return reader;
}

void stream_async_iterator(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Local<v8::Object> reader = make_reader(info, false);
    // An empty handle means make_reader has thrown, so no return value is set.
    if(!reader.IsEmpty()) info.GetReturnValue().Set(reader);
}

void stream_get_reader(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Local<v8::Object> reader = make_reader(info, true);
    if(!reader.IsEmpty()) info.GetReturnValue().Set(reader);
}

void stream_cancel(const v8::FunctionCallbackInfo<v8::Value>& info) {
    auto* stream = native_of<StreamNative>(info, StreamKind);
    if(!stream) return;
    v8::Isolate* isolate = info.GetIsolate();
    // Refused while a consumer is attached; otherwise the record is marked done, and a later
    // getReader throws.
    if(!js_fetch_cancel(*stream->record)) {
        js_throw_type_error(isolate, "Invalid state: body is locked");
        return;
    }
    info.GetReturnValue().Set(js_resolved_promise(isolate->GetCurrentContext(), v8::Undefined(isolate)));
}

} // namespace

v8::Local<v8::Object> js_body_stream_create(const JsFetchPtr& fetch) {
    v8::Isolate* isolate = js_runner_app_isolate(*fetch->app);
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::Object> stream = v8::Object::New(isolate);
    new StreamNative(*fetch->app, isolate, stream, fetch);
    v8::Local<v8::Function> iterator = v8::Function::New(context, stream_async_iterator).ToLocalChecked();
    rova_check(stream->Set(context, v8::Symbol::GetAsyncIterator(isolate), iterator).FromMaybe(false));
    js_set_method(stream, "cancel", stream_cancel);
    js_set_method(stream, "getReader", stream_get_reader);
    return stream;
}
