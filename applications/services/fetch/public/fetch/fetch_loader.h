/*
 * Downloads a URL into a file on a thread of its own ("FetchLoader"): a GET
 * with server verification and no client certificate. A download that fails,
 * is stopped, or is answered with a status outside 2xx leaves no file.
 *
 * The progress and state callbacks run on the loader's thread; the done
 * callback runs once that thread has stopped. fetch_loader_stop may be
 * called from any thread.
 */
#pragma once

#include "fetch/fetch.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FetchLoader FetchLoader;

typedef void (*FetchLoaderProgressCallback)(const FetchProgress* progress, void* context);
typedef void (*FetchLoaderStateCallback)(const char* state, void* context);
typedef void (*FetchLoaderDoneCallback)(FetchStatus status, void* context);

/* Opens the record "storage". */
FetchLoader* fetch_loader_alloc(void);
/* The loader must not be downloading. */
void fetch_loader_free(FetchLoader* loader);

void fetch_loader_set_callback_context(FetchLoader* loader, void* context);
void fetch_loader_set_progress_callback(FetchLoader* loader, FetchLoaderProgressCallback callback);
void fetch_loader_set_state_callback(FetchLoader* loader, FetchLoaderStateCallback callback);
void fetch_loader_set_done_callback(FetchLoader* loader, FetchLoaderDoneCallback callback);

/* Copies both texts and starts the download; the loader must not be
 * downloading already. */
void fetch_loader_start(FetchLoader* loader, const char* remote_url, const char* file_path);
/* Any thread. */
void fetch_loader_stop(FetchLoader* loader);

/* The status code of the last download's response, 0 when none came. */
int fetch_loader_get_http_status(FetchLoader* loader);

#ifdef __cplusplus
}
#endif
