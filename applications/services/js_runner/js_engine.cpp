// The engine's side of the runner: V8's one platform, an isolate per run
// with the app's heap limit and its thread's stack, the clock, fatal and
// out-of-memory handling, and ES modules read from the app's own folder.
#include "js_runner_internal.h"
#include "js_time_zone.h"

#include "storage_api/storage_handles.h"
#include "text/path.h"
#include "time/time_srv.h"

#include <libplatform/libplatform.h>
#include <pthread.h>

#include <algorithm>
#include <memory>
#include <mutex>

#define TAG "JSGlue"

namespace {

// Script threads' worker pool for the engine's background work (GC and
// compilation tasks); its threads sleep while no script runs.
constexpr int WorkerThreads = 2;

// What the engine keeps free at the bottom of its thread's stack for its own
// C++ frames below the script limit.
constexpr size_t StackReserve = 64 * 1024;

// Past the heap limit the app is ended, and the engine is given this much
// more once: enough for the allocation in flight, which the engine cannot
// refuse (an array of millions of elements), and for the script to unwind.
// Without it the engine stops the whole device.
constexpr size_t UnwindHeadroom = 256u * 1024 * 1024;

// The default platform with the device's clock: Date.now() is the RTC.
class DevicePlatform final : public v8::Platform {
  public:
    explicit DevicePlatform(std::unique_ptr<v8::Platform> inner) : inner_(std::move(inner)) {}
    v8::Platform* inner() const {
        return inner_.get();
    }

    v8::PageAllocator* GetPageAllocator() override {
        return inner_->GetPageAllocator();
    }
    v8::ZoneBackingAllocator* GetZoneBackingAllocator() override {
        return inner_->GetZoneBackingAllocator();
    }
    void CallBlockingTaskOnWorkerThread(std::unique_ptr<v8::Task> task) override {
        inner_->CallBlockingTaskOnWorkerThread(std::move(task));
    }
    void CallLowPriorityTaskOnWorkerThread(std::unique_ptr<v8::Task> task) override {
        inner_->CallLowPriorityTaskOnWorkerThread(std::move(task));
    }
    int NumberOfWorkerThreads() override {
        return inner_->NumberOfWorkerThreads();
    }
    std::shared_ptr<v8::TaskRunner> GetForegroundTaskRunner(v8::Isolate* isolate) override {
        return inner_->GetForegroundTaskRunner(isolate);
    }
    void CallOnWorkerThread(std::unique_ptr<v8::Task> task) override {
        inner_->CallOnWorkerThread(std::move(task));
    }
    void CallDelayedOnWorkerThread(std::unique_ptr<v8::Task> task, double delay_in_seconds) override {
        inner_->CallDelayedOnWorkerThread(std::move(task), delay_in_seconds);
    }
    bool IdleTasksEnabled(v8::Isolate* isolate) override {
        return inner_->IdleTasksEnabled(isolate);
    }
    std::unique_ptr<v8::JobHandle> PostJob(v8::TaskPriority priority, std::unique_ptr<v8::JobTask> job_task) override {
        return inner_->PostJob(priority, std::move(job_task));
    }
    double MonotonicallyIncreasingTime() override {
        return inner_->MonotonicallyIncreasingTime();
    }
    double CurrentClockTimeMillis() override {
        return double(time_get_timestamp_ms());
    }
    v8::TracingController* GetTracingController() override {
        return inner_->GetTracingController();
    }

  private:
    std::unique_ptr<v8::Platform> inner_;
};

DevicePlatform* platform = nullptr;

[[noreturn]] void fatal_error(const char* location, const char* message) {
    ROVA_LOG_E(TAG, "V8 fatal error in %s: %s", location ? location : "?", message ? message : "?");
    rova_crash("V8 fatal error");
}

[[noreturn]] void out_of_memory(const char* location, bool is_heap) {
    ROVA_LOG_E(TAG, "V8 out of %s memory in %s", is_heap ? "heap" : "process", location ? location : "?");
    rova_crash("V8 out of memory");
}

void fatal_error_handler(const char* location, const char* message) {
    fatal_error(location, message);
}

void oom_handler(const char* location, bool is_heap) {
    out_of_memory(location, is_heap);
}

// The app's heap is full: that app alone is ended. The engine gets room to
// unwind the script once; the app runs no script code after that.
size_t near_heap_limit(void* data, size_t current_limit, size_t) {
    auto& app = *static_cast<JsRunnerApp*>(data);
    js_runner_app_out_of_memory(app);
    if(app.heap_headroom_given) return current_limit;
    app.heap_headroom_given = true;
    return current_limit + UnwindHeadroom;
}

// Buffers and the heap together: what a collection leaves must fit.
void after_collection(v8::Isolate*, v8::GCType, v8::GCCallbackFlags, void* data) {
    auto& app = *static_cast<JsRunnerApp*>(data);
    if(!app.out_of_memory && app.memory->over_limit()) js_runner_app_out_of_memory(app);
}

// The lowest address the engine may use on the calling thread's stack.
uintptr_t stack_limit_of_current_thread() {
    pthread_attr_t attr;
    rova_check(pthread_getattr_np(pthread_self(), &attr) == 0);
    void* low = nullptr;
    size_t size = 0;
    rova_check(pthread_attr_getstack(&attr, &low, &size) == 0);
    pthread_attr_destroy(&attr);
    const size_t reserve = std::max(StackReserve, size / 8);
    return reinterpret_cast<uintptr_t>(low) + reserve;
}

// ---- Modules ----

std::string normalise(const std::string& path) {
    RovaString* out = rova_string_alloc();
    path_normalize(path.c_str(), out, true);
    std::string result = rova_string_get_cstr(out);
    rova_string_free(out);
    return result;
}

std::string directory_part(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A module path relative to the app's root: a specifier that starts with
// "/" is taken from the root itself, others from the importing module's
// folder. Nothing above the root is reachable.
std::optional<std::string> resolve_path(const std::string& referrer, const std::string& specifier) {
    ROVA_LOG_D(TAG, "Normalize path: %s", specifier.c_str());
    std::string joined = specifier.starts_with('/') ? specifier.substr(1) : directory_part(referrer) + specifier;
    std::string result = normalise(joined);
    ROVA_LOG_D(TAG, "Normalized: %s", result.c_str());
    if(result == ".." || result.starts_with("../")) return std::nullopt;
    return result;
}

std::optional<std::string> source_read(JsRunnerApp& app, const std::string& relative) {
    ROVA_LOG_D(TAG, "Source read: %s", relative.c_str());
    RovaString* abs = rova_string_alloc_set_str(app.root_path.c_str());
    path_append(abs, relative.c_str());
    const std::string path = rova_string_get_cstr(abs);
    rova_string_free(abs);
    ROVA_LOG_D(TAG, "Abs path: %s", path.c_str());

    StorageRecord storage;
    StorageFileHandle file(storage_file_alloc(storage.get()));
    if(!storage_file_open(file.get(), path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING)) {
        ROVA_LOG_E(TAG, "Cannot open file %s", path.c_str());
        app.load_failure = JsLoadFailure::Open;
        return std::nullopt;
    }
    const uint64_t size = storage_file_size(file.get());
    if(size == 0) {
        ROVA_LOG_E(TAG, "File is empty %s", path.c_str());
        app.load_failure = JsLoadFailure::Size;
        return std::nullopt;
    }
    if(size > JS_RUNNER_SOURCE_SIZE_MAX) {
        ROVA_LOG_E(TAG, "File is too large %s", path.c_str());
        app.load_failure = JsLoadFailure::Size;
        return std::nullopt;
    }
    std::string text(size, '\0');
    if(storage_file_read(file.get(), text.data(), size) != size) {
        ROVA_LOG_E(TAG, "Error reading file %s", path.c_str());
        app.load_failure = JsLoadFailure::Read;
        return std::nullopt;
    }
    return text;
}

const JsModuleEntry* module_by_path(const JsRunnerApp& app, const std::string& path) {
    for(const auto& entry : app.modules)
        if(entry.path == path) return &entry;
    return nullptr;
}

const JsModuleEntry* module_by_handle(const JsRunnerApp& app, v8::Local<v8::Module> module) {
    for(const auto& entry : app.modules)
        if(entry.module == module) return &entry;
    return nullptr;
}

v8::MaybeLocal<v8::Module> resolve(v8::Local<v8::Context> context, v8::Local<v8::String> specifier,
                                   v8::Local<v8::FixedArray>, v8::Local<v8::Module> referrer) {
    JsRunnerApp& app = js_runner_current_app(TAG);
    v8::Isolate* isolate = app.isolate;
    const JsModuleEntry* from = module_by_handle(app, referrer);
    rova_check(from);
    const std::string wanted = *v8::String::Utf8Value(isolate, specifier);
    const auto path = resolve_path(from->path, wanted);
    if(!path) {
        ROVA_LOG_E(TAG, "Import outside the app's folder: %s", wanted.c_str());
        app.load_failure = JsLoadFailure::Outside;
        js_throw_error(isolate, "Import outside the app's folder");
        return {};
    }
    if(const JsModuleEntry* cached = module_by_path(app, *path)) return cached->module.Get(isolate);
    const auto text = source_read(app, *path);
    if(!text) {
        js_throw_error(isolate, "Cannot read module");
        return {};
    }
    // The compile error goes on as the link's own exception.
    v8::TryCatch try_catch(isolate);
    v8::Local<v8::Module> module;
    if(js_engine::load_module(app, context, *path, text->data(), text->size()).ToLocal(&module)) return module;
    if(try_catch.HasCaught() && !try_catch.HasTerminated()) {
        js_log_exception(TAG, "Error parsing module", context, try_catch.Exception());
        try_catch.ReThrow();
    } else {
        js_throw_error(isolate, "Cannot compile module");
    }
    return {};
}

} // namespace

namespace js_engine {

void ensure_initialised() {
    static std::once_flag once;
    std::call_once(once, [] {
        js_time_zone_install();
        // WebAssembly memory is the engine's own reservation, outside any
        // allocator of ours: an app cannot be held to its limit with it.
        const char flags[] = "--no-expose-wasm";
        v8::V8::SetFlagsFromString(flags, sizeof(flags) - 1);
        platform = new DevicePlatform(v8::platform::NewDefaultPlatform(WorkerThreads));
        v8::V8::InitializePlatform(platform);
        rova_check(v8::V8::Initialize());
    });
}

v8::Isolate* isolate_new(JsRunnerApp& app) {
    app.heap_limit = js_runner_engine_heap_limit(app.heap_size);
    v8::Isolate::CreateParams params;
    app.memory = std::make_shared<JsMemory>(app.heap_limit);
    app.memory->attach(&app);
    params.array_buffer_allocator_shared = app.memory;
    params.constraints.ConfigureDefaultsFromHeapSize(0, app.heap_limit);
    v8::Isolate* isolate = v8::Isolate::New(params);
    isolate->SetFatalErrorHandler(fatal_error_handler);
    isolate->SetOOMErrorHandler(oom_handler);
    isolate->AddNearHeapLimitCallback(near_heap_limit, &app);
    isolate->AddGCEpilogueCallback(after_collection, &app);
    isolate->SetMicrotasksPolicy(v8::MicrotasksPolicy::kExplicit);
    return isolate;
}

void limit_stack(v8::Isolate* isolate) {
    isolate->SetStackLimit(stack_limit_of_current_thread());
}

void isolate_dispose(JsRunnerApp& app) {
    app.isolate->RemoveNearHeapLimitCallback(near_heap_limit, 0);
    app.isolate->RemoveGCEpilogueCallback(after_collection, &app);
    app.isolate->Dispose();
    // Buffers the engine still frees later count nowhere.
    app.memory->detach();
}

void pump_tasks(v8::Isolate* isolate) {
    while(v8::platform::PumpMessageLoop(platform->inner(), isolate, v8::platform::MessageLoopBehavior::kDoNotWait)) {
    }
}

v8::MaybeLocal<v8::Module> load_module(JsRunnerApp& app, v8::Local<v8::Context>, const std::string& path,
                                       const char* source, size_t size) {
    v8::Isolate* isolate = app.isolate;
    v8::EscapableHandleScope handles(isolate);
    v8::ScriptOrigin origin(isolate, js_utf8_string(isolate, path), 0, 0, false, -1, v8::Local<v8::Value>(), false,
                            false, true);
    v8::Local<v8::String> text;
    if(!v8::String::NewFromUtf8(isolate, source, v8::NewStringType::kNormal, int(size)).ToLocal(&text)) return {};
    v8::ScriptCompiler::Source compiler_source(text, origin);
    v8::Local<v8::Module> module;
    if(!v8::ScriptCompiler::CompileModule(isolate, &compiler_source).ToLocal(&module)) {
        app.load_failure = JsLoadFailure::Parse;
        return {};
    }
    app.modules.push_back(JsModuleEntry{path, v8::Global<v8::Module>(isolate, module)});
    return handles.Escape(module);
}

bool link_module(JsRunnerApp&, v8::Local<v8::Context> context, v8::Local<v8::Module> module) {
    return module->InstantiateModule(context, resolve).FromMaybe(false);
}

} // namespace js_engine

#if defined(__SANITIZE_THREAD__)
// libnode is not instrumented: the sanitizer sees V8's calls into the C
// library but not its own atomics, so what V8 hands between its threads
// reads as races. Only V8's own accesses are left out.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libnode.so.108\nrace:libnode.so.108\nmutex:libnode.so.108\n"
           // V8 takes its stack guard's lock unseen and leaves it in view.
           "mutex:js_engine::limit_stack\n";
}
#endif
