// Test apps and the application tables the loader looks names up in.
#include "loader_test_support.h"

#include "quorrel/quorrel_tables.h"

#include <mutex>

AppProbe app_probe;
std::atomic<bool> stubborn_release{false};

void AppProbe::record_start(void* app_context) {
    std::lock_guard<std::mutex> lock(mutex);
    starts++;
    context_null = app_context == nullptr;
    context = app_context ? static_cast<const char*>(app_context) : "";
    RovaThreadId self = rova_thread_get_current_id();
    appid = rova_thread_get_appid(self);
    thread_name = rova_thread_get_name(self);
}

namespace {

// The usual app: an event loop that ends on RovaSignalExit.
int32_t looping_app(void* context) {
    RovaEventLoop* loop = rova_event_loop_alloc();
    app_probe.record_start(context);
    rova_event_loop_run(loop);
    rova_event_loop_free(loop);
    return 7;
}

// No signal callback: it cannot be asked to end.
int32_t stubborn_app(void* context) {
    app_probe.record_start(context);
    wait_for([] { return stubborn_release.load(); });
    return 0;
}

struct SignalApp {
    RovaEventLoop* loop;
};

bool signal_app_callback(uint32_t signal, void* arg, void* context) {
    auto* app = static_cast<SignalApp*>(context);
    if(signal == RovaSignalExit) {
        rova_event_loop_stop(app->loop);
        return true;
    }
    if(signal != RovaSignalCustom + 23) return false;
    std::lock_guard<std::mutex> lock(app_probe.mutex);
    app_probe.signal = signal;
    app_probe.signal_arg = arg;
    return true;
}

// Accepts exit and one custom signal.
int32_t signal_app(void* context) {
    SignalApp app{};
    rova_thread_set_signal_callback(rova_thread_get_current(), signal_app_callback, &app);
    app.loop = rova_event_loop_alloc();
    app_probe.record_start(context);
    rova_event_loop_run(app.loop);
    rova_event_loop_free(app.loop);
    // Its context ends here: nobody may signal through it afterwards.
    rova_thread_set_signal_callback(rova_thread_get_current(), nullptr, nullptr);
    return 0;
}

// Raises its own arbitration priority, as an app on screen does.
int32_t priority_app(void* context) {
    RovaEventLoop* loop = rova_event_loop_alloc();
    auto* loader = static_cast<Loader*>(rova_record_open(RECORD_LOADER));
    bool stored = loader_set_priority(loader, 101);
    rova_record_close(RECORD_LOADER);
    {
        std::lock_guard<std::mutex> lock(app_probe.mutex);
        app_probe.own_priority_set = stored;
    }
    app_probe.record_start(context);
    rova_event_loop_run(loop);
    rova_event_loop_free(loop);
    return 0;
}

constexpr auto Safe = QuorrelInternalApplicationFlagInsomniaSafe;
constexpr auto Default = QuorrelInternalApplicationFlagDefault;

// Names and app ids overlap across the tables on purpose: the lookup order
// decides which row a name finds.
const QuorrelInternalApplication settings_rows[] = {
    {looping_app, "Alpha", "alpha", 4096, Default},
    {priority_app, "Priority App", "priority_app", 4096, Default},
};
const QuorrelInternalApplication system_rows[] = {
    {looping_app, "alpha", "alpha_system", 4096, Default},
    {looping_app, "Gamma", "gamma", 4096, Default},
    {stubborn_app, "Stubborn", "stubborn", 4096, Default},
    {signal_app, "Signal App", "signal_app", 4096, Default},
};
const QuorrelInternalApplication debug_rows[] = {
    {looping_app, "Gamma", "gamma_debug", 4096, Default},
    {looping_app, "Insomnia Safe", "insomnia_safe", 4096, Safe},
};
const QuorrelInternalApplication main_rows[] = {
    {looping_app, "Vexa", "vexa", 4096, Default},
    {looping_app, "Clock", "clock", 4096, Default},
    {looping_app, "Delta", "gamma", 4096, Default},
};

int32_t loader_thread_body(void* context) {
    return loader_srv(context);
}

} // namespace

extern "C" {
const QuorrelInternalApplication* const QUORREL_SETTINGS_APPS = settings_rows;
const size_t QUORREL_SETTINGS_APPS_COUNT = std::size(settings_rows);
const QuorrelInternalApplication* const QUORREL_SYSTEM_APPS = system_rows;
const size_t QUORREL_SYSTEM_APPS_COUNT = std::size(system_rows);
const QuorrelInternalApplication* const QUORREL_DEBUG_APPS = debug_rows;
const size_t QUORREL_DEBUG_APPS_COUNT = std::size(debug_rows);
const QuorrelInternalApplication* const QUORREL_APPS = main_rows;
const size_t QUORREL_APPS_COUNT = std::size(main_rows);
const char* const QUORREL_AUTORUN_APP_NAME = "";
}

Loader* test_loader() {
    static Loader* loader = [] {
        RovaThread* thread = rova_thread_alloc_ex("LoaderSrv", 4096, loader_thread_body, nullptr);
        rova_thread_set_appid(thread, "loader");
        rova_thread_start(thread);
        // Held for the whole run, like the loader itself.
        return static_cast<Loader*>(rova_record_open(RECORD_LOADER));
    }();
    return loader;
}

void loader_test_make_idle() {
    Loader* loader = test_loader();
    stubborn_release = true;
    // An app that has not reached its loop yet refuses the stop: ask again.
    RovaString* name = rova_string_alloc();
    wait_for([&] {
        if(!loader_get_application_name(loader, name)) return true;
        loader_stop(loader);
        return false;
    });
    rova_string_free(name);
    wait_for([&] { return !loader_is_locked(loader); });
    stubborn_release = false;
}
