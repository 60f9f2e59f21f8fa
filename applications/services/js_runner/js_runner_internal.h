// The runner's insides shared by its files: the running app and the engine's
// start-up.
#pragma once

#include "js_runner/js_bindings.h"
#include "rova/core/thread_safety.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct JsFetch;
struct JsRunnerApp;

// Every byte of an app's array buffers and of the body bytes held for it,
// counted together with its engine heap against the app's limit. It is the
// isolate's array-buffer allocator, so shared with the backing stores: they
// may be freed on the engine's own threads, and after the app has ended.
class JsMemory final : public v8::ArrayBuffer::Allocator {
  public:
    explicit JsMemory(size_t limit) : limit_(limit) {}
    // A refused allocation gives the script a RangeError and ends the app.
    void* Allocate(size_t length) override;
    void* AllocateUninitialized(size_t length) override;
    void Free(void* data, size_t length) override;

    // Counts `length` more bytes when the app stays within its limit.
    bool admit(size_t length);
    // Counts bytes already held (adopted by the engine, or given back).
    void hold(size_t length);
    void release(size_t length);
    size_t held() const {
        return held_.load();
    }
    size_t limit() const {
        return limit_;
    }
    // True when the heap and the bytes held are past the limit.
    bool over_limit();
    // The app thread's side: the app whose heap counts too and which a
    // refusal ends. Detached before the app goes.
    void attach(JsRunnerApp* app);
    void detach();

  private:
    size_t heap_used();

    const size_t limit_;
    std::atomic<size_t> held_{0};
    std::atomic<JsRunnerApp*> app_{nullptr};
};

// Native data of a script object that the app frees at its end should the
// engine not have collected the object by then.
class JsWeakHolder {
  public:
    virtual ~JsWeakHolder() = default;
};

struct JsRunner {
    RovaEventLoop* event_loop;
    // Guards `apps` only: no script code ever runs while it is held, so an
    // app that spins never keeps another thread out of the map.
    RovaMutex* apps_mutex;
    std::map<RovaThread*, JsRunnerApp*> apps ROVA_GUARDED_BY(apps_mutex);
};

enum class JsRunnerAppCommandType : uint8_t { Invalid = 0, Abort = 1, Max = 2 };

struct IntervalContext {
    bool once;
    RovaEventLoopTimer* timer;
    v8::Global<v8::Function> callback;
};

struct JsModuleEntry {
    std::string path; // normalised, relative to the app's root
    v8::Global<v8::Module> module;
};

// Why loading a module failed, as the run reports it.
enum class JsLoadFailure : uint8_t { None, Open, Size, Read, Parse, Outside };

struct JsRunnerApp {
    std::string app_id;
    size_t heap_size = 0;
    RovaEventLoop* event_loop = nullptr;
    bool loop_running = false;
    bool stop_check_pending = false;
    std::string root_path;
    // Set once the app must stop: no script code runs after it.
    std::atomic<bool> should_terminate{false};
    // The one Abort command of the app has been queued.
    std::atomic<bool> abort_queued{false};
    RovaMessageQueue* command_queue = nullptr;
    JsRunnerConsoleOutCallback console_callback = nullptr;
    void* console_context = nullptr;

    // Timers: ids start at 1, so no id is ever 0 (what a non-number clears).
    std::map<uint32_t, std::unique_ptr<IntervalContext>> intervals;
    uint32_t last_id = 1;

    // Set under the runner's apps mutex, so that an abort from another thread
    // sees either no isolate or a live one.
    v8::Isolate* isolate = nullptr;
    v8::Global<v8::Context> context;
    std::vector<JsModuleEntry> modules;
    JsLoadFailure load_failure = JsLoadFailure::None;
    bool out_of_memory = false;
    // The one raise of the heap limit that lets an ended app unwind.
    bool heap_headroom_given = false;
    std::shared_ptr<void> local_storage;
    size_t heap_limit = 0;
    std::shared_ptr<JsMemory> memory;

    // Fetches: the event queue their workers post to, the records whose
    // worker still runs, every record not yet freed, and the native data of
    // live script objects.
    RovaMessageQueue* fetch_event_queue = nullptr;
    std::vector<std::shared_ptr<JsFetch>> fetches;
    std::vector<std::weak_ptr<JsFetch>> fetch_records;
    std::set<JsWeakHolder*> natives;
    // Collected by the engine, freed on the app loop's next fetch event or
    // at the app's end (never inside the collection).
    std::vector<JsWeakHolder*> collected_natives;
};

// Ends the app: script code stops at its next check and the app loop winds
// up its timers and fetches. Any thread; never waits.
void js_runner_app_end(JsRunnerApp& app);
// The app reached its memory limit: ended, with "Out of memory" at its end.
// The app's thread.
void js_runner_app_out_of_memory(JsRunnerApp& app);

namespace js_engine {

// The one platform of the process, started on the first run.
void ensure_initialised();
// The isolate of a run, with the app's heap limit.
v8::Isolate* isolate_new(JsRunnerApp& app);
// Sets the entered isolate's stack limit from the calling thread's stack: the
// limit a thread gets on entering is V8's default, far below its own stack.
void limit_stack(v8::Isolate* isolate);
void isolate_dispose(JsRunnerApp& app);
// Runs the platform's foreground tasks of the isolate without waiting.
void pump_tasks(v8::Isolate* isolate);

// Compiles the module `path` (relative to the app's root) from storage,
// through the module cache; empty on failure, with `app.load_failure` set.
v8::MaybeLocal<v8::Module> load_module(JsRunnerApp& app, v8::Local<v8::Context> context, const std::string& path,
                                       const char* source, size_t size);
// Links `module` with the app's resolver.
bool link_module(JsRunnerApp& app, v8::Local<v8::Context> context, v8::Local<v8::Module> module);

} // namespace js_engine

// The script globals, installed on the app's context in this order.
void js_setup_console(v8::Local<v8::Context> context);
void js_setup_interval_methods(v8::Local<v8::Context> context);
void js_setup_local_storage(v8::Local<v8::Context> context);
// "Request" and "fetch".
void js_setup_fetch(v8::Local<v8::Context> context);

// The fetch side of an app: its event queue on the app loop, and at the end
// the release of what scripts left (the isolate entered).
void js_fetch_app_init(JsRunnerApp& app);
void js_fetch_app_release(JsRunnerApp& app);
void js_fetch_app_deinit(JsRunnerApp& app);
// Stops every running transfer of the app.
void js_fetch_abort_all(JsRunnerApp& app);

// Removes one timer; logs when there is none with that id.
void js_interval_abort(JsRunnerApp& app, uint32_t id);
