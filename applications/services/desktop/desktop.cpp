/*
 * Runs one event loop that turns switch positions, explicit requests and the end of an app into a
 * single change of the running app. Other threads hand over work through two queues and the exit
 * semaphore, and the loop's callbacks do the rest on the desktop thread. A position settles on a
 * timer and becomes a default request, requests are merged into current_request, and the old app
 * is stopped under the overlay. Its Stopped event comes back through the semaphore and leads to
 * start_current_app, which uses the request or, without one, the position's default app.
 */
#include "desktop_internal.h"

#include <new>

#define TAG "Desktop"

// Vexa and Status name the same app and differ only in args. Moving between them still stops the
// app and starts it again, because nothing compares a new request with what runs.
const DesktopDefaultApp desktop_default_apps[InputSwitchPositionMAX] = {
    {"vexa", nullptr},          // InputSwitchPositionVexa
    {"vexa", "custom"},         // InputSwitchPositionStatus
    {"soft_off", nullptr},      // InputSwitchPositionOff
    {"apps_menu", nullptr},     // InputSwitchPositionApps
    {"settings_menu", nullptr}, // InputSwitchPositionSettings
};

// The pointer reaches into the request's own string, so it is good only until the request is
// deleted or its args change.
const char* desktop_start_request_get_args(const DesktopStartRequest* request) {
    rova_check(request);
    return request->args.empty() ? nullptr : request->args.c_str();
}

namespace {

// Also compared with the name the loader reports for the running app, so it has to be spelled the
// way the loader reports it.
constexpr const char* StartupAppName = "Power On";
constexpr const char* MessageAppName = "message";
constexpr uint32_t InputQueueLength = 8;
constexpr uint32_t StartQueueLength = 3;
constexpr uint32_t SwitchSettleMs = 100;
// Time from the start of the fade to the stop of the app when the change does not begin with a
// switch movement.
constexpr uint32_t StartDelayMs = 100;
constexpr int StopAttempts = 2;

bool position_known(const Desktop* desktop) {
    return desktop->switch_pos < InputSwitchPositionMAX;
}

bool startup_running(Desktop* desktop) {
    RovaString* name = rova_string_alloc();
    const bool running =
        loader_get_application_name(desktop->loader, name) && rova_string_equal_str(name, StartupAppName);
    rova_string_free(name);
    return running;
}

// The first position finds switch_pos unknown and passes through the startup test; later ones pass
// on position_known alone.
bool should_handle_position(Desktop* desktop) {
    return position_known(desktop) || startup_running(desktop);
}

// One transition at a time: between show and hide, further movements only change its target. The
// startup app is stopped without a fade, which begins once that app has gone.
bool should_handle_switch_start(Desktop* desktop) {
    return !desktop_overlay_show_requested(desktop->overlay) && !startup_running(desktop);
}

DesktopOverlayTransitionType transition_of(DesktopSwitchDirection direction) {
    return direction == DesktopSwitchDirectionDown ? DesktopOverlayTransitionTypeDown : DesktopOverlayTransitionTypeUp;
}

void switch_start(Desktop* desktop) {
    ROVA_LOG_D(TAG, "Switch interaction started");
    desktop_overlay_show(desktop->overlay, transition_of(desktop->switch_direction));
    loader_send_signal(desktop->loader, RovaSignalAboutToExit, nullptr);
}

// The queue carries a bare pointer: once the put succeeds the loop owns the request and frees it,
// otherwise it is deleted here. The put must not wait, since switch_timer_callback and
// start_current_app call this on the desktop thread, which is the one that empties the queue. Null
// args are stored as an empty string, so the two match each other in a withdrawal.
bool queue_request(Desktop* desktop, const char* name, const char* args, bool is_default, bool is_withdrawal = false) {
    auto* request = new(std::nothrow) DesktopStartRequest{name, args ? args : "", is_default, is_withdrawal};
    rova_check(request);
    if(rova_message_queue_put(desktop->start_queue, &request, 0) != RovaStatusOk) {
        ROVA_LOG_W(TAG, "Dropping request for app '%s': queue full", name);
        delete request;
        return false;
    }
    return true;
}

void start_current_app(Desktop* desktop) {
    // The old app may have ended by itself before the start delay ran out. A timer left running
    // would then call replace_app and stop the app started below.
    rova_event_loop_timer_stop(desktop->start_timer);
    const char* name;
    const char* args;
    // A request is gone once its app has started, so when that app ends the position decides:
    // "other" opened with the switch at Apps is followed by apps_menu.
    if(desktop->current_request) {
        name = desktop->current_request->name.c_str();
        args = desktop_start_request_get_args(desktop->current_request);
    } else if(position_known(desktop)) {
        name = desktop_default_apps[desktop->switch_pos].name;
        args = desktop_default_apps[desktop->switch_pos].args;
    } else {
        // No request and no position yet: the first position brings one.
        return;
    }

    if(args)
        ROVA_LOG_D(TAG, "Starting application '%s' with args '%s'", name, args);
    else
        ROVA_LOG_D(TAG, "Starting application '%s' with no args", name);

    if(loader_start(desktop->loader, name, args, desktop->error_message) == LoaderStatusOk) {
        ROVA_LOG_D(TAG, "Switch interaction finished");
        desktop_overlay_hide(desktop->overlay, desktop->switch_pos == InputSwitchPositionOff
                                                   ? DesktopOverlayTransitionTypeNone
                                                   : transition_of(desktop->switch_direction));
    } else if(std::string(name) == MessageAppName) {
        // The app that shows errors cannot start either: asking for it
        // again would only repeat the failure for ever.
        ROVA_LOG_E(TAG, "Error starting app: %s", rova_string_get_cstr(desktop->error_message));
    } else {
        // Goes through the queue, because current_request is still in use here and is deleted
        // below. The overlay is not hidden, so the message request finds the show still pending
        // and goes straight to replace_app without a second fade. An unknown app thus becomes
        // "message" with the loader's error text as args.
        queue_request(desktop, MessageAppName, rova_string_get_cstr(desktop->error_message), false);
        ROVA_LOG_D(TAG, "Error starting app: %s", rova_string_get_cstr(desktop->error_message));
    }
    // Deleted after a failure as well, so a request is tried once. This has to come last: name and
    // args may point into it.
    delete desktop->current_request;
    desktop->current_request = nullptr;
}

// A change over a running app normally takes two passes. In the first, loader_stop succeeds and
// the request stays in current_request; the Stopped event leads back here through
// exit_semaphore_callback, and this time the loader reports no running app, so start_current_app
// can go ahead.
void replace_app(Desktop* desktop) {
    for(int attempt = 0; attempt < StopAttempts; attempt++) {
        const LoaderStatus status = loader_stop(desktop->loader);
        if(status == LoaderStatusOk) return; // its Stopped event carries on
        if(status == LoaderStatusErrorAppNotRunning) {
            start_current_app(desktop);
            return;
        }
        if(status != LoaderStatusErrorNoSignalHandler) rova_crash("Unexpected loader status");
        ROVA_LOG_W(TAG, "no signal handler installed");
    }
    // Refused twice: the request stays current until the next event.
}

// A change begun by the switch has its fade up already when the settled request arrives, so it
// skips the delay. An explicit request starts the fade here and stops the app 100 ms later; an app
// that ended by itself takes the same path with nothing left to stop.
void continue_change(Desktop* desktop) {
    if(should_handle_switch_start(desktop)) {
        switch_start(desktop);
        rova_event_loop_timer_start(desktop->start_timer, StartDelayMs);
    } else {
        replace_app(desktop);
    }
}

void input_queue_callback(RovaEventLoopObject, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    uint8_t position;
    while(rova_message_queue_get(desktop->input_queue, &position, 0) == RovaStatusOk) {
        if(position == desktop->switch_pos) continue;
        // Positions past the table are never reported; the input service
        // starts at "unknown", which equals the initial switch_pos.
        if(position >= InputSwitchPositionMAX) {
            ROVA_LOG_W(TAG, "Ignoring switch position %u", position);
            continue;
        }
        if(should_handle_position(desktop)) {
            // Compares with the old position, so switch_pos may only be updated at the end of the
            // pass. Status to Apps, row 1 to row 3, is Down; the first position is below
            // InputSwitchPositionMAX and so counts as Up.
            desktop->switch_direction =
                position > desktop->switch_pos ? DesktopSwitchDirectionDown : DesktopSwitchDirectionUp;
            // The fade starts on the first movement, while the request waits for the switch to
            // rest. Status, Apps and Settings in quick succession make one request, for
            // settings_menu.
            if(should_handle_switch_start(desktop)) switch_start(desktop);
            rova_event_loop_timer_start(desktop->switch_timer, SwitchSettleMs);
        }
        desktop->switch_pos = position;
    }
}

// Reads the position at the moment of firing. The request is queued like the others, so
// start_queue_callback settles its precedence against an explicit one.
void switch_timer_callback(void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    if(!position_known(desktop)) return;
    const DesktopDefaultApp& row = desktop_default_apps[desktop->switch_pos];
    queue_request(desktop, row.name, row.args, true);
}

void start_timer_callback(void* context) {
    replace_app(static_cast<Desktop*>(context));
}

// A request its maker gave up on is not carried out later: withdrawn
// before its app started, it leaves the switch position's app to come.
void withdraw_request(Desktop* desktop, const DesktopStartRequest* withdrawal) {
    DesktopStartRequest* current = desktop->current_request;
    // A default request cannot be taken back, and both strings have to match: withdrawing "other"
    // with "custom" leaves a waiting "other" with "timer" in place.
    if(!current || current->is_default || current->name != withdrawal->name || current->args != withdrawal->args)
        return;
    ROVA_LOG_D(TAG, "Request for app '%s' withdrawn", current->name.c_str());
    delete current;
    desktop->current_request = nullptr;
}

// Empties the queue before acting, so several requests make one change. Queue order decides:
// "other" then "apps_menu", both explicit, leaves apps_menu, and a withdrawal reaches only what
// was taken before it. Each pointer taken is either kept as current_request or deleted.
void start_queue_callback(RovaEventLoopObject, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    DesktopStartRequest* request;
    bool requested = false;
    while(rova_message_queue_get(desktop->start_queue, &request, 0) == RovaStatusOk) {
        if(request->is_withdrawal) {
            withdraw_request(desktop, request);
            delete request;
            continue;
        }
        // Stays set even if a withdrawal later in the same pass takes the request back: the change
        // then still runs and ends in the position's app.
        requested = true;
        if(!desktop->current_request) {
            desktop->current_request = request;
        } else if(request->is_default && !desktop->current_request->is_default) {
            // A switch position never displaces an explicit request.
            delete request;
        } else {
            delete desktop->current_request;
            desktop->current_request = request;
        }
    }
    // A withdrawal alone changes nothing that runs.
    if(requested) continue_change(desktop);
}

void exit_semaphore_callback(RovaEventLoopObject, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    continue_change(desktop);
    // Released last: the count is back at its maximum, the Out event falls quiet, and the loader's
    // thread may report the next stop.
    rova_check(rova_semaphore_release(desktop->exit_semaphore) == RovaStatusOk);
}

// Loader thread.
void loader_event_callback(const void* message, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    const auto* event = static_cast<const LoaderEvent*>(message);
    if(event->type != LoaderEventTypeApplicationStopped) return;
    // Takes the count from 1 to 0, which makes the semaphore releasable and wakes the loop. While
    // an earlier stop is still being handled the loader's thread waits here, so two stops do not
    // merge.
    rova_check(rova_semaphore_acquire(desktop->exit_semaphore, RovaWaitForever) == RovaStatusOk);
}

// Input service thread (and the desktop's own at subscription).
void switch_pos_callback(const void* value, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    // Dropped ahead of the queue, so switch_pos keeps its old value and the first movement after
    // unpinning is compared with that.
    if(desktop->pin_current_app) return;
    // With eight positions waiting, the calling thread blocks until the loop catches up.
    rova_check(rova_message_queue_put(desktop->input_queue, value, RovaWaitForever) == RovaStatusOk);
}

Desktop* desktop_alloc() {
    // The service never ends, so neither does its object.
    auto* desktop = new(std::nothrow) Desktop{};
    rova_check(desktop);
    desktop->event_loop = rova_event_loop_alloc();
    // Starts full, so the loop's Out event stays quiet until the loader's thread takes it.
    desktop->exit_semaphore = rova_semaphore_alloc(1, 1);
    desktop->input_queue = rova_message_queue_alloc(InputQueueLength, sizeof(uint8_t));
    desktop->start_queue = rova_message_queue_alloc(StartQueueLength, sizeof(DesktopStartRequest*));
    desktop->switch_pos = InputSwitchPositionMAX;
    desktop->switch_timer =
        rova_event_loop_timer_alloc(desktop->event_loop, switch_timer_callback, RovaEventLoopTimerTypeOnce, desktop);
    desktop->start_timer =
        rova_event_loop_timer_alloc(desktop->event_loop, start_timer_callback, RovaEventLoopTimerTypeOnce, desktop);
    desktop->error_message = rova_string_alloc();
    desktop->loader = static_cast<Loader*>(rova_record_open(RECORD_LOADER));
    desktop->overlay = desktop_overlay_alloc(static_cast<Gui*>(rova_record_open(RECORD_GUI)));
    return desktop;
}

} // namespace

// The request holds its own copies of name and args, so the caller may reuse its buffers at once.
bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args) {
    rova_check(desktop);
    rova_check(name);
    return queue_request(desktop, name, args, false);
}

// Travels in the same queue as the request it is meant for, and so is taken after it.
bool desktop_withdraw_request(Desktop* desktop, const char* name, const char* args) {
    rova_check(desktop);
    rova_check(name);
    return queue_request(desktop, name, args, false, true);
}

namespace {

bool desktop_open_request(void* context, const char* name, const char* args) {
    return desktop_replace_current_app(static_cast<Desktop*>(context), name, args);
}

} // namespace

// Takes effect in switch_pos_callback alone: a position already queued, or a settle timer already
// running, still leads to its app.
void desktop_pin_current_app(Desktop* desktop, bool pin) {
    rova_check(desktop);
    desktop->pin_current_app = pin;
}

int32_t desktop_srv(void*) {
    Desktop* desktop = desktop_alloc();
    rova_event_loop_subscribe_message_queue(desktop->event_loop, desktop->input_queue, RovaEventLoopEventIn,
                                            input_queue_callback, desktop);
    rova_event_loop_subscribe_message_queue(desktop->event_loop, desktop->start_queue, RovaEventLoopEventIn,
                                            start_queue_callback, desktop);
    rova_event_loop_subscribe_semaphore(desktop->event_loop, desktop->exit_semaphore, RovaEventLoopEventOut,
                                        exit_semaphore_callback, desktop);
    // Subscribed before the first loader_start, so that the end of the startup app cannot be
    // missed.
    rova_pubsub_subscribe(loader_get_pubsub(desktop->loader), loader_event_callback, desktop);

    if(loader_start(desktop->loader, StartupAppName, nullptr, nullptr) != LoaderStatusOk)
        ROVA_LOG_E(TAG, "Failed to run startup app '%s'", StartupAppName);

    // Comes after the startup app's start, because should_handle_position acts on the first
    // position only while that app runs.
    Input* input = static_cast<Input*>(rova_record_open(RECORD_INPUT));
    rova_state_subscribe(input_get_switch_pos(input), switch_pos_callback, desktop);

    // Published once the queues and callbacks are in place. Requests made before the loop runs
    // wait in the queue.
    rova_record_create(RECORD_DESKTOP, desktop);
    // What runs is the desktop's to decide: an open asked of the loader
    // comes here.
    loader_set_open_request(desktop->loader, desktop_open_request, desktop);
    rova_event_loop_run(desktop->event_loop);
    rova_crash("Desktop loop ended");
}
