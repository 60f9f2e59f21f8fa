// The updater service: the update session, the five installation actions on
// the service thread and their progress in the update state.
#include "updater_internal.h"

#include "text/path.h"
#include "rova_hal/rova_hal_nvm.h"
#include "digest/sha256_calc.h"
#include "tar/tar_archive.h"
#include "update_util/update_config.h"
#include "version/version.h"

#include <cstring>

// Turns public calls into messages that one service thread handles in order from its event loop. A
// caller first opens a session, which takes a one-slot lock, then asks for download, hash check,
// unpack, prepare and apply in that order, and finally stops the session. Each call copies its
// strings into a message, post() queues it and optionally waits, and dispatch() picks the handler
// from a table by message type. Progress and results of the five installation actions go to the
// shared update state, which is changed between acquire and release. An abort travels through a
// second queue, because the service thread is blocked while a download runs.
#define TAG "UpdaterSrv"

namespace {

constexpr uint32_t QueueLength = 8;
// In percent of charge and inclusive: 40 allows an update, 39 does not unless the debug exception
// in updater_get_allowance_status applies.
constexpr uint8_t MinimumBatteryCharge = 40;
constexpr uint32_t ApplyRebootDelayMs = 100;

// Indexed by the numeric value of UpdaterStatus, so the order here must follow the enum: entry 5
// is the text for UpdaterStatusShaMismatch, entry 14 the one for UpdaterStatusUnknownFailure. A
// status inserted in the enum needs its text at the same position, since a missing entry would
// leave a null pointer at the end.
constexpr const char* status_texts[UpdaterStatusesCount] = {
    "Success",
    "Battery level too low",
    "Operation already in progress",
    "Failed to download update bundle",
    "Download aborted",
    "SHA256 checksum verification failed",
    "Failed to create staging directory",
    "Failed to open tar file",
    "Failed to unpack tar file",
    "Manifest not found",
    "Failed to validate manifest",
    "Bundle security mismatch",
    "Failed to save session config",
    "Failed to write pointer file",
    "Unknown error",
};

using Handler = UpdaterStatus (*)(Updater* updater, UpdaterMessage* message);

// One row per message type. The action is what dispatch() announces before and after the handler;
// UpdaterUpdateActionNone means that dispatch() announces nothing and the handler publishes
// whatever it needs itself.
struct HandlerRow {
    Handler handler;
    UpdaterUpdateAction action;
};

// Changes the event alone, so action and status keep the values of the last announced action.
void set_event(Updater* updater, UpdaterUpdateEvent event) {
    auto* state = static_cast<UpdaterUpdateState*>(rova_state_acquire(updater->update_state));
    state->event = event;
    rova_state_release(updater->update_state);
}

// The session lock was already taken on the caller's thread; what is left for the service is to
// put the event into the state in queue order with the actions.
UpdaterStatus handle_session_start(Updater* updater, UpdaterMessage*) {
    set_event(updater, UpdaterUpdateEventSessionStart);
    return UpdaterStatusOk;
}

UpdaterStatus handle_session_stop(Updater* updater, UpdaterMessage*) {
    set_event(updater, UpdaterUpdateEventSessionStop);
    return UpdaterStatusOk;
}

// Download callbacks: the loader's thread.
void download_progress(const FetchProgress* progress, void* context) {
    auto* updater = static_cast<Updater*>(context);
    auto* state = static_cast<UpdaterUpdateState*>(rova_state_acquire(updater->update_state));
    // The event and the three counters change under one acquire, so a reader does not get a
    // progress event with the numbers of an earlier one.
    state->event = UpdaterUpdateEventActionProgress;
    state->as_download.total_size = progress->total_download_size;
    state->as_download.received_size = progress->received_download_size;
    state->as_download.speed_bytes_per_sec = progress->speed_bytes_per_sec;
    rova_state_release(updater->update_state);
}

void download_state(const char* text, void* context) {
    auto* updater = static_cast<Updater*>(context);
    auto* state = static_cast<UpdaterUpdateState*>(rova_state_acquire(updater->update_state));
    state->event = UpdaterUpdateEventDetailChange;
    // Longer texts are cut to fit. strncpy writes no terminator when the text fills the given
    // length, so the last byte is set by hand.
    strncpy(state->detail, text, sizeof(state->detail) - 1);
    state->detail[sizeof(state->detail) - 1] = '\0';
    rova_state_release(updater->update_state);
}

// Translates the loader's result into the service's own status. A value outside the three known
// ones becomes UpdaterStatusUnknownFailure, so handle_download gets a definite status in each
// case.
UpdaterStatus download_status(FetchStatus status) {
    switch(status) {
    case FetchStatusOk:
        return UpdaterStatusOk;
    case FetchStatusError:
        return UpdaterStatusDownloadFailure;
    case FetchStatusAborted:
        return UpdaterStatusDownloadAbort;
    default:
        return UpdaterStatusUnknownFailure;
    }
}

// Runs once the loader's thread has stopped.
void download_done(FetchStatus status, void* context) {
    auto* updater = static_cast<Updater*>(context);
    // False marks this as the loader's own end and not an abort request. The queue has one slot,
    // so the put waits while an abort request still sits there; handle_download takes that out and
    // then reads this one.
    const DownloadQueueMessage message{false, download_status(status)};
    rova_check(rova_message_queue_put(updater->download_queue, &message, RovaWaitForever) == RovaStatusOk);
}

// Runs the loader on its own thread and blocks the service thread until a reply arrives in
// download_queue. Meanwhile no other message and no event loop timer is served, which is why an
// abort cannot come through message_queue. The first reply is either the loader's end, and the
// work is over, or an abort request, and then the loader is told to stop and its end is awaited.
UpdaterStatus handle_download(Updater* updater, UpdaterMessage* message) {
    // Both pointers lead into the message's strings, which is why the strings are freed at the
    // very end, after the loader and the log lines have used them.
    const char* url = rova_string_get_cstr(message->as_download.url);
    const char* path = rova_string_get_cstr(message->as_download.path);
    ROVA_LOG_D(TAG, "Downloading update bundle from %s into %s", url, path);

    updater->download_loader = fetch_loader_alloc();
    // Context and callbacks are in place before the start, because the loader's thread may report
    // as soon as it runs.
    fetch_loader_set_callback_context(updater->download_loader, updater);
    fetch_loader_set_progress_callback(updater->download_loader, download_progress);
    fetch_loader_set_state_callback(updater->download_loader, download_state);
    fetch_loader_set_done_callback(updater->download_loader, download_done);
    fetch_loader_start(updater->download_loader, url, path);

    DownloadQueueMessage reply{};
    rova_check(rova_message_queue_get(updater->download_queue, &reply, RovaWaitForever) == RovaStatusOk);
    if(reply.is_abort_request) {
        fetch_loader_stop(updater->download_loader);
        // The result is the loader's own end, which always comes.
        while(reply.is_abort_request)
            rova_check(rova_message_queue_get(updater->download_queue, &reply, RovaWaitForever) == RovaStatusOk);
    }

    // This is the status the loader reported, not the one carried by the abort request. If the
    // loader finished just before it was told to stop, the result can therefore still be
    // UpdaterStatusOk.
    switch(reply.status) {
    case UpdaterStatusOk:
        ROVA_LOG_D(TAG, "Update bundle downloaded successfully");
        break;
    case UpdaterStatusDownloadFailure:
        ROVA_LOG_E(TAG, "Failed to download update bundle from %s into %s", url, path);
        break;
    case UpdaterStatusDownloadAbort:
        ROVA_LOG_D(TAG, "Update bundle download aborted");
        break;
    default:
        ROVA_LOG_D(TAG, "Update bundle download caused unknown failure");
        break;
    }

    fetch_loader_free(updater->download_loader);
    updater->download_loader = nullptr;
    rova_string_free(message->as_download.url);
    rova_string_free(message->as_download.path);
    return reply.status;
}

// Hashes the file and compares the digest as text with the expected one. An error reported while
// reading gives the same UpdaterStatusShaMismatch as a wrong digest, so the caller cannot tell the
// two apart by status.
UpdaterStatus verify_bundle_sha(Updater* updater, const char* path, const RovaString* expected) {
    ROVA_LOG_D(TAG, "Verifying SHA256 checksum of %s", path);
    File* file = storage_file_alloc(updater->storage);
    RovaString* computed = rova_string_alloc();
    FS_Error error = FSE_OK;
    sha256_string_calc_file(file, path, computed, &error);
    // Exact text: the directory gives lower case, and so does the digest.
    const bool matches = error == FSE_OK && rova_string_equal(computed, expected);
    rova_string_free(computed);
    storage_file_free(file);
    if(!matches) {
        ROVA_LOG_E(TAG, "SHA256 checksum verification failed for %s", path);
        return UpdaterStatusShaMismatch;
    }
    ROVA_LOG_D(TAG, "SHA256 checksum verified successfully");
    return UpdaterStatusOk;
}

UpdaterStatus handle_verify_bundle_sha(Updater* updater, UpdaterMessage* message) {
    const UpdaterStatus status = verify_bundle_sha(
        updater, rova_string_get_cstr(message->as_verify_bundle_sha.tar_path), message->as_verify_bundle_sha.sha);
    // The handler owns the strings that the public call allocated for the message and frees them
    // whatever the result was.
    rova_string_free(message->as_verify_bundle_sha.tar_path);
    rova_string_free(message->as_verify_bundle_sha.sha);
    return status;
}

// Empties the staging directory, creates it again and extracts the archive into it. After a
// failure the partly extracted files stay there until the next unpack to the same path removes
// them. The manifest path is filled in on success alone and may be null if the caller does not
// need it.
UpdaterStatus unpack(Updater* updater, const char* tar_path, const char* staging_path, RovaString* manifest_path) {
    ROVA_LOG_D(TAG, "Unpacking update bundle from %s into %s", tar_path, staging_path);
    // Leftovers of an earlier bundle would otherwise mix with the new files. The path is also
    // cleared when a plain file has that name, since a directory could not be created over it.
    if(storage_file_exists(updater->storage, staging_path) || storage_dir_exists(updater->storage, staging_path)) {
        ROVA_LOG_D(TAG, "Cleaning up staging directory recursively...");
        storage_simply_remove_recursive(updater->storage, staging_path);
    }
    ROVA_LOG_D(TAG, "Creating staging directory...");
    if(!storage_simply_mkpath(updater->storage, staging_path)) {
        ROVA_LOG_E(TAG, "Failed to create staging directory %s", staging_path);
        return UpdaterStatusUnpackCreateStagingDirectoryFailure;
    }
    TarArchive* archive = tar_archive_alloc(updater->storage);
    UpdaterStatus status = UpdaterStatusOk;
    if(!tar_archive_open(archive, tar_path, TarOpenModeReadAuto)) {
        ROVA_LOG_E(TAG, "Failed to open %s as .tar archive", tar_path);
        status = UpdaterStatusUnpackArchiveOpenFailure;
    } else if(!tar_archive_unpack_to(archive, staging_path, nullptr)) {
        ROVA_LOG_E(TAG, "Failed to unpack %s contents into %s", tar_path, staging_path);
        status = UpdaterStatusUnpackArchiveUnpackFailure;
    }
    // Reached after a failed open as well as after a failed or finished extraction, so the archive
    // is released on each path before the status is looked at.
    tar_archive_free(archive);
    if(status != UpdaterStatusOk) return status;
    if(manifest_path) rova_string_printf(manifest_path, "%s/%s", staging_path, UPDATER_MANIFEST_NAME);
    ROVA_LOG_D(TAG, "Update bundle unpacked successfully");
    return UpdaterStatusOk;
}

UpdaterStatus handle_unpack(Updater* updater, UpdaterMessage* message) {
    const UpdaterStatus status =
        unpack(updater, rova_string_get_cstr(message->as_unpack.tar_path),
               rova_string_get_cstr(message->as_unpack.staging_path), message->as_unpack.manifest_path);
    rova_string_free(message->as_unpack.tar_path);
    rova_string_free(message->as_unpack.staging_path);
    return status;
}

// Checks the bundle first and writes second: manifest present, path short enough, manifest valid,
// security flags accepted, then the session config and, last, the pointer file. Each step runs
// only while the status is still Ok, so a rejected bundle leaves neither file written by this
// call.
UpdaterStatus prepare(Updater* updater, const char* manifest_path) {
    ROVA_LOG_D(TAG, "Preparing update bundle for installation using manifest %s", manifest_path);
    ROVA_LOG_D(TAG, "Checking for manifest...");
    if(!storage_file_exists(updater->storage, manifest_path)) {
        ROVA_LOG_E(TAG, "Manifest file not found: %s", manifest_path);
        return UpdaterStatusInstallationPrepareManifestNotFound;
    }
    // The boot code cannot follow a longer pointer and would quietly boot the
    // old firmware: refuse it before anything is written.
    if(strlen(manifest_path) > UPDATE_POINTER_PATH_MAX_LENGTH) {
        ROVA_LOG_E(TAG, "Manifest path too long for the boot code: %s", manifest_path);
        return UpdaterStatusInstallationPrepareManifestInvalid;
    }
    ROVA_LOG_D(TAG, "Loading manifest configuration...");
    UpdateConfig* config = update_config_alloc();
    UpdaterStatus status = UpdaterStatusOk;
    const UpdateConfigValidation validation = update_config_load(config, manifest_path);
    if(validation != UpdateConfigValidationOK) {
        ROVA_LOG_E(TAG, "Failed to load updater configuration: %s", update_config_validation_get_error_str(validation));
        status = UpdaterStatusInstallationPrepareManifestInvalid;
    }
    // The manifest is obtained from the config object, so the config is freed only after the flags
    // have been checked and the session composed. After a failed load the pointer is fetched but
    // not used.
    const UpdateManifest* manifest = update_config_get_manifest(config);
    if(status == UpdaterStatusOk) {
        ROVA_LOG_D(TAG, "Checking security flags...");
        status = updater_verify_security_flags(manifest);
    }
    if(status == UpdaterStatusOk) {
        ROVA_LOG_D(TAG, "Setting up session config...");
        UpdaterSessionConfig session{};
        updater_session_config_compose(manifest, &session);
        if(!updater_session_config_save(&session)) {
            ROVA_LOG_E(TAG, "Failed to set up session config");
            status = UpdaterStatusInstallationPrepareSessionConfigSetupFailure;
        }
    }
    if(status == UpdaterStatusOk) {
        ROVA_LOG_D(TAG, "Setting up pointer file...");
        if(!update_config_write_pointer_file(updater->storage, manifest_path)) {
            ROVA_LOG_E(TAG, "Failed to set up pointer file");
            // Without a pointer file the saved session config would describe an installation that
            // cannot start, so it is taken back.
            updater_session_config_delete();
            status = UpdaterStatusInstallationPreparePointerSetupFailure;
        }
    }
    update_config_free(config);
    if(status == UpdaterStatusOk) ROVA_LOG_D(TAG, "Update bundle prepared for installation successfully");
    return status;
}

UpdaterStatus handle_installation_prepare(Updater* updater, UpdaterMessage* message) {
    const UpdaterStatus status = prepare(updater, rova_string_get_cstr(message->as_installation_prepare.manifest_path));
    rova_string_free(message->as_installation_prepare.manifest_path);
    return status;
}

// Switches the boot mode and then reboots, so that the next start enters the update stage. It does
// not look at the files written by prepare(); callers must have had Ok from there first.
UpdaterStatus handle_installation_apply(Updater* updater, UpdaterMessage*) {
    rova_hal_nvm_set_boot_mode(RovaHalNvmBootModeUpdate);
    ROVA_LOG_D(TAG, "Boot mode set to \"update\", device will reboot...");
    rova_delay_ms(ApplyRebootDelayMs);
    power_reboot(updater->power, PowerRebootNormalU5);
    // Only reached when the reset did not happen (a stand-in power service).
    return UpdaterStatusUnknownFailure;
}

UpdaterStatus handle_check_for_update(Updater* updater, UpdaterMessage*) {
    return updater_check_handle_request(updater);
}

// Runs on the service thread, the one place where the live settings change after start-up. Saving
// comes first: if it fails, the running settings, the timers and the published state all stay as
// they were.
UpdaterStatus handle_set_settings(Updater* updater, UpdaterMessage* message) {
    const UpdaterSettings* wanted = message->as_set_settings.set_settings;
    if(!updater_settings_save(wanted)) return UpdaterStatusUnknownFailure;
    // The old values are kept because updater_check_apply_settings compares them with the new ones
    // to see whether the check source changed.
    const UpdaterSettings old = updater->settings;
    updater->settings = *wanted;
    updater_check_apply_settings(updater, &old);
    rova_state_set(updater->settings_state, &updater->settings);
    return UpdaterStatusOk;
}

// Indexed by MessageType, so the rows must keep the order of that enum. A swapped pair would run
// the wrong handler and read the wrong member of the message.
constexpr HandlerRow handlers[MessageTypesCount] = {
    {handle_session_start, UpdaterUpdateActionNone},
    {handle_session_stop, UpdaterUpdateActionNone},
    {handle_download, UpdaterUpdateActionDownload},
    {handle_verify_bundle_sha, UpdaterUpdateActionShaVerification},
    {handle_unpack, UpdaterUpdateActionUnpack},
    {handle_installation_prepare, UpdaterUpdateActionInstallationPrepare},
    {handle_installation_apply, UpdaterUpdateActionInstallationApply},
    {handle_check_for_update, UpdaterUpdateActionNone},
    {handle_set_settings, UpdaterUpdateActionNone},
};

// Event, action and status are set under one acquire, so that a Begin or Done is not seen together
// with the action or status of another step.
void publish_action(Updater* updater, UpdaterUpdateEvent event, UpdaterUpdateAction action, UpdaterStatus status) {
    auto* state = static_cast<UpdaterUpdateState*>(rova_state_acquire(updater->update_state));
    state->event = event;
    state->action = action;
    state->status = status;
    rova_state_release(updater->update_state);
}

// Called by the event loop when message_queue has something to read, and takes one message per
// call. For an installation action it publishes Begin with InProgress, runs the handler, answers a
// waiting caller and publishes Done with the result.
void dispatch(RovaEventLoopObject, void* context) {
    auto* updater = static_cast<Updater*>(context);
    UpdaterMessage message{};
    rova_check(rova_message_queue_get(updater->message_queue, &message, RovaWaitForever) == RovaStatusOk);
    // The type is used as an index into the handler table on the next line, so a value outside it
    // must stop here.
    rova_check(message.type < MessageTypesCount);
    const HandlerRow& row = handlers[message.type];
    if(row.action != UpdaterUpdateActionNone)
        publish_action(updater, UpdaterUpdateEventActionBegin, row.action, UpdaterStatusInProgress);
    const UpdaterStatus status = row.handler(updater, &message);
    // The status must be written before the unlock. It points to a local variable in post(), which
    // is gone once the waiting caller returns, and the lock is freed by that caller too, so
    // neither may be touched afterwards.
    if(message.result_status) *message.result_status = status;
    if(message.api_lock) api_lock_unlock(message.api_lock);
    if(row.action != UpdaterUpdateActionNone) publish_action(updater, UpdaterUpdateEventActionDone, row.action, status);
}

// Queues a message and blocks while the queue is full. With do_wait it also blocks until
// dispatch() has stored the handler's status; without it, Ok means no more than that the request
// was queued. A waiting call must not come from the service thread, which would then wait for
// itself.
UpdaterStatus post(Updater* updater, UpdaterMessage& message, bool do_wait) {
    UpdaterStatus status = UpdaterStatusOk;
    if(do_wait) {
        message.api_lock = api_lock_alloc_locked();
        message.result_status = &status;
    }
    rova_check(rova_message_queue_put(updater->message_queue, &message, RovaWaitForever) == RovaStatusOk);
    if(do_wait) api_lock_wait_unlock_and_free(message.api_lock);
    return status;
}

// Starts from an empty message, so the lock and result pointers are null and dispatch() treats the
// request as one nobody waits for, unless post() fills them in.
UpdaterMessage message_of(MessageType type) {
    UpdaterMessage message{};
    message.type = type;
    return message;
}

// The lock has one slot: count 1 means free, count 0 means that a session is open. It cannot tell
// whose session it is, so it catches a call without a session but not a call by somebody other
// than the holder.
bool session_is_open(Updater* updater) {
    return rova_semaphore_get_count(updater->update_lock) == 0;
}

// The message gets its own copy, so the caller may drop its text as soon as the public call
// returns, even without waiting. The handler frees the copy.
RovaString* copy_or(const char* text, const char* fallback) {
    return rova_string_alloc_set_str(text ? text : fallback);
}

// The order matters. The event loop exists before updater_check_setup() creates timers on it, and
// the settings are loaded before that because they give the timer intervals. The update state is
// set to its empty start value before the loop runs its first handler.
Updater* updater_alloc() {
    auto* updater = new Updater{};
    updater->storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    updater->power = static_cast<Power*>(rova_record_open(RECORD_POWER));
    updater->event_loop = rova_event_loop_alloc();
    updater->message_queue = rova_message_queue_alloc(QueueLength, sizeof(UpdaterMessage));
    updater_settings_load(&updater->settings);
    updater->settings_state = rova_state_alloc(sizeof(UpdaterSettings));
    rova_state_set(updater->settings_state, &updater->settings);
    updater->update_lock = rova_semaphore_alloc(1, 1);
    updater->update_state = rova_state_alloc(sizeof(UpdaterUpdateState));
    updater->download_loader = nullptr;
    // One slot is enough: it holds either an abort request or the loader's end, and
    // handle_download reads until it gets the latter.
    updater->download_queue = rova_message_queue_alloc(1, sizeof(DownloadQueueMessage));
    updater_check_setup(updater);
    rova_event_loop_subscribe_message_queue(updater->event_loop, updater->message_queue, RovaEventLoopEventIn, dispatch,
                                            updater);
    UpdaterUpdateState initial{};
    initial.event = UpdaterUpdateEventNone;
    initial.action = UpdaterUpdateActionNone;
    rova_state_set(updater->update_state, &initial);
    return updater;
}

} // namespace

int32_t updater_srv(void*) {
    Updater* updater = updater_alloc();
    // Published after everything has been allocated, so whoever opens the record finds a complete
    // object. Requests posted before the loop runs wait in the queue.
    rova_record_create(RECORD_UPDATER, updater);
    rova_event_loop_run(updater->event_loop);
    return 0;
}

// Charge alone decides, except that a device with the debug flag set and USB connected may update
// below the limit. With a charge of 25, for example, both conditions are needed to get Ok.
UpdaterStatus updater_get_allowance_status(Updater* instance) {
    rova_check(instance);
    PowerInfo info{};
    power_get_info(instance->power, &info);
    if(info.charge >= MinimumBatteryCharge) return UpdaterStatusOk;
    if(rova_hal_nvm_is_flag_set(RovaHalNvmFlagDebug) && power_is_usb_connected(instance->power)) return UpdaterStatusOk;
    return UpdaterStatusBatteryLow;
}

// Takes the session lock on the caller's thread, so on Ok the session is open at once, before the
// service has seen the message. The battery is checked first, so a refusal leaves no lock to give
// back. If another session holds the lock, the call returns UpdaterStatusInProgress without
// waiting.
UpdaterStatus updater_session_start(Updater* instance) {
    rova_check(instance);
    const UpdaterStatus allowance = updater_get_allowance_status(instance);
    if(allowance != UpdaterStatusOk) return allowance;
    if(rova_semaphore_acquire(instance->update_lock, 0) != RovaStatusOk) return UpdaterStatusInProgress;
    UpdaterMessage message = message_of(MessageTypeSessionStart);
    post(instance, message, false);
    return UpdaterStatusOk;
}

void updater_session_stop(Updater* instance) {
    rova_check(instance);
    // A stop without a session would open the lock for two holders.
    rova_check(session_is_open(instance));
    // The stop message is queued before the lock is released. The other way round, a new session
    // could queue its start first, and the late stop event would seem to end that one. Actions
    // still in the queue are handled before this message.
    UpdaterMessage message = message_of(MessageTypeSessionStop);
    post(instance, message, false);
    rova_check(rova_semaphore_release(instance->update_lock) == RovaStatusOk);
}

// Queues the download of url; a null path selects UPDATER_BUNDLE_PATH. Without do_wait the outcome
// is found in the update state, where dispatch() publishes it with the Done event.
UpdaterStatus updater_download(Updater* instance, const char* url, const char* path, bool do_wait) {
    rova_check(instance);
    rova_check(url);
    rova_check(session_is_open(instance));
    // Stale aborts and results of an earlier download must not end this one.
    rova_message_queue_reset(instance->download_queue);
    UpdaterMessage message = message_of(MessageTypeDownload);
    message.as_download.url = rova_string_alloc_set_str(url);
    message.as_download.path = copy_or(path, UPDATER_BUNDLE_PATH);
    return post(instance, message, do_wait);
}

void updater_abort_download(Updater* instance) {
    rova_check(instance);
    const DownloadQueueMessage message{true, UpdaterStatusDownloadAbort};
    // Does not wait. If the single slot is taken, it holds an earlier abort or the download's own
    // end, and either makes this request needless. A request sent while no download runs stays
    // there until updater_download() resets the queue.
    rova_message_queue_put(instance->download_queue, &message, 0);
}

// sha must be the digest in lower-case hex, since the comparison is by exact text. A null tar_path
// selects the same default file as updater_download() does.
UpdaterStatus updater_verify_bundle_sha(Updater* instance, const char* tar_path, const char* sha, bool do_wait) {
    rova_check(instance);
    rova_check(sha);
    rova_check(session_is_open(instance));
    UpdaterMessage message = message_of(MessageTypeVerifyBundleSha);
    message.as_verify_bundle_sha.tar_path = copy_or(tar_path, UPDATER_BUNDLE_PATH);
    message.as_verify_bundle_sha.sha = rova_string_alloc_set_str(sha);
    return post(instance, message, do_wait);
}

UpdaterStatus updater_unpack(Updater* instance, const char* tar_path, const char* staging_path,
                             RovaString* manifest_path, bool do_wait) {
    rova_check(instance);
    rova_check(session_is_open(instance));
    UpdaterMessage message = message_of(MessageTypeUnpack);
    message.as_unpack.tar_path = copy_or(tar_path, UPDATER_BUNDLE_PATH);
    message.as_unpack.staging_path = copy_or(staging_path, UPDATER_STAGING_PATH);
    // Passed on as the caller's pointer, not copied. Without do_wait the string must stay alive
    // and untouched until the unpack action is done.
    message.as_unpack.manifest_path = manifest_path;
    return post(instance, message, do_wait);
}

UpdaterStatus updater_installation_prepare(Updater* instance, const char* manifest_path, bool do_wait) {
    rova_check(instance);
    rova_check(session_is_open(instance));
    UpdaterMessage message = message_of(MessageTypeInstallationPrepare);
    message.as_installation_prepare.manifest_path = copy_or(manifest_path, UPDATER_MANIFEST_PATH);
    return post(instance, message, do_wait);
}

UpdaterStatus updater_installation_apply(Updater* instance, bool do_wait) {
    rova_check(instance);
    rova_check(session_is_open(instance));
    UpdaterMessage message = message_of(MessageTypeInstallationApply);
    return post(instance, message, do_wait);
}

// Needs no session. The status tells whether a check could be started, not what it found:
// InProgress means that the checker did not take the request, and the finding appears later in the
// check state.
UpdaterStatus updater_check_for_update(Updater* instance) {
    rova_check(instance);
    UpdaterMessage message = message_of(MessageTypeCheckForUpdate);
    return post(instance, message, true);
}

RovaState* updater_get_update_state(Updater* instance) {
    rova_check(instance);
    return instance->update_state;
}

const char* updater_get_status_string(UpdaterStatus status) {
    // The cast turns negative values into large ones, so a single comparison covers both ends: -1
    // becomes 4294967295 and gets the fallback text.
    if(unsigned(status) >= UpdaterStatusesCount) return "Unknown error code";
    return status_texts[status];
}

// Reads the published copy in settings_state and not the live settings, which belong to the
// service thread.
void updater_get_settings(Updater* instance, UpdaterSettings* settings) {
    rova_check(instance);
    rova_check(settings);
    rova_state_get(instance->settings_state, settings);
}

bool updater_set_settings(Updater* instance, const UpdaterSettings* settings) {
    rova_check(instance);
    rova_check(settings);
    UpdaterMessage message = message_of(MessageTypeSetSettings);
    // The message carries the caller's pointer, so the call has to wait for the handler; returning
    // earlier could leave the service reading settings that no longer exist.
    message.as_set_settings.set_settings = settings;
    return post(instance, message, true) == UpdaterStatusOk;
}

RovaState* updater_get_settings_state(Updater* instance) {
    rova_check(instance);
    return instance->settings_state;
}

// Gives the text that check_done compares with the offered version. A version that is missing,
// empty or starts with 'r' is replaced by the git hash: "1.2.0" is returned as it is, while "rc-3"
// gives the hash.
const char* updater_get_active_version(void) {
    const Version* version = version_get();
    const char* text = version_get_version(version);
    if(!text || text[0] == '\0' || text[0] == 'r') return version_get_githash(version);
    return text;
}
