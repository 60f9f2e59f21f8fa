/*
 * The JS runner ("JsRunnerSrv", record "js_runner"): runs JavaScript apps on
 * V8. The service thread only publishes the runner; a script runs on the
 * thread that calls js_runner_run, in an isolate and context of its own, so
 * several threads may each run one app at once.
 */
#pragma once

#include "rova/rova.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_JS_RUNNER "js_runner"

typedef struct JsRunner JsRunner;

typedef uint8_t JsRunnerError;
enum {
    JsRunnerErrorNone = 0,
    JsRunnerErrorCannotOpenFile = 1,
    JsRunnerErrorInvalidFileSize = 2,
    JsRunnerErrorCannotReadFile = 3,
    JsRunnerErrorParseException = 4,
    JsRunnerErrorInvalidAppId = 5,
    JsRunnerErrorMax = 6,
};

typedef uint8_t JsRunnerConsoleSeverity;
enum {
    JsRunnerConsoleSeverityLog = 0,
    JsRunnerConsoleSeverityInfo = 1,
    JsRunnerConsoleSeverityError = 2,
};

/* What the sink writes after the piece of text. */
typedef uint8_t JsRunnerConsoleSeparator;
enum {
    JsRunnerConsoleSeparatorNone = 0,
    JsRunnerConsoleSeparatorSpace = 1,
    JsRunnerConsoleSeparatorNewline = 2,
};

/* `buf` holds `size` bytes of UTF-8, not NUL-terminated, valid during the
 * call only. Always called on the app's thread. */
typedef void (*JsRunnerConsoleOutCallback)(JsRunnerConsoleSeverity severity, const char* buf, size_t size,
                                           JsRunnerConsoleSeparator separator, void* context);

/* Longest script file, and of every module it imports. */
#define JS_RUNNER_SOURCE_SIZE_MAX 256000u

/* Service body (service table row "JsRunnerSrv"); never returns. */
int32_t js_runner_srv(void* p);

/* Allocates the runner and publishes it as the record "js_runner". On the
 * thread whose loop it takes (the service's). */
JsRunner* js_runner_alloc(void);

/* Runs the script file `path` on the calling thread (a RovaThread) until it,
 * its promise jobs and its timers have ended or it was aborted. `heap_size`
 * is the app's memory limit in bytes (raised to the engine's floor), which
 * its heap, its array buffers and the bodies it holds share; an app that
 * reaches it is ended ("Out of memory" on its console). Waits for storage
 * and as long as the script runs. */
JsRunnerError js_runner_run(JsRunner* instance, const char* app_id, const char* path, size_t heap_size,
                            JsRunnerConsoleOutCallback console_out_cb, void* console_write_context);

/* Asks the app that runs on `thread` to end: script code stops at once, even
 * in an endless loop, and its timers and fetches with it (a fetch at its
 * next poll). Also an app that is already ending by itself. False when no
 * app runs there. Any thread; does not wait for the app. */
bool js_runner_abort(JsRunner* instance, RovaThread* thread);

/* Asks every running app to end. Any thread; does not wait. */
void js_runner_abort_all(JsRunner* instance);

/* The text of `error`; "Unknown" past the table. Any thread. */
const char* js_runner_get_error_message(JsRunnerError error);

/* Bytes the engine is given for an app that asks for `heap_size`. Pure. */
size_t js_runner_engine_heap_limit(size_t heap_size);

#ifdef __cplusplus
}
#endif
