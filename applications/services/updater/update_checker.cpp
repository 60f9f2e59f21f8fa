// One update check on a thread of its own: download the directory, read the
// offer for this device, report it.
#include "updater_internal.h"

#include "fetch/fetch_loader.h"

// Runs one update check at a time on its own thread and hands the result to a callback.
// update_checker_run takes the semaphore, stores the arguments and starts the thread, which
// downloads the directory file and has the parser fill update_metadata. When the thread stops, its
// state callback gives the semaphore back and reports. A finished thread object stays allocated
// until the next run joins and frees it.
#define TAG "UpdateChecker"

namespace {

constexpr uint32_t CheckerStackSize = 2048;
constexpr uint32_t FlagDownloaded = 1u << 0;
constexpr uint32_t FlagFailed = 1u << 1;

} // namespace

struct UpdateChecker {
    RovaThread* thread;
    // Count 1 means idle, 0 means a check is running. The fields a run uses are only changed while
    // it is held or idle.
    RovaSemaphore* run_lock;
    RovaString* url;
    RovaString* channel_id;
    UpdateMetadata update_metadata;
    bool was_check_successful;
    UpdateCheckerDoneCallback done_callback;
    void* done_callback_context;
    RovaThreadId thread_id;
};

namespace {

// Turns the loader's completion into a thread flag, which wakes checker_thread from its wait.
void directory_done(FetchStatus status, void* context) {
    auto* checker = static_cast<UpdateChecker*>(context);
    rova_thread_flags_set(checker->thread_id, status == FetchStatusOk ? FlagDownloaded : FlagFailed);
}

int32_t checker_thread(void* context) {
    auto* checker = static_cast<UpdateChecker*>(context);
    // Has to be set before the loader starts, because directory_done sends its flag to this
    // thread.
    checker->thread_id = rova_thread_get_current_id();
    const char* url = rova_string_get_cstr(checker->url);
    FetchLoader* loader = fetch_loader_alloc();
    fetch_loader_set_callback_context(loader, checker);
    fetch_loader_set_done_callback(loader, directory_done);
    ROVA_LOG_D(TAG, "Downloading directory file from %s to %s...", url, UPDATER_DIRECTORY_PATH);
    fetch_loader_start(loader, url, UPDATER_DIRECTORY_PATH);
    const uint32_t flags = rova_thread_flags_wait(FlagDownloaded | FlagFailed, RovaFlagWaitAny, RovaWaitForever);
    // Freed before the result is looked at, so both outcomes release it.
    fetch_loader_free(loader);
    if(flags & FlagFailed) {
        checker->was_check_successful = false;
        ROVA_LOG_E(TAG, "Failed to download directory file from %s to %s", url, UPDATER_DIRECTORY_PATH);
        return 0;
    }
    ROVA_LOG_D(TAG, "Parsing directory file %s...", UPDATER_DIRECTORY_PATH);
    checker->was_check_successful = update_parser_metadata_parse(
        UPDATER_DIRECTORY_PATH, rova_string_get_cstr(checker->channel_id), &checker->update_metadata);
    if(!checker->was_check_successful) ROVA_LOG_E(TAG, "Failed to parse directory file %s", UPDATER_DIRECTORY_PATH);
    return 0;
}

void checker_thread_state(RovaThread*, RovaThreadState state, void* context) {
    if(state != RovaThreadStateStopped) return;
    auto* checker = static_cast<UpdateChecker*>(context);
    const UpdateMetadata& found = checker->update_metadata;
    const UpdaterCheckerInfo info{found.url, found.id, found.version, found.sha256, found.changelog};
    // Copied before the semaphore is released, since the next run resets the field.
    const bool success = checker->was_check_successful;
    // The thread object is freed by the next run: it is still ending here.
    rova_semaphore_release(checker->run_lock);
    if(checker->done_callback) checker->done_callback(success, &info, checker->done_callback_context);
    ROVA_LOG_D(TAG, "Finished checking for update");
}

// The join waits until the old thread has really ended, as its state callback still runs on the
// way out. Before the first run there is nothing to free.
void free_finished_thread(UpdateChecker* checker) {
    if(!checker->thread) return;
    rova_thread_join(checker->thread);
    rova_thread_free(checker->thread);
    checker->thread = nullptr;
}

} // namespace

UpdateChecker* update_checker_alloc(void) {
    auto* checker = new UpdateChecker{};
    checker->run_lock = rova_semaphore_alloc(1, 1);
    checker->url = rova_string_alloc();
    checker->channel_id = rova_string_alloc();
    // Allocated once and reused. A failed check leaves the texts of an earlier offer in place, so
    // a callback must go by its success argument before using them.
    checker->update_metadata = {rova_string_alloc(), rova_string_alloc(), rova_string_alloc(), rova_string_alloc(),
                                rova_string_alloc()};
    return checker;
}

void update_checker_set_done_callback(UpdateChecker* checker, UpdateCheckerDoneCallback callback, void* context) {
    rova_check(checker);
    // The callback can only be changed while no check is running.
    rova_check(rova_semaphore_get_count(checker->run_lock) == 1);
    checker->done_callback = callback;
    checker->done_callback_context = context;
}

bool update_checker_run(UpdateChecker* checker, const char* url, const char* channel_id) {
    rova_check(checker);
    rova_check(url);
    rova_check(channel_id);
    ROVA_LOG_D(TAG, "Beginning checking for update...");
    // A timeout of zero: a second request is turned down at once rather than queued.
    if(rova_semaphore_acquire(checker->run_lock, 0) != RovaStatusOk) {
        ROVA_LOG_D(TAG, "Active update check is running, aborting");
        return false;
    }
    free_finished_thread(checker);
    rova_string_set_str(checker->url, url);
    rova_string_set_str(checker->channel_id, channel_id);
    checker->was_check_successful = false;
    checker->thread = rova_thread_alloc_ex("UpdateChecker", CheckerStackSize, checker_thread, checker);
    // Both are set before the start; otherwise a quick thread could stop unnoticed and the
    // semaphore would stay taken.
    rova_thread_set_state_callback(checker->thread, checker_thread_state);
    rova_thread_set_state_context(checker->thread, checker);
    rova_thread_start(checker->thread);
    return true;
}
