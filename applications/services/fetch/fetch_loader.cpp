// Downloads into a temporary file: the file is removed again unless the
// whole body arrived with a 2xx status.
#include "fetch/fetch_loader.h"

#include "fetch_internal.h"

#include "rova/rova.h"
#include "storage_api/storage_api.h"
#include "storage_utils/temp_file.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

// Downloads a URL into a file on a thread of its own, with the fetch client doing the transfer.
// fetch_loader_start copies its arguments and starts the thread; the fetch callbacks then check
// the status, write the body and pass on progress. Failures and stops are gathered in two atomic
// flags, from which the thread decides whether the file stays and the thread's state callback
// works out the final status. is_downloading spans the time from the start until just before the
// done callback and bars a second start or a free meanwhile.
#define TAG "FetchLoader"

namespace {
constexpr uint32_t LoaderStackSize = 8192;
}

struct FetchLoader {
    // Own copies of the caller's texts, since the thread reads them after fetch_loader_start has
    // returned.
    RovaString* remote_url;
    RovaString* file_path;
    Fetch* fetch;
    TempFile* file;
    FetchLoaderProgressCallback progress_callback;
    FetchLoaderStateCallback state_callback;
    FetchLoaderDoneCallback done_callback;
    void* callback_context;
    std::atomic<bool> is_error_occurred;
    std::atomic<bool> is_stop_requested;
    // Ours:
    Storage* storage;
    std::atomic<bool> is_downloading;
    // 0 until a head arrives, and also when the head cannot be parsed.
    std::atomic<int> http_status;
    // The last download's thread, freed by the next start or the loader's
    // free: a thread that freed itself on stopping could go before the
    // starter's rova_thread_start is done with it. The lock orders a start
    // made from the done callback after the start that is still returning.
    RovaThread* thread;
    RovaMutex* thread_lock;
};

namespace {

void report_state(FetchLoader* loader, const char* state) {
    if(loader->state_callback) loader->state_callback(state, loader->callback_context);
}

// Serves both the fetch's own errors and the refusals of on_head. The error text goes out through
// the state callback, as the done callback carries only a status.
void on_error(const char* error, void* context) {
    auto* loader = static_cast<FetchLoader*>(context);
    ROVA_LOG_E(TAG, "Error: %s", error);
    report_state(loader, error);
    loader->is_error_occurred = true;
}

// The status line decides whether the body is worth keeping: an error page
// must not end up as the file.
void on_head(const char* head, size_t size, void* context) {
    auto* loader = static_cast<FetchLoader*>(context);
    struct mg_http_message message;
    int status = 0;
    // A head that does not parse leaves the status at 0 and is refused like an error page. So is a
    // redirect: a 302 ends the download and is not followed.
    if(mg_http_parse(head, size, &message) > 0) status = mg_http_status(&message);
    loader->http_status = status;
    if(status < 200 || status > 299) {
        char text[48];
        // The text fits for any int: 28 characters, at most 11 for the number and the terminator
        // make 40.
        snprintf(text, sizeof(text), "Server answered with status %d", status);
        on_error(text, loader);
        // To the fetch this is a plain stop, and its run returns Aborted. The error flag set just
        // before is what turns the download into a failure.
        fetch_stop(loader->fetch);
    }
}

void on_data(const uint8_t* data, size_t size, void* context) {
    auto* loader = static_cast<FetchLoader*>(context);
    if(loader->is_error_occurred) return; // a refused response is not stored
    if(size == 0) {
        ROVA_LOG_W(TAG, "No data received for file write");
        return;
    }
    if(!temp_file_write(loader->file, data, size)) {
        // The fetch may still deliver data while it drains; the flag set below makes the test at
        // the top drop it.
        fetch_stop(loader->fetch);
        ROVA_LOG_E(TAG, "Failed to write to output file");
        loader->is_error_occurred = true;
    }
}

void on_progress(const FetchProgress* progress, void* context) {
    auto* loader = static_cast<FetchLoader*>(context);
    ROVA_LOG_D(TAG, "Status: %zu/%zu %lu", size_t(progress->received_download_size),
               size_t(progress->total_download_size), static_cast<unsigned long>(progress->speed_bytes_per_sec));
    if(loader->progress_callback) loader->progress_callback(progress, loader->callback_context);
}

// Returns 0 on every path; the outcome travels in the two flags, which loader_thread_state reads
// once the thread has stopped.
int32_t loader_thread(void* context) {
    auto* loader = static_cast<FetchLoader*>(context);
    const char* path = rova_string_get_cstr(loader->file_path);
    if(!temp_file_create(loader->file, path)) {
        ROVA_LOG_E(TAG, "Failed to create file %s", path);
        loader->is_error_occurred = true;
        return 0;
    }

    report_state(loader, "Connecting to server...");
    // Zeroed fields mean a GET with no extra headers and no body, and own addresses are not
    // refused.
    FetchRequest request = {};
    request.url = rova_string_get_cstr(loader->remote_url);
    tls_config_init(&request.tls_config);
    const FetchStatus status = fetch_run(loader->fetch, &request);
    // Every way a run fails reaches one of the flags; this keeps a run that
    // did not finish from passing for a complete file.
    if(status != FetchStatusOk && !loader->is_stop_requested) loader->is_error_occurred = true;

    // A stop that arrives after the last byte but before this test still discards the file.
    if(loader->is_error_occurred || loader->is_stop_requested) {
        temp_file_remove(loader->file);
        if(loader->is_error_occurred) {
            ROVA_LOG_E(TAG, "Error occurred during download");
        } else {
            ROVA_LOG_W(TAG, "Download aborted");
        }
    } else {
        ROVA_LOG_D(TAG, "File download complete to %s", path);
    }
    return 0;
}

void loader_thread_state(RovaThread*, RovaThreadState state, void* context) {
    if(state != RovaThreadStateStopped) return;
    auto* loader = static_cast<FetchLoader*>(context);
    FetchStatus status = FetchStatusOk;
    // A stop is looked at first here, so a download that was stopped and also failed ends as
    // Aborted. fetch_run ranks the two the other way round.
    if(loader->is_stop_requested) {
        status = FetchStatusAborted;
    } else if(loader->is_error_occurred) {
        status = FetchStatusError;
    }
    // Copied out first, because once is_downloading is false another thread may free the loader,
    // and nothing may be read from it after that.
    FetchLoaderDoneCallback done = loader->done_callback;
    void* done_context = loader->callback_context;
    // The done callback may start the next download or free the loader.
    loader->is_downloading = false;
    if(done) done(status, done_context);
}

// Call with thread_lock held. The join makes sure the old thread has left the loader's code before
// its object is freed; without an earlier download there is nothing to do.
void free_finished_thread(FetchLoader* loader) {
    if(!loader->thread) return;
    rova_thread_join(loader->thread);
    rova_thread_free(loader->thread);
    loader->thread = nullptr;
}

} // namespace

FetchLoader* fetch_loader_alloc(void) {
    auto* loader = new FetchLoader{};
    loader->remote_url = rova_string_alloc();
    loader->file_path = rova_string_alloc();
    loader->storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    loader->file = temp_file_alloc(loader->storage);
    loader->thread_lock = rova_mutex_alloc(RovaMutexTypeNormal);
    loader->fetch = fetch_alloc();
    fetch_set_callback_context(loader->fetch, loader);
    fetch_set_rx_data_callback(loader->fetch, on_data);
    fetch_set_header_callback(loader->fetch, on_head);
    fetch_set_error_callback(loader->fetch, on_error);
    fetch_set_progress_callback(loader->fetch, on_progress);
    return loader;
}

void fetch_loader_free(FetchLoader* loader) {
    rova_check(loader);
    rova_check(!loader->is_downloading);
    // Waits for a fetch_loader_start that is still returning and holds the lock. The thread is
    // then joined before the fetch, file and strings it uses are freed.
    rova_check(rova_mutex_acquire(loader->thread_lock, RovaWaitForever) == RovaStatusOk);
    free_finished_thread(loader);
    rova_mutex_release(loader->thread_lock);
    rova_mutex_free(loader->thread_lock);
    fetch_free(loader->fetch);
    temp_file_free(loader->file);
    rova_record_close(RECORD_STORAGE);
    rova_string_free(loader->file_path);
    rova_string_free(loader->remote_url);
    delete loader;
}

// Shared by the progress, state and done callbacks. The download thread reads it without a lock,
// so set it, and the callbacks, before starting.
void fetch_loader_set_callback_context(FetchLoader* loader, void* context) {
    rova_check(loader);
    loader->callback_context = context;
}

void fetch_loader_set_progress_callback(FetchLoader* loader, FetchLoaderProgressCallback callback) {
    rova_check(loader);
    loader->progress_callback = callback;
}

void fetch_loader_set_state_callback(FetchLoader* loader, FetchLoaderStateCallback callback) {
    rova_check(loader);
    loader->state_callback = callback;
}

void fetch_loader_set_done_callback(FetchLoader* loader, FetchLoaderDoneCallback callback) {
    rova_check(loader);
    loader->done_callback = callback;
}

void fetch_loader_start(FetchLoader* loader, const char* remote_url, const char* file_path) {
    rova_check(loader);
    rova_check(remote_url);
    rova_check(file_path);
    rova_check(!loader->is_downloading);
    loader->is_error_occurred = false;
    loader->is_stop_requested = false;
    loader->http_status = 0;
    // A stop of the previous download stays on the fetch object; this
    // download is a new one.
    fetch_clear_stop_request(loader->fetch);
    rova_string_set_str(loader->remote_url, remote_url);
    rova_string_set_str(loader->file_path, file_path);
    // Set before the thread exists, because the thread's state callback clears it. Set after the
    // start, it could overwrite the false of a very short download and leave the loader busy for
    // good.
    loader->is_downloading = true;
    rova_check(rova_mutex_acquire(loader->thread_lock, RovaWaitForever) == RovaStatusOk);
    free_finished_thread(loader);
    loader->thread = rova_thread_alloc_ex("FetchLoader", LoaderStackSize, loader_thread, loader);
    // Installed before the thread starts, so that even a thread that ends at once reports its
    // stop.
    rova_thread_set_state_callback(loader->thread, loader_thread_state);
    rova_thread_set_state_context(loader->thread, loader);
    rova_thread_start(loader->thread);
    rova_mutex_release(loader->thread_lock);
}

void fetch_loader_stop(FetchLoader* loader) {
    rova_check(loader);
    // The loader's flag goes up before the fetch is told. In the other order the thread could see
    // an aborted run with no stop requested and report it as an error.
    loader->is_stop_requested = true;
    fetch_stop(loader->fetch);
}

int fetch_loader_get_http_status(FetchLoader* loader) {
    rova_check(loader);
    return loader->http_status;
}
