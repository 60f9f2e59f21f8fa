// The JS runner: the service that publishes the runner, and the run of one
// app on its caller's thread.
#include "js_runner_internal.h"

#include "js_app/js_app.h"
#include "rova/core/lock.h"
#include "storage_api/storage_handles.h"
#include "text/path.h"

#include <array>
#include <memory>

// Runs one script file to its end on the calling thread and lets other threads stop it.
// js_runner_run reads the file, builds the app's state in its own frame, creates a V8 isolate,
// evaluates the module, then serves the event loop while timers or fetches remain. A stop goes
// through js_runner_app_end, which terminates running script and queues one command to wake the
// loop. The map of running apps, keyed by thread, is guarded by apps_mutex, which an abort holds
// while it touches an app.
#define TAG "JsRunner"

namespace {

// Indexed by JsRunnerError, so the order must follow the enum. A new error without a text here
// would leave a null pointer in the array.
constexpr std::array<const char*, JsRunnerErrorMax> error_messages = {
    "OK", "Cannot open file", "Invalid file size", "Cannot read file", "Parse exception", "Invalid App ID",
};

constexpr uint32_t CommandQueueSize = 4;

// The app of this thread; the app itself lives in js_runner_run's frame.
thread_local JsRunnerApp* current_app = nullptr;

// Ends the app's fetches and timers so that the loop has nothing to wait for. The first timer is
// looked up afresh each round, because js_interval_abort has to take it out of the map for the
// round to make progress.
void terminate_from_app_thread(JsRunnerApp& app) {
    app.should_terminate = true;
    js_fetch_abort_all(app);
    while(!app.intervals.empty())
        js_interval_abort(app, app.intervals.begin()->first);
}

void command_queue_callback(RovaEventLoopObject, void* context) {
    auto& app = *static_cast<JsRunnerApp*>(context);
    JsRunnerAppCommandType command = JsRunnerAppCommandType::Invalid;
    rova_check(rova_message_queue_get(app.command_queue, &command, 0) == RovaStatusOk);
    rova_check(command == JsRunnerAppCommandType::Abort);
    terminate_from_app_thread(app);
    js_runner_app_stop_if_done(app);
}

struct SourceFile {
    JsRunnerError error = JsRunnerErrorNone;
    std::unique_ptr<char[]> data;
    size_t size = 0;
};

SourceFile read_script(const char* path) {
    SourceFile source;
    StorageRecord storage;
    StorageFileHandle file(storage_file_alloc(storage.get()));
    if(!storage_file_open(file.get(), path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        source.error = JsRunnerErrorCannotOpenFile;
        return source;
    }
    const uint64_t size = storage_file_size(file.get());
    // An empty file is refused along with an oversized one, before memory is taken: the size comes
    // from the file and decides the allocation.
    if(size < 1 || size > JS_RUNNER_SOURCE_SIZE_MAX) {
        source.error = JsRunnerErrorInvalidFileSize;
        return source;
    }
    source.data = std::make_unique<char[]>(size);
    if(storage_file_read(file.get(), source.data.get(), size) != size) {
        source.data.reset();
        source.error = JsRunnerErrorCannotReadFile;
        return source;
    }
    source.size = size;
    return source;
}

std::string dirname_of(const char* path) {
    RovaString* dir = rova_string_alloc();
    path_extract_dirname(path, dir);
    std::string result = rova_string_get_cstr(dir);
    rova_string_free(dir);
    return result;
}

std::string filename_of(const char* path) {
    RovaString* name = rova_string_alloc();
    path_extract_filename(path, name, false);
    std::string result = rova_string_get_cstr(name);
    rova_string_free(name);
    return result;
}

// The loop gets the address of app as callback context, so app must stay in place until app_deinit
// has unsubscribed. The loop has to exist before the queue is subscribed to it.
void app_init(JsRunnerApp& app, const char* app_id, const char* path, size_t heap_size,
              JsRunnerConsoleOutCallback console_out_cb, void* console_context) {
    app.app_id = app_id;
    app.heap_size = heap_size;
    app.event_loop = rova_event_loop_alloc();
    app.root_path = dirname_of(path);
    app.console_callback = console_out_cb;
    app.console_context = console_context;
    app.command_queue = rova_message_queue_alloc(CommandQueueSize, sizeof(JsRunnerAppCommandType));
    rova_event_loop_subscribe_message_queue(app.event_loop, app.command_queue, RovaEventLoopEventIn,
                                            command_queue_callback, &app);
    js_fetch_app_init(app);
}

// Undoes app_init: the queue is unsubscribed before it is freed, and the loop goes last. Timers
// must be gone by now, which terminate_from_app_thread sees to.
void app_deinit(JsRunnerApp& app) {
    rova_check(app.intervals.empty());
    js_fetch_app_deinit(app);
    rova_event_loop_unsubscribe(app.event_loop, app.command_queue);
    rova_message_queue_free(app.command_queue);
    rova_event_loop_free(app.event_loop);
}

void register_app(JsRunner* runner, JsRunnerApp& app) {
    RovaMutexLock lock(runner->apps_mutex);
    runner->apps[rova_thread_get_current()] = &app;
}

void unregister_app(JsRunner* runner) {
    RovaMutexLock lock(runner->apps_mutex);
    runner->apps.erase(rova_thread_get_current());
}

void set_isolate(JsRunner* runner, JsRunnerApp& app, v8::Isolate* isolate) {
    // An abort holds the same mutex. It comes either before the isolate is stored, leaving
    // should_terminate for the check below, or after, when js_runner_app_end finds the isolate
    // itself.
    RovaMutexLock lock(runner->apps_mutex);
    app.isolate = isolate;
    // An abort that came before the isolate existed.
    if(isolate && app.should_terminate) isolate->TerminateExecution();
}

JsRunnerError load_failure_error(JsLoadFailure failure) {
    switch(failure) {
    case JsLoadFailure::Open:
    case JsLoadFailure::Outside:
        return JsRunnerErrorCannotOpenFile;
    case JsLoadFailure::Size:
        return JsRunnerErrorInvalidFileSize;
    case JsLoadFailure::Read:
        return JsRunnerErrorCannotReadFile;
    case JsLoadFailure::Parse:
    // None is met when linking fails although no module failed to load; it is reported as a parse
    // error too.
    case JsLoadFailure::None:
        break;
    }
    return JsRunnerErrorParseException;
}

bool has_pending_work(const JsRunnerApp& app) {
    return !app.intervals.empty() || !app.fetches.empty();
}

void report_out_of_memory(const JsRunnerApp& app) {
    ROVA_LOG_E(TAG, "Script ran out of its heap (%zu bytes)", app.heap_limit);
    js_runner_app_console_write(app, JsRunnerConsoleSeverityError, "Out of memory", JsRunnerConsoleSeparatorNewline);
}

// A script's own error goes to the device log and to the console of whoever
// ran it: a shell user sees why the script stopped where it ran.
void report_script_error(const JsRunnerApp& app, const char* what, v8::Local<v8::Context> context,
                         v8::Local<v8::Value> exception) {
    const auto text = js_value_to_text(context, exception);
    const std::string message = std::string(what) + ": " + (text ? *text : "(exception without text)");
    ROVA_LOG_E(TAG, "%s", message.c_str());
    js_runner_app_console_write(app, JsRunnerConsoleSeverityError, message, JsRunnerConsoleSeparatorNewline);
}

// A rejection of the module's evaluation, at once (a throw at the top level)
// or after an await, is the script's error: the app ends.
void evaluation_rejected(const v8::FunctionCallbackInfo<v8::Value>& info) {
    JsRunnerApp& app = js_runner_current_app(TAG);
    v8::Isolate* isolate = info.GetIsolate();
    report_script_error(app, "Error running script", isolate->GetCurrentContext(),
                        info.Length() > 0 ? info[0] : v8::Undefined(isolate).As<v8::Value>());
    js_runner_app_end(app);
}

// Evaluates the module and watches its evaluation until it settles.
void evaluate(JsRunnerApp& app, v8::Local<v8::Context> context, v8::Local<v8::Module> module) {
    v8::Isolate* isolate = app.isolate;
    v8::TryCatch try_catch(isolate);
    v8::Local<v8::Value> result;
    if(!module->Evaluate(context).ToLocal(&result)) {
        if(!try_catch.HasTerminated()) report_script_error(app, "Error running script", context, try_catch.Exception());
        js_runner_app_end(app);
        return;
    }
    if(result->IsPromise()) {
        v8::Local<v8::Function> on_rejected;
        if(!v8::Function::New(context, evaluation_rejected).ToLocal(&on_rejected) ||
           result.As<v8::Promise>()->Catch(context, on_rejected).IsEmpty()) {
            // Only an abort or a full heap gets here.
            js_runner_app_end(app);
            return;
        }
    }
    // An already rejected evaluation has its handler waiting as a microtask, so a throw at the top
    // level is reported here, before the loop starts.
    js_run_jobs();
}

// Steps 9 to 14 of a run: globals, the module's load, link and evaluation,
// its jobs and its loop. The isolate is entered.
JsRunnerError run_in_context(JsRunnerApp& app, const char* path, SourceFile& source) {
    v8::Isolate* isolate = app.isolate;
    v8::HandleScope handles(isolate);
    v8::Local<v8::Context> context = v8::Context::New(isolate);
    app.context.Reset(isolate, context);
    v8::Context::Scope context_scope(context);

    js_setup_console(context);
    js_setup_interval_methods(context);
    js_setup_fetch(context);
    js_setup_local_storage(context);

    v8::Local<v8::Module> module;
    {
        v8::TryCatch try_catch(isolate);
        const std::string name = filename_of(path);
        if(!js_engine::load_module(app, context, name, source.data.get(), source.size).ToLocal(&module)) {
            source.data.reset();
            if(try_catch.HasCaught() && !try_catch.HasTerminated())
                report_script_error(app, "Error parsing script", context, try_catch.Exception());
            return JsRunnerErrorParseException;
        }
        // The source buffer is let go before the script runs, which can last long; load_module
        // must therefore keep no pointer into it.
        source.data.reset();
    }
    {
        v8::TryCatch try_catch(isolate);
        if(!js_engine::link_module(app, context, module)) {
            if(try_catch.HasCaught() && !try_catch.HasTerminated())
                report_script_error(app, "Error linking modules", context, try_catch.Exception());
            else
                ROVA_LOG_E(TAG, "Error linking modules");
            // An abort during linking can make it fail as well, but that is no fault of the files,
            // so the run ends without an error.
            if(app.should_terminate) return JsRunnerErrorNone;
            return load_failure_error(app.load_failure);
        }
    }
    if(!app.should_terminate) evaluate(app, context, module);
    // The script may have started timers and fetches before it was stopped; the loop below must
    // not wait for them to run their course.
    if(app.should_terminate) terminate_from_app_thread(app);
    // The loop runs only while a timer is registered, and again should it
    // ever stop with one left.
    while(has_pending_work(app)) {
        app.loop_running = true;
        rova_event_loop_run(app.event_loop);
        app.loop_running = false;
    }
    return JsRunnerErrorNone;
}

} // namespace

// Can be called from another thread as well. Termination stops script that is running; a script
// idle in its loop is woken by the command instead. Takes no lock, since js_runner_abort calls it
// with apps_mutex held.
void js_runner_app_end(JsRunnerApp& app) {
    app.should_terminate = true;
    if(app.isolate) app.isolate->TerminateExecution();
    // One command ends the loop: the queue never fills, so the put never
    // waits.
    if(app.abort_queued.exchange(true)) return;
    const auto command = JsRunnerAppCommandType::Abort;
    rova_check(rova_message_queue_put(app.command_queue, &command, 0) == RovaStatusOk);
}

// Called from inside the array-buffer allocator, so it just marks the app and asks for its end;
// js_runner_run reports it once the script has stopped. Further failed allocations return at the
// first line.
void js_runner_app_out_of_memory(JsRunnerApp& app) {
    if(app.out_of_memory) return;
    app.out_of_memory = true;
    js_runner_app_end(app);
}

JsRunnerApp& js_runner_current_app(const char* tag) {
    if(!current_app) {
        ROVA_LOG_E(tag, "No JS app handle for current thread");
        rova_crash("No JS app handle for current thread");
    }
    return *current_app;
}

v8::Isolate* js_runner_app_isolate(const JsRunnerApp& app) {
    return app.isolate;
}

const char* js_runner_app_get_id(const JsRunnerApp* app) {
    rova_check(app);
    return app->app_id.c_str();
}

void js_runner_app_console_write(const JsRunnerApp& app, JsRunnerConsoleSeverity severity, std::string_view text,
                                 JsRunnerConsoleSeparator separator) {
    if(!app.console_callback) return;
    // An empty view may carry a null pointer, so the callback gets an empty string instead. The
    // text need not end in a zero byte; the size is what counts.
    app.console_callback(severity, text.empty() ? "" : text.data(), text.size(), separator, app.console_context);
}

namespace {

void stop_check(void* context) {
    auto& app = *static_cast<JsRunnerApp*>(context);
    app.stop_check_pending = false;
    if(!has_pending_work(app)) rova_event_loop_stop(app.event_loop);
}

} // namespace

// The stop is decided at the loop's next turn, not at once: a callback that
// clears its last timer and then starts another must not end the loop, and
// the loop drops what else it was told in the wake-up that stops it.
void js_runner_app_stop_if_done(JsRunnerApp& app) {
    // One waiting check is enough: clear the last timer, start another and clear that, and the
    // second clear returns here, as the waiting check looks at the state anew.
    if(!app.loop_running || app.stop_check_pending || has_pending_work(app)) return;
    app.stop_check_pending = true;
    rova_event_loop_pend_callback(app.event_loop, stop_check, &app);
}

void js_run_jobs() {
    JsRunnerApp& app = js_runner_current_app(TAG);
    // An ended app runs no more script code: the engine forgets a
    // termination once the script has unwound.
    if(app.should_terminate) return;
    v8::Isolate* isolate = app.isolate;
    v8::HandleScope handles(isolate);
    // Exceptions from jobs end here: they are logged and do not reach the caller.
    v8::TryCatch try_catch(isolate);
    isolate->PerformMicrotaskCheckpoint();
    js_engine::pump_tasks(isolate);
    if(try_catch.HasCaught()) {
        ROVA_LOG_E(TAG, "Exception when running jobs");
        if(try_catch.HasTerminated()) ROVA_LOG_E(TAG, "Must terminate");
    }
}

JsRunner* js_runner_alloc() {
    auto* runner = new JsRunner{};
    runner->event_loop = rova_event_loop_alloc();
    runner->apps_mutex = rova_mutex_alloc(RovaMutexTypeNormal);
    // Published last: other threads can take the record as soon as it exists, and need the loop
    // and the mutex in place.
    rova_record_create(RECORD_JS_RUNNER, runner);
    return runner;
}

int32_t js_runner_srv(void*) {
    ROVA_LOG_I(TAG, "Service starting...");
    JsRunner* runner = js_runner_alloc();
    rova_event_loop_run(runner->event_loop);
    return 0;
}

size_t js_runner_engine_heap_limit(size_t heap_size) {
    constexpr size_t Floor = 4u * 1024 * 1024;
    // A request of 1 MiB gives 4 MiB; one of 8 MiB is used as it is.
    return heap_size < Floor ? Floor : heap_size;
}

// Blocks until the script has ended. A bad ID or an unreadable file returns before the app is
// registered, so those paths have nothing to undo.
JsRunnerError js_runner_run(JsRunner* instance, const char* app_id, const char* path, size_t heap_size,
                            JsRunnerConsoleOutCallback console_out_cb, void* console_write_context) {
    rova_check(instance && app_id && path);
    if(!js_app_id_has_valid_chars(app_id)) return JsRunnerErrorInvalidAppId;
    ROVA_LOG_I(TAG, "Running script: %s", path);

    SourceFile source = read_script(path);
    if(source.error != JsRunnerErrorNone) return source.error;

    JsRunnerApp app;
    app_init(app, app_id, path, heap_size, console_out_cb, console_write_context);
    register_app(instance, app);
    rova_check(current_app == nullptr);
    current_app = &app;

    js_engine::ensure_initialised();
    set_isolate(instance, app, js_engine::isolate_new(app));
    JsRunnerError result;
    {
        v8::Isolate::Scope isolate_scope(app.isolate);
        js_engine::limit_stack(app.isolate);
        result = run_in_context(app, path, source);
        if(app.out_of_memory) report_out_of_memory(app);
        terminate_from_app_thread(app);
        js_fetch_app_release(app);
        // Handles into the isolate must be released while it still exists, so the modules and the
        // context go before isolate_dispose.
        app.modules.clear();
        app.context.Reset();
    }
    v8::Isolate* isolate = app.isolate;
    set_isolate(instance, app, nullptr);
    app.isolate = isolate;
    js_engine::isolate_dispose(app);
    app.isolate = nullptr;

    current_app = nullptr;
    // Waits for an abort in progress, which holds the mutex. Afterwards js_runner_abort can no
    // longer find the app, so app_deinit may free the queue that js_runner_app_end writes to.
    unregister_app(instance);
    app_deinit(app);
    return result;
}

// Asks the script to end and does not wait for it. Holding the mutex throughout keeps the app from
// leaving its thread's frame meanwhile. False means that the thread has no app.
bool js_runner_abort(JsRunner* instance, RovaThread* thread) {
    rova_check(instance);
    RovaMutexLock lock(instance->apps_mutex);
    auto found = instance->apps.find(thread);
    if(found == instance->apps.end()) return false;
    js_runner_app_end(*found->second);
    return true;
}

void js_runner_abort_all(JsRunner* instance) {
    rova_check(instance);
    RovaMutexLock lock(instance->apps_mutex);
    for(auto& [thread, app] : instance->apps)
        js_runner_app_end(*app);
}

const char* js_runner_get_error_message(JsRunnerError error) {
    // The bound keeps a value beyond the enum from reading past error_messages.
    return error < JsRunnerErrorMax ? error_messages[error] : "Unknown";
}
