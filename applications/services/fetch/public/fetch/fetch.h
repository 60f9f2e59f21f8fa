/*
 * The device's HTTP client: one request at a time, run on the caller's
 * thread with a web-framework manager of its own. HTTP/1.0 with
 * "Connection: close"; the response head is handed over once and the body
 * streamed raw (no chunked decoding, no redirects, the status code is the
 * caller's business), with progress reports and a 5 s inactivity limit.
 *
 * Threads: fetch_run and every callback run on the caller's thread; only
 * fetch_stop may be called from other threads.
 */
#pragma once

#include "tls_config/tls_config.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FETCH_REQUEST_HEADERS_MAX 10

typedef struct {
    /* Whole header lines ("Name: value") without line end. */
    const char* data[FETCH_REQUEST_HEADERS_MAX];
    size_t count;
} FetchRequestHeaders;

typedef struct {
    const uint8_t* data;
    size_t length; /* 0: no body */
} FetchRequestBody;

/* Owned by the caller; must outlive fetch_run. */
typedef struct {
    const char* url;    /* "http://..." or "https://..." */
    const char* method; /* NULL: "GET" */
    FetchRequestHeaders headers;
    FetchRequestBody body;
    TlsConfig tls_config; /* for https */
    /* Refuse to connect to the device itself (a loopback address or an
     * address of one of its interfaces), checked on the resolved address
     * before the connection is opened. */
    bool refuse_own_addresses;
} FetchRequest;

typedef struct {
    uint32_t total_download_size;
    uint32_t received_download_size;
    uint32_t speed_bytes_per_sec;
    bool has_total_download_size;
} FetchProgress;

typedef enum : uint8_t {
    FetchStatusOk = 0,
    FetchStatusError = 1,
    FetchStatusAborted = 2,
} FetchStatus;

/* The error text of a connection closed before the response head. */
#define FETCH_ERROR_CLOSED_BEFORE_HEAD "Connection closed before the response head"

typedef void (*FetchRxDataCallback)(const uint8_t* data, size_t size, void* context);
/* The raw head: status line and header lines, with the empty line. */
typedef void (*FetchHeaderCallback)(const char* head, size_t size, void* context);
typedef void (*FetchErrorCallback)(const char* error, void* context);
typedef void (*FetchProgressCallback)(const FetchProgress* progress, void* context);

typedef struct Fetch Fetch;

Fetch* fetch_alloc(void);
/* A running fetch cannot be freed. */
void fetch_free(Fetch* fetch);

void fetch_set_callback_context(Fetch* fetch, void* context);
void fetch_set_rx_data_callback(Fetch* fetch, FetchRxDataCallback callback);
void fetch_set_header_callback(Fetch* fetch, FetchHeaderCallback callback);
void fetch_set_error_callback(Fetch* fetch, FetchErrorCallback callback);
void fetch_set_progress_callback(Fetch* fetch, FetchProgressCallback callback);

/* Blocks until the exchange ends. Error if any error was reported, else
 * Aborted if a stop was requested, else Ok. A method, path or header line
 * with CR or LF is refused before any traffic (Error), and so is an own
 * address of the device when the request asks for that ("Refused: the
 * device's own address"). A running fetch, a
 * missing request or URL, or more than FETCH_REQUEST_HEADERS_MAX headers
 * stop the system. */
FetchStatus fetch_run(Fetch* fetch, const FetchRequest* request);

/* Any thread: the run ends at its next poll. The request stays: every later
 * run of this object answers Aborted. */
void fetch_stop(Fetch* fetch);

#ifdef __cplusplus
}
#endif
