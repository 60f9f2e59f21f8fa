/*
 * The one log of the firmware. Lines carry a tag and a level; the log drops
 * lines above its level, prefixes the rest with the tick, a coloured level
 * letter and the tag, and hands the bytes to every registered handler, the
 * most recently added first. Raw output (crash report, standard output of
 * threads without a redirection) reaches the same handlers without a header.
 *
 * Handlers run on the logging thread with the log's recursive mutex held, so
 * they may log again, but must not wait for another thread that logs.
 */
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    RovaLogLevelDefault = 0,
    RovaLogLevelNone = 1,
    RovaLogLevelError = 2,
    RovaLogLevelWarn = 3,
    RovaLogLevelInfo = 4,
    RovaLogLevelDebug = 5,
    RovaLogLevelTrace = 6,
} RovaLogLevel;

/* Receives a piece of output; `data` is not zero-terminated. */
typedef void (*RovaLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

/* Two handlers are the same when both fields are equal. */
typedef struct {
    RovaLogHandlerCallback callback;
    void* context;
} RovaLogHandler;

typedef struct {
    const char* str;
    RovaLogLevel level;
} RovaLogLevelDescription;

#define ROVA_LOG_LEVEL_COUNT 7
/* The level names, in level order. */
extern const RovaLogLevelDescription ROVA_LOG_LEVEL_DESCRIPTIONS[ROVA_LOG_LEVEL_COUNT];

/* Level Info, no handlers. Once, by the core start-up, before any thread. */
void rova_log_init(void);

/* Writes one line: header, text, "\r\n", with no other output in between.
 * Threads, also before the scheduler starts; waits for the log without limit
 * while the kernel runs. From an interrupt or with interrupts masked it
 * writes nothing, and it allocates from the heap. */
void rova_log_print_format(RovaLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

/* Raw output to every handler. Any context: a thread waits for the log
 * without limit; an interrupt or masked code calls the handlers directly,
 * and drops the output while another thread is inside the log. */
void rova_log_tx(const uint8_t* data, size_t size);
/* rova_log_tx of a C string (not NULL). */
void rova_log_puts(const char* str);
/* Unsigned decimal; hexadecimal in lower case without prefix or leading
 * zeros. No heap: usable by the crash report. */
void rova_log_putu32(uint32_t value);
void rova_log_puthex32(uint32_t value);
void rova_log_puthex64(uint64_t value);

/* Threads; wait for the log without limit. Adding a handler that is already
 * registered answers false. Removing drops every equal handler and answers
 * whether there was one. */
bool rova_log_add_handler(RovaLogHandler handler);
bool rova_log_remove_handler(RovaLogHandler handler);

/* Any thread. Default means Info; the stored level is never Default. */
void rova_log_set_level(RovaLogLevel level);
RovaLogLevel rova_log_get_level(void);

/* Names of ROVA_LOG_LEVEL_DESCRIPTIONS; false when there is none. From a
 * string: exact and case-sensitive, `level` untouched on false. */
bool rova_log_level_to_string(RovaLogLevel level, const char** str);
bool rova_log_level_from_string(const char* str, RovaLogLevel* level);

/* One shorthand per level; a module passes its own tag. */
#define ROVA_LOG_E(tag, format, ...) rova_log_print_format(RovaLogLevelError, tag, format, ##__VA_ARGS__)
#define ROVA_LOG_W(tag, format, ...) rova_log_print_format(RovaLogLevelWarn, tag, format, ##__VA_ARGS__)
#define ROVA_LOG_I(tag, format, ...) rova_log_print_format(RovaLogLevelInfo, tag, format, ##__VA_ARGS__)
#define ROVA_LOG_D(tag, format, ...) rova_log_print_format(RovaLogLevelDebug, tag, format, ##__VA_ARGS__)
#define ROVA_LOG_T(tag, format, ...) rova_log_print_format(RovaLogLevelTrace, tag, format, ##__VA_ARGS__)

#ifdef __cplusplus
}
#endif
