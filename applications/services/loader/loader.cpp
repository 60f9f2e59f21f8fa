// The loader service: one application thread at a time, started from the
// generated application tables. All of its state lives on the loader thread;
// every other thread reaches it through a one-message queue.
#include "loader_internal.h"

#include "quorrel/quorrel_tables.h"
#include "rova_hal/rova_hal_memory.h"
#include "rova_hal/rova_hal_power.h"

#include <array>
#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <span>

namespace {

constexpr const char* Tag = "Loader";
constexpr uint32_t AppPriorityDefault = 10;

// Holds references, so building app_tables copies neither a table pointer nor a count.
struct AppTable {
    const QuorrelInternalApplication* const& rows;
    const size_t& count;
};

// The order in which a name is looked up; the first match wins.
const std::array<AppTable, 4> app_tables = {{
    {QUORREL_SETTINGS_APPS, QUORREL_SETTINGS_APPS_COUNT},
    {QUORREL_SYSTEM_APPS, QUORREL_SYSTEM_APPS_COUNT},
    {QUORREL_DEBUG_APPS, QUORREL_DEBUG_APPS_COUNT},
    {QUORREL_APPS, QUORREL_APPS_COUNT},
}};

// Matches a row by name or by appid, both exactly and with case. Rows are tried in table order, so
// an earlier row that matches by appid wins over a later one that matches by name. The result
// points into the generated table and must not be freed; nullptr means no match.
const QuorrelInternalApplication* loader_find_application(const char* name) {
    for(const AppTable& table : app_tables) {
        for(const QuorrelInternalApplication& row : std::span(table.rows, table.count)) {
            if(strcmp(name, row.name) == 0 || strcmp(name, row.appid) == 0) return &row;
        }
    }
    return nullptr;
}

// Decides by address: app has to be a row pointer from loader_find_application, as a copy of a
// settings row would fall outside the range. With a count of 3, rows + 2 is inside and rows + 3 is
// not. Relies on the settings table being entry 0 of app_tables.
bool loader_is_settings_app(const QuorrelInternalApplication* app) {
    const AppTable& settings = app_tables[0];
    return app >= settings.rows && app < settings.rows + settings.count;
}

// app.thread is nullptr when idle, LOADER_LOCKED_THREAD when locked without an app, and otherwise
// a real thread. Only in the last case may it be handed to the rova_thread calls, so the handlers
// ask here first.
bool loader_is_app_running(const Loader* loader) {
    return loader->app.thread != nullptr && loader->app.thread != LOADER_LOCKED_THREAD;
}

// True for a running app and for the lock marker alike.
bool loader_is_occupied(const Loader* loader) {
    return loader->app.thread != nullptr;
}

// Callers give a priority only with LoaderEventTypePriorityChanged; for the other events it stays
// 0.
void loader_publish(Loader* loader, LoaderEventType type, uint32_t priority = 0) {
    LoaderEvent event = {.type = type, .priority = priority};
    rova_pubsub_publish(loader->pubsub, &event);
}

// Call only while loader_is_app_running holds. A missing name becomes an empty string, so the
// result can be used as a %s argument.
const char* loader_app_thread_name(const Loader* loader) {
    const char* name = rova_thread_get_name(rova_thread_get_id(loader->app.thread));
    return name ? name : "";
}

// Sends one request and waits for the loader to have served it.
void loader_request(Loader* loader, LoaderMessage& message) {
    // The message carries pointers to the caller's variables and strings. They stay valid because
    // this returns only after the handler has run. Must not be called on the loader thread, which
    // would then wait for a request that only it can serve.
    rova_check(loader);
    message.api_lock = api_lock_alloc_locked();
    // Taken here because the handler runs on the loader thread and could not tell there who asked.
    message.caller = rova_thread_get_current_id();
    rova_check(rova_message_queue_put(loader->queue, &message, RovaWaitForever) == RovaStatusOk);
    api_lock_wait_unlock_and_free(message.api_lock);
}

// Returns the status it was given, so a caller can report and fail in one return statement.
// Without error_message the text is never formatted and the log shows only the number. The
// attribute lets the compiler check the arguments, from the fourth on, against the format in the
// third.
__attribute__((format(printf, 3, 4))) LoaderStatus loader_start_failed(LoaderStatus status, RovaString* error_message,
                                                                       const char* format, ...) {
    if(error_message) {
        va_list args;
        va_start(args, format);
        rova_string_vprintf(error_message, format, args);
        va_end(args);
        ROVA_LOG_E(Tag, "Status [%d]: %s", int(status), rova_string_get_cstr(error_message));
    } else {
        ROVA_LOG_E(Tag, "Status [%d]", int(status));
    }
    return status;
}

void loader_thread_state_callback(RovaThread* thread, RovaThreadState state, void* context);

void loader_start_app_thread(Loader* loader, const QuorrelInternalApplication& app) {
    RovaThread* thread = loader->app.thread;
    if(rova_hal_memory_get_heap_track_mode() >= RovaHalMemoryHeapTrackModeMain) {
        rova_thread_enable_heap_trace(thread);
    } else {
        rova_thread_disable_heap_trace(thread);
    }
    // An app without this flag keeps the system from sleeping while it runs. insomniac remembers
    // that the request was made, so loader_handle_app_closed ends it once, and only for such an
    // app.
    if(!(app.flags & QuorrelInternalApplicationFlagInsomniaSafe)) {
        rova_hal_power_insomnia_enter();
        loader->app.insomniac = true;
    }
    // Set before the start, since a short app may end at once. Its stop must reach the callback,
    // or the loader would stay occupied.
    rova_thread_set_state_callback(thread, loader_thread_state_callback);
    rova_thread_set_state_context(thread, loader);
    rova_thread_start(thread);
}

// Runs on the loader thread, either for a start request or directly from loader_srv. The refusals
// come before the first event and the first change to loader->app, so a refused start leaves the
// loader as it was.
LoaderStatus loader_start_internal(Loader* loader, const char* name, const char* args, RovaString* error_message) {
    if(loader_is_app_running(loader)) {
        return loader_start_failed(LoaderStatusErrorAppStarted, error_message,
                                   "Loader is locked, please close the \"%s\" first", loader_app_thread_name(loader));
    }
    if(loader_is_occupied(loader)) {
        // Locked by a command of the shell: there is no app to name.
        return loader_start_failed(LoaderStatusErrorAppStarted, error_message,
                                   "Loader is locked, please try again later");
    }
    const QuorrelInternalApplication* app = loader_find_application(name);
    if(!app) return loader_start_failed(LoaderStatusErrorUnknownApp, error_message, "App not found \"%s\"", name);

    ROVA_LOG_I(Tag, "Starting %s", app->name);
    loader_publish(loader, LoaderEventTypeApplicationBeforeLoad);

    // The copy is freed when the app has ended; one left over is a bug.
    rova_check(loader->app.args == nullptr);
    // nullptr and an empty string both count as no arguments; the app then gets nullptr as its
    // context.
    if(args && args[0] != '\0') {
        // A settings app's entry reads its context as a menu descriptor, so
        // a text there would be taken for one.
        if(loader_is_settings_app(app)) {
            ROVA_LOG_W(Tag, "%s takes no arguments, \"%s\" ignored", app->name, args);
        } else {
            // The caller's text need only last until loader_start returns, while the app runs on,
            // so the app gets its own copy.
            loader->app.args = strdup(args);
        }
    }

    // From this assignment on the loader counts as occupied.
    loader->app.thread = rova_thread_alloc_ex(app->name, app->stack_size, app->app, loader->app.args);
    loader->app.priority = AppPriorityDefault;
    rova_thread_set_appid(loader->app.thread, app->appid);
    loader_publish(loader, LoaderEventTypePriorityChanged, AppPriorityDefault);

    loader_start_app_thread(loader, *app);

    // Also written on success, so callers have to go by the status and not by whether the string
    // is empty.
    if(error_message) rova_string_set_str(error_message, "App started");
    return LoaderStatusOk;
}

// The app thread reports its end through the "Init" thread, which runs this
// once the thread's task is gone.
void loader_thread_state_callback(RovaThread* thread, RovaThreadState state, void* context) {
    (void)thread;
    rova_check(context);
    // The other states need no work from the loader; only a stopped thread can be joined and
    // freed.
    if(state != RovaThreadStateStopped) return;
    LoaderMessage message = {};
    message.type = LoaderMessageTypeAppClosed;
    // Blocks until loader_handle_app_closed is done. That handler frees the thread, so it must not
    // be used after this call.
    loader_request(static_cast<Loader*>(context), message);
}

// The sender is released once the app thread has been started or refused, not when the app ends.
void loader_handle_start(Loader* loader, LoaderMessage* message) {
    rova_check(message->start.name);
    *message->status_value =
        loader_start_internal(loader, message->start.name, message->start.args, message->start.error_message);
}

// Only delivers the exit signal. LoaderStatusOk means the app accepted it, not that it has ended:
// loader->app stays as it is until the AppClosed message arrives. A loader that is merely locked
// reports that no app is running.
void loader_handle_stop(Loader* loader, LoaderMessage* message) {
    if(!loader_is_app_running(loader)) {
        *message->status_value = LoaderStatusErrorAppNotRunning;
        return;
    }
    *message->status_value = rova_thread_signal(loader->app.thread, RovaSignalExit, nullptr)
                                 ? LoaderStatusOk
                                 : LoaderStatusErrorNoSignalHandler;
}

void loader_handle_app_closed(Loader* loader, LoaderMessage* message) {
    (void)message;
    rova_check(loader_is_app_running(loader));
    LoaderAppData& app = loader->app;

    // The join comes first: the return code is final only after it, and the argument text may be
    // freed only when the app can no longer read it.
    rova_thread_join(app.thread);
    ROVA_LOG_I(Tag, "App returned: %" PRIi32, rova_thread_get_return_code(app.thread));
    free(app.args);
    app.args = nullptr;
    if(app.insomniac) {
        rova_hal_power_insomnia_exit();
        app.insomniac = false;
    }
    rova_thread_free(app.thread);
    // Cleared only after the thread is freed; from here on the loader is idle and can take a new
    // start or lock.
    app.thread = nullptr;
    app.priority = 0;
    ROVA_LOG_I(Tag, "Application stopped. Free heap: %zu", memmgr_get_free_heap());

    // Sent after the cleanup, so loader->app is already idle when the events go out. The drop to
    // priority 0 precedes the stop event.
    loader_publish(loader, LoaderEventTypePriorityChanged, 0);
    loader_publish(loader, LoaderEventTypeApplicationStopped);
}

// Test and set happen within one message, so of two callers asking at once only one gets true. A
// running app also makes this false.
void loader_handle_lock(Loader* loader, LoaderMessage* message) {
    *message->bool_value = !loader_is_occupied(loader);
    if(*message->bool_value) loader->app.thread = LOADER_LOCKED_THREAD;
}

// Unlocking is valid only after a successful loader_lock; on an idle loader, or one running an
// app, the check fails.
void loader_handle_unlock(Loader* loader, LoaderMessage* message) {
    (void)message;
    rova_check(loader->app.thread == LOADER_LOCKED_THREAD);
    loader->app.thread = nullptr;
}

// Also true while an app runs, not only after loader_lock.
void loader_handle_is_locked(Loader* loader, LoaderMessage* message) {
    *message->bool_value = loader_is_occupied(loader);
}

// With no app running the result is false and the caller's string keeps its old content.
void loader_handle_get_application_name(Loader* loader, LoaderMessage* message) {
    *message->bool_value = loader_is_app_running(loader);
    if(*message->bool_value) rova_string_set_str(message->application_name, loader_app_thread_name(loader));
}

void loader_handle_send_custom_signal(Loader* loader, LoaderMessage* message) {
    *message->bool_value =
        loader_is_app_running(loader) &&
        rova_thread_signal(loader->app.thread, message->custom_signal.signal, message->custom_signal.arg);
}

// Compares appids and not thread ids, so any thread carrying the app's appid passes. If either
// side has no appid there is no match.
bool loader_is_callers_app(const Loader* loader, RovaThreadId caller) {
    const char* caller_appid = rova_thread_get_appid(caller);
    const char* app_appid = rova_thread_get_appid(rova_thread_get_id(loader->app.thread));
    return caller_appid && app_appid && strcmp(caller_appid, app_appid) == 0;
}

void loader_handle_set_priority(Loader* loader, LoaderMessage* message) {
    rova_check(message->priority);
    *message->bool_value = loader_is_app_running(loader) && loader_is_callers_app(loader, message->caller);
    // A refused caller changes nothing and causes no event.
    if(!*message->bool_value) return;
    loader->app.priority = *message->priority;
    loader_publish(loader, LoaderEventTypePriorityChanged, loader->app.priority);
}

void loader_handle_get_priority(Loader* loader, LoaderMessage* message) {
    rova_check(message->priority);
    *message->bool_value = loader_is_app_running(loader);
    // When no app runs, *priority is left alone, which lets the 0 set in loader_get_priority come
    // through.
    if(*message->bool_value) *message->priority = loader->app.priority;
}

using LoaderHandler = void (*)(Loader* loader, LoaderMessage* message);

// Indexed by message type, so the order must follow the enum. A missing entry at the end would
// compile and leave a null pointer to be called.
constexpr std::array<LoaderHandler, LoaderMessageTypeMax> loader_handlers = {
    loader_handle_start,                // LoaderMessageTypeStart
    loader_handle_stop,                 // LoaderMessageTypeStop
    loader_handle_app_closed,           // LoaderMessageTypeAppClosed
    loader_handle_lock,                 // LoaderMessageTypeLock
    loader_handle_unlock,               // LoaderMessageTypeUnlock
    loader_handle_is_locked,            // LoaderMessageTypeIsLocked
    loader_handle_get_application_name, // LoaderMessageTypeGetApplicationName
    loader_handle_send_custom_signal,   // LoaderMessageTypeSendCustomSignal
    loader_handle_set_priority,         // LoaderMessageTypeSetPriority
    loader_handle_get_priority,         // LoaderMessageTypeGetPriority
};

// Serves one request from start to end on the loader thread. Handlers therefore never overlap and
// use loader->app without a lock.
void loader_queue_callback(RovaEventLoopObject object, void* context) {
    auto* loader = static_cast<Loader*>(context);
    LoaderMessage message;
    // The timeout is 0 because the loop calls this when a message is waiting.
    rova_check(rova_message_queue_get(static_cast<RovaMessageQueue*>(object), &message, 0) == RovaStatusOk);
    // The cast turns a negative type into a large number, so one comparison bounds the index on
    // both sides.
    rova_check(unsigned(message.type) < LoaderMessageTypeMax);
    loader_handlers[message.type](loader, &message);
    // Every request is synchronous: its sender waits on this lock.
    rova_check(message.api_lock);
    // Has to be the last step: once unlocked, the sender frees the lock and its result variables
    // may go out of scope.
    api_lock_unlock(message.api_lock);
}

Loader* loader_alloc() {
    // The service never ends, so neither does its object.
    auto* loader = static_cast<Loader*>(calloc(1, sizeof(Loader)));
    loader->event_loop = rova_event_loop_alloc();
    // Room for one message; further senders wait in loader_request until the loader has taken it.
    loader->queue = rova_message_queue_alloc(1, sizeof(LoaderMessage));
    loader->pubsub = rova_pubsub_alloc();
    loader->open_mutex = rova_mutex_alloc(RovaMutexTypeNormal);
    rova_event_loop_subscribe_message_queue(loader->event_loop, loader->queue, RovaEventLoopEventIn,
                                            loader_queue_callback, loader);
    return loader;
}

} // namespace

LoaderStatus loader_start(Loader* loader, const char* name, const char* args, RovaString* error_message) {
    rova_check(name);
    LoaderStatus status = LoaderStatusOk;
    LoaderMessage message = {};
    message.type = LoaderMessageTypeStart;
    message.start = {.name = name, .args = args, .error_message = error_message};
    message.status_value = &status;
    loader_request(loader, message);
    return status;
}

// The mutex keeps function and context a matching pair. It also makes this wait for a request in
// progress, so once it returns the old context is no longer in use. Passing nullptr as the request
// makes loader_request_open return false.
void loader_set_open_request(Loader* loader, LoaderOpenRequest request, void* context) {
    rova_check(loader);
    rova_check(rova_mutex_acquire(loader->open_mutex, RovaWaitForever) == RovaStatusOk);
    loader->open_request = request;
    loader->open_context = context;
    rova_check(rova_mutex_release(loader->open_mutex) == RovaStatusOk);
}

// Only reads the generated tables, so it runs on the caller's thread without a message. An unknown
// name gives true; only a settings app gives false.
bool loader_app_takes_arguments(const char* name) {
    rova_check(name);
    const QuorrelInternalApplication* app = loader_find_application(name);
    return !app || !loader_is_settings_app(app);
}

bool loader_request_open(Loader* loader, const char* name, const char* args) {
    rova_check(loader);
    rova_check(name);
    // The request does not wait, so holding the lock across it is bounded.
    rova_check(rova_mutex_acquire(loader->open_mutex, RovaWaitForever) == RovaStatusOk);
    // The mutex is held during the call, so the request must not call loader_set_open_request or
    // loader_request_open itself.
    const bool taken = loader->open_request && loader->open_request(loader->open_context, name, args);
    rova_check(rova_mutex_release(loader->open_mutex) == RovaStatusOk);
    return taken;
}

LoaderStatus loader_stop(Loader* loader) {
    LoaderStatus status = LoaderStatusOk;
    LoaderMessage message = {};
    message.type = LoaderMessageTypeStop;
    message.status_value = &status;
    loader_request(loader, message);
    return status;
}

namespace {

// Starts as false, so a handler that writes no result, such as the one for unlock, yields false.
bool loader_request_bool(Loader* loader, LoaderMessage& message) {
    bool result = false;
    message.bool_value = &result;
    loader_request(loader, message);
    return result;
}

} // namespace

// After true, loader_start fails with LoaderStatusErrorAppStarted until loader_unlock is called.
// No owner is recorded, so the unlock may come from another thread.
bool loader_lock(Loader* loader) {
    LoaderMessage message = {};
    message.type = LoaderMessageTypeLock;
    return loader_request_bool(loader, message);
}

void loader_unlock(Loader* loader) {
    LoaderMessage message = {};
    message.type = LoaderMessageTypeUnlock;
    loader_request_bool(loader, message);
}

bool loader_is_locked(Loader* loader) {
    LoaderMessage message = {};
    message.type = LoaderMessageTypeIsLocked;
    return loader_request_bool(loader, message);
}

bool loader_get_application_name(Loader* loader, RovaString* name) {
    rova_check(name);
    LoaderMessage message = {};
    message.type = LoaderMessageTypeGetApplicationName;
    message.application_name = name;
    return loader_request_bool(loader, message);
}

bool loader_send_signal(Loader* loader, uint32_t signal, void* arg) {
    LoaderMessage message = {};
    message.type = LoaderMessageTypeSendCustomSignal;
    message.custom_signal = {.signal = signal, .arg = arg};
    return loader_request_bool(loader, message);
}

bool loader_set_priority(Loader* loader, uint32_t priority) {
    LoaderMessage message = {};
    message.type = LoaderMessageTypeSetPriority;
    // Points at this function's own parameter, which lives until the request has been served.
    message.priority = &priority;
    return loader_request_bool(loader, message);
}

// Returns 0 when no app runs; a newly started app has AppPriorityDefault, 10.
uint32_t loader_get_priority(Loader* loader) {
    uint32_t priority = 0;
    LoaderMessage message = {};
    message.type = LoaderMessageTypeGetPriority;
    message.priority = &priority;
    loader_request_bool(loader, message);
    return priority;
}

// Needs no message: the pointer is set before the record is created and does not change
// afterwards.
RovaPubSub* loader_get_pubsub(Loader* loader) {
    rova_check(loader);
    return loader->pubsub;
}

int32_t loader_srv(void* context) {
    (void)context;
    Loader* loader = loader_alloc();
    rova_record_create(RECORD_LOADER, loader);

    if(QUORREL_AUTORUN_APP_NAME[0] != '\0') {
        ROVA_LOG_I(Tag, "Starting autorun app: %s", QUORREL_AUTORUN_APP_NAME);
        // Calls the internal start directly. loader_start would wait here for a queue that this
        // same thread serves only once the loop below runs.
        loader_start_internal(loader, QUORREL_AUTORUN_APP_NAME, nullptr, nullptr);
    }

    rova_event_loop_run(loader->event_loop);
    return 0;
}
