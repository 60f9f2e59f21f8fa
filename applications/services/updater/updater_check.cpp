// The periodic update check and the automatic installation inside the
// nightly window, and the install thread that both the automatic update and
// an install from a URL use.
#include "updater_internal.h"

#include "json_config/json_config.h"
#include "rova/core/lock.h"
#include "rova_hal/rova_hal_nvm.h"

#include <cstring>

// Decides when to look for a new version and when to install it unattended. A one-shot timer
// queues a check request; the checker's callback stores the result and the offered bundle's
// details, then signals the event loop to arm the timer again. A periodic timer gathers the
// conditions for an automatic install, and if they all hold it opens a session and starts the
// install thread. That thread uses the waiting calls of updater.cpp one after another and closes
// the session it was given. The stored details are shared between threads under check_info_mutex,
// while result and event live in check_state.
#define TAG "UpdaterSrv"

namespace {

// The maker's update server; the simulated network resolves the name.
constexpr const char* DefaultCheckUrl = "https://updates.ovrelta.test:8443/ovrelta-firmware/directory.json";
constexpr uint32_t InstallStackSize = 2048;
// The semaphore starts full at this value and each pause takes one unit, so the units missing are
// the pauses in force.
constexpr uint32_t PauseCounterMax = 0xFFFFFFFFu;
// Separate bits, because both may arrive in one call of custom_events, which tests each on its
// own.
constexpr uint32_t EventCheckSucceeded = 1u << 0;
constexpr uint32_t EventCheckFailed = 1u << 1;
constexpr const char* AttemptVersionKey = "version";
constexpr const char* AttemptShaKey = "sha256";

void set_check_state(Updater* updater, UpdaterCheckResult result, UpdaterCheckEvent event) {
    auto* state = static_cast<UpdaterCheckState*>(rova_state_acquire(updater->check_state));
    state->result = result;
    state->event = event;
    rova_state_release(updater->check_state);
}

// "Init" thread, after the check thread stopped.
void check_done(bool success, const UpdaterCheckerInfo* info, void* context) {
    auto* updater = static_cast<Updater*>(context);
    // The timer is not touched from this thread; the event hands that work to custom_events on the
    // event loop.
    rova_event_loop_set_custom_event(updater->event_loop, success ? EventCheckSucceeded : EventCheckFailed);
    auto* state = static_cast<UpdaterCheckState*>(rova_state_acquire(updater->check_state));
    if(!success) {
        state->result = UpdaterCheckResultFailure;
    } else if(rova_string_equal_str(info->version, updater_get_active_version())) {
        state->result = UpdaterCheckResultNotAvailable;
    } else {
        state->result = UpdaterCheckResultAvailable;
        // Taken while check_state is held, so the details are complete before a reader can see the
        // result that announces them. Code that holds this mutex must therefore not acquire
        // check_state, or two threads could block each other.
        RovaMutexLock lock(updater->check_info_mutex);
        rova_string_set(updater->check_version, info->version);
        rova_string_set(updater->check_url, info->url);
        rova_string_set(updater->check_id, info->id);
        rova_string_set(updater->check_sha256, info->sha256);
        rova_string_set(updater->check_changelog, info->changelog);
    }
    state->event = UpdaterCheckEventStop;
    rova_state_release(updater->check_state);
}

// The check timer fires once per start, so the chain of checks goes on only because each end of a
// check arms it again. A success, with or without a new version, sets the regular interval; a
// failure restarts the timer without giving it a new one.
void custom_events(uint32_t events, void* context) {
    auto* updater = static_cast<Updater*>(context);
    if(events & EventCheckSucceeded)
        rova_event_loop_timer_start(updater->check_timer, uint32_t(updater->settings.check_interval));
    if(events & EventCheckFailed) rova_event_loop_timer_restart(updater->check_timer);
}

void check_timer_expired(void* context) {
    auto* updater = static_cast<Updater*>(context);
    // No lock and no result pointer are set, so dispatch() answers nobody. If a check is already
    // running, the request has no effect and the end of that check arms the timer.
    UpdaterMessage message{};
    message.type = MessageTypeCheckForUpdate;
    rova_check(rova_message_queue_put(updater->message_queue, &message, RovaWaitForever) == RovaStatusOk);
}

// Space is the maximum minus the current count: after two pauses and one resume it is 1, so
// updates are still paused.
bool autoupdates_paused(Updater* updater) {
    return rova_semaphore_get_space(updater->autoupdate_semaphore) != 0;
}

// With no readable file both strings stay empty, which offered_was_tried takes as no attempt made.
void load_attempt(Updater* updater) {
    JsonConfig* json = json_config_alloc();
    if(json_config_open(json, UPDATER_ATTEMPT_FILE_PATH) == JsonConfigStatusOk) {
        json_config_read_str(json, AttemptVersionKey, updater->attempted_version, nullptr);
        json_config_read_str(json, AttemptShaKey, updater->attempted_sha256, nullptr);
    }
    json_config_free(json);
}

// Written before the reboot of an automatic install: if the new firmware
// does not come up as that version, the same bundle is not tried again.
void store_attempt(const char* version, const char* sha256) {
    JsonConfig* json = json_config_alloc();
    const JsonConfigStatus opened = json_config_open(json, UPDATER_ATTEMPT_FILE_PATH);
    // A missing file is the normal case before the first automatic install, so the values are
    // written then too.
    if(opened == JsonConfigStatusOk || opened == JsonConfigStatusMissing) {
        json_config_write_str(json, AttemptVersionKey, version);
        json_config_write_str(json, AttemptShaKey, sha256);
    }
    // A failure here is logged and nothing more, so the install goes on without a record of the
    // attempt on storage.
    if(json_config_free(json) != JsonConfigStatusOk) ROVA_LOG_W(TAG, "Autoupdate: cannot remember the attempt");
}

// Version and hash must both match, so a bundle published again under the same version with a
// different hash gets a new try. The test for an empty version is needed because before the first
// attempt and the first check all four strings are empty and would compare as equal.
bool offered_was_tried(Updater* updater) {
    RovaMutexLock lock(updater->check_info_mutex);
    return !rova_string_empty(updater->attempted_version) &&
           rova_string_equal(updater->attempted_version, updater->check_version) &&
           rova_string_equal(updater->attempted_sha256, updater->check_sha256);
}

// Install thread, just before the reboot of an automatic install: a failed
// download or preparation is tried again at the next attempt, a bundle that
// installed is not.
void remember_attempt(Updater* updater) {
    // The service thread reads the attempted strings in offered_was_tried, so they are changed
    // under the same mutex.
    RovaMutexLock lock(updater->check_info_mutex);
    rova_string_set(updater->attempted_version, updater->install_version);
    rova_string_set(updater->attempted_sha256, updater->install_sha256);
    store_attempt(rova_string_get_cstr(updater->install_version), rova_string_get_cstr(updater->install_sha256));
}

// Carries one installation through download, hash check, unpack, prepare and apply, where each
// step runs only if the one before gave Ok. It needs a thread of its own: each call waits for the
// service thread, which could not answer if it were the one waiting.
int32_t install_thread(void* context) {
    auto* updater = static_cast<Updater*>(context);
    // The pointers stay valid during the whole run, because start_install_thread joins this thread
    // before it changes the strings.
    const char* url = rova_string_get_cstr(updater->install_url);
    const char* sha256 = rova_string_get_cstr(updater->install_sha256);
    bool ok = updater_download(updater, url, UPDATER_BUNDLE_PATH, true) == UpdaterStatusOk;
    // An empty hash means that the caller gave none, and the comparison is skipped.
    if(ok && sha256[0] != '\0')
        ok = updater_verify_bundle_sha(updater, UPDATER_BUNDLE_PATH, sha256, true) == UpdaterStatusOk;
    if(ok) ok = updater_unpack(updater, nullptr, nullptr, nullptr, true) == UpdaterStatusOk;
    if(ok) ok = updater_installation_prepare(updater, nullptr, true) == UpdaterStatusOk;
    if(ok) {
        // Read once, just before the reboot: a pause taken during the
        // download still keeps the device as it is.
        if(updater->install_is_autoupdate && autoupdates_paused(updater)) {
            ROVA_LOG_I(TAG, "Autoupdate: installation aborted, paused by user");
        } else {
            if(updater->install_is_autoupdate) remember_attempt(updater);
            updater_installation_apply(updater, true);
        }
    }
    // The session was opened by whoever started the thread and is closed here, after a failure or
    // a pause as well; otherwise no later session could start. After a successful apply the device
    // reboots before this point.
    updater_session_stop(updater);
    return 0;
}

// The thread is kept after its end and cleaned up when the next install starts. It gives the
// session lock back as its last step, so a new session may begin while it is still returning; the
// join covers that short rest.
void free_finished_install_thread(Updater* updater) {
    if(!updater->install_thread) return;
    rova_thread_join(updater->install_thread);
    rova_thread_free(updater->install_thread);
    updater->install_thread = nullptr;
}

// Only within the caller's session, so one install thread at a time and
// one writer of the install strings.
void start_install_thread(Updater* updater, const char* url, const char* sha256, bool is_autoupdate) {
    rova_check(rova_semaphore_get_count(updater->update_lock) == 0);
    // Must come before the strings are set, since the earlier thread reads them through plain
    // pointers.
    free_finished_install_thread(updater);
    rova_string_set_str(updater->install_url, url);
    rova_string_set_str(updater->install_sha256, sha256 ? sha256 : "");
    updater->install_is_autoupdate = is_autoupdate;
    updater->install_thread = rova_thread_alloc_ex("UpdateInstall", InstallStackSize, install_thread, updater);
    rova_thread_start(updater->install_thread);
}

// Collects what the decision needs in one place, so that updater_autoupdate_decide itself works on
// plain values and reads no device state.
UpdaterAutoupdateInputs autoupdate_inputs(Updater* updater) {
    UpdaterAutoupdateInputs inputs{};
    inputs.paused = autoupdates_paused(updater);
    inputs.debug = rova_hal_nvm_is_flag_set(RovaHalNvmFlagDebug);
    int hour = 0;
    int minute = 0;
    // The time is read only if it can matter: when paused or in debug mode the decision is made
    // before the window is looked at, and the minute of day stays 0.
    if(!inputs.paused && !inputs.debug) updater_get_local_time_of_day(&hour, &minute);
    // Minutes since midnight, the unit the window limits are compared in: 02:30 gives 2 * 60 + 30
    // = 150.
    inputs.minute_of_day = hour * 60 + minute;
    inputs.window_start = updater->settings.autoupdate_interval_start;
    inputs.window_end = updater->settings.autoupdate_interval_end;
    rova_state_get(updater->check_state, &inputs.check);
    inputs.offered_was_tried = offered_was_tried(updater);
    return inputs;
}

// Runs on the event loop at each period of the autoupdate timer. A skip changes nothing, so the
// same conditions are simply looked at again next time.
void autoupdate_attempt(void* context) {
    auto* updater = static_cast<Updater*>(context);
    ROVA_LOG_D(TAG, "Autoupdate: starting check...");
    const UpdaterAutoupdateInputs inputs = autoupdate_inputs(updater);
    switch(updater_autoupdate_decide(&inputs)) {
    case UpdaterAutoupdateSkipPaused:
        ROVA_LOG_D(TAG, "Autoupdate: skipped, on pause");
        return;
    case UpdaterAutoupdateSkipDebug:
        ROVA_LOG_D(TAG, "Autoupdate: skipped, debug is enabled");
        return;
    case UpdaterAutoupdateSkipOutsideWindow:
        ROVA_LOG_D(TAG, "Autoupdate: skipped, outside time window (%02d:%02d)", inputs.minute_of_day / 60,
                   inputs.minute_of_day % 60);
        return;
    case UpdaterAutoupdateSkipNoUpdate:
        ROVA_LOG_D(TAG, "Autoupdate: skipped, no update available");
        return;
    case UpdaterAutoupdateSkipCheckRunning:
        ROVA_LOG_D(TAG, "Autoupdate: skipped, check for update is running");
        return;
    case UpdaterAutoupdateSkipAlreadyTried:
        ROVA_LOG_D(TAG, "Autoupdate: skipped, this version was installed before and did not take");
        return;
    case UpdaterAutoupdateGo:
        break;
    }
    // Refused when the battery is low or another session is open; the next period tries again.
    const UpdaterStatus status = updater_session_start(updater);
    if(status != UpdaterStatusOk) {
        ROVA_LOG_W(TAG, "Autoupdate: failed to start (%s)", updater_get_status_string(status));
        return;
    }
    RovaString* url = rova_string_alloc();
    RovaString* sha256 = rova_string_alloc();
    {
        // A check that ends now could replace the details from another thread. Taking URL, hash
        // and version under one lock makes sure that all three describe the same bundle.
        RovaMutexLock lock(updater->check_info_mutex);
        rova_string_set(url, updater->check_url);
        rova_string_set(sha256, updater->check_sha256);
        rova_string_set(updater->install_version, updater->check_version);
    }
    start_install_thread(updater, rova_string_get_cstr(url), rova_string_get_cstr(sha256), true);
    rova_string_free(url);
    rova_string_free(sha256);
    ROVA_LOG_I(TAG, "Autoupdate: installation started");
}

// Starting the timer again while it runs puts a changed delay into effect; switching automatic
// updates off stops it.
void apply_autoupdate_timer(Updater* updater) {
    if(updater->settings.autoupdate_enabled)
        rova_event_loop_timer_start(updater->autoupdate_timer, uint32_t(updater->settings.autoupdate_attempt_delay));
    else
        rova_event_loop_timer_stop(updater->autoupdate_timer);
}

} // namespace

// The start belongs to the window and the end does not: with 120 to 300, minute 120 is inside and
// 300 outside. A start after the end means a window across midnight: with 1380 to 240, minutes
// 1400 and 100 are inside and 600 is not. Equal limits give an empty window.
bool updater_autoupdate_is_inside_window(int minute, int start, int end) {
    if(start <= end) return start <= minute && minute < end;
    return minute >= start || minute < end;
}

// The first obstacle found is the one reported, so the order decides which reason appears in the
// log. Pause and debug must stay ahead of the window test, because autoupdate_inputs does not read
// the time in those cases.
UpdaterAutoupdateDecision updater_autoupdate_decide(const UpdaterAutoupdateInputs* inputs) {
    rova_check(inputs);
    if(inputs->paused) return UpdaterAutoupdateSkipPaused;
    if(inputs->debug) return UpdaterAutoupdateSkipDebug;
    if(!updater_autoupdate_is_inside_window(inputs->minute_of_day, inputs->window_start, inputs->window_end))
        return UpdaterAutoupdateSkipOutsideWindow;
    if(inputs->check.result != UpdaterCheckResultAvailable) return UpdaterAutoupdateSkipNoUpdate;
    // A new check leaves the earlier result in place and changes only the event, so an available
    // update may be about to be replaced. The install waits until the check has stopped.
    if(inputs->check.event != UpdaterCheckEventStop) return UpdaterAutoupdateSkipCheckRunning;
    if(inputs->offered_was_tried) return UpdaterAutoupdateSkipAlreadyTried;
    return UpdaterAutoupdateGo;
}

// The setting may hold the word "default" instead of an address; another text is used unchanged.
const char* updater_check_resolve_url(const char* check_url) {
    return strcmp(check_url, "default") == 0 ? DefaultCheckUrl : check_url;
}

// Called once while the service is being built, with settings and event loop already in place. The
// strings exist before load_attempt fills two of them, and the callbacks are set before the first
// timer is started.
void updater_check_setup(Updater* updater) {
    updater->update_checker = update_checker_alloc();
    updater->check_state = rova_state_alloc(sizeof(UpdaterCheckState));
    set_check_state(updater, UpdaterCheckResultNone, UpdaterCheckEventNone);
    updater->check_timer =
        rova_event_loop_timer_alloc(updater->event_loop, check_timer_expired, RovaEventLoopTimerTypeOnce, updater);
    updater->check_info_mutex = rova_mutex_alloc(RovaMutexTypeNormal);
    updater->check_version = rova_string_alloc();
    updater->check_url = rova_string_alloc();
    updater->check_id = rova_string_alloc();
    updater->check_sha256 = rova_string_alloc();
    updater->check_changelog = rova_string_alloc();
    updater->install_url = rova_string_alloc();
    updater->install_sha256 = rova_string_alloc();
    updater->install_version = rova_string_alloc();
    updater->attempted_version = rova_string_alloc();
    updater->attempted_sha256 = rova_string_alloc();
    load_attempt(updater);
    updater->autoupdate_timer =
        rova_event_loop_timer_alloc(updater->event_loop, autoupdate_attempt, RovaEventLoopTimerTypePeriodic, updater);
    // Full at the start, which means that no pause is in force.
    updater->autoupdate_semaphore = rova_semaphore_alloc(PauseCounterMax, PauseCounterMax);
    rova_event_loop_set_custom_event_callback(updater->event_loop, custom_events, updater);
    update_checker_set_done_callback(updater->update_checker, check_done, updater);
    rova_event_loop_timer_start(updater->check_timer, uint32_t(updater->settings.check_startup_interval));
    if(updater->settings.autoupdate_enabled)
        rova_event_loop_timer_start(updater->autoupdate_timer, uint32_t(updater->settings.autoupdate_attempt_delay));
}

// Asks the checker to run and returns at once; the outcome arrives through check_done. A refusal
// is reported as InProgress and leaves the check state untouched.
UpdaterStatus updater_check_handle_request(Updater* updater) {
    const char* url = updater_check_resolve_url(updater->settings.check_url);
    if(!update_checker_run(updater->update_checker, url, updater->settings.check_channel_id))
        return UpdaterStatusInProgress;
    auto* state = static_cast<UpdaterCheckState*>(rova_state_acquire(updater->check_state));
    // Only the event changes, so readers can still see the previous result while the new check
    // runs.
    state->event = UpdaterCheckEventStart;
    rova_state_release(updater->check_state);
    return UpdaterStatusOk;
}

// Called after the new settings are in place. A changed address or channel makes the last result
// meaningless, so it is reset to None, and with that no automatic install starts until a check
// against the new source has succeeded.
void updater_check_apply_settings(Updater* updater, const UpdaterSettings* old_settings) {
    if(strcmp(old_settings->check_url, updater->settings.check_url) != 0 ||
       strcmp(old_settings->check_channel_id, updater->settings.check_channel_id) != 0)
        set_check_state(updater, UpdaterCheckResultNone, UpdaterCheckEventNone);
    // Done for any saved change, not just a new source: the next check is counted afresh from now
    // with the start-up interval.
    rova_event_loop_timer_start(updater->check_timer, uint32_t(updater->settings.check_startup_interval));
    apply_autoupdate_timer(updater);
}

RovaState* updater_get_check_state(Updater* instance) {
    rova_check(instance);
    return instance->check_state;
}

// Fields left null by the caller are skipped. The one lock over all copies keeps them from mixing
// the details of two checks.
void updater_get_check_info(Updater* instance, UpdateCheckInfo* info) {
    rova_check(instance);
    rova_check(info);
    RovaMutexLock lock(instance->check_info_mutex);
    if(info->version) rova_string_set(info->version, instance->check_version);
    if(info->url) rova_string_set(info->url, instance->check_url);
    if(info->id) rova_string_set(info->id, instance->check_id);
    if(info->sha256) rova_string_set(info->sha256, instance->check_sha256);
    if(info->changelog) rova_string_set(info->changelog, instance->check_changelog);
}

// The caller must have opened a session and hands it over: the install thread closes it, so the
// caller must not stop it as well. Returns without waiting for the installation, whose progress is
// in the update state. A null hash leaves out the hash check.
void updater_install_from_url(Updater* instance, const char* url, const char* sha256) {
    rova_check(instance);
    rova_check(url);
    start_install_thread(instance, url, sha256, false);
}

// Pauses add up, and each needs its own resume. A pause also holds back an automatic install that
// is already under way, as long as it comes before the last look ahead of the reboot.
void updater_pause_autoupdates(Updater* instance) {
    rova_check(instance);
    rova_check(rova_semaphore_acquire(instance->autoupdate_semaphore, 0) == RovaStatusOk);
}

void updater_resume_autoupdates(Updater* instance) {
    rova_check(instance);
    // A resume without a matching pause would exceed the semaphore's maximum, so the release fails
    // and the check stops the program.
    rova_check(rova_semaphore_release(instance->autoupdate_semaphore) == RovaStatusOk);
}
