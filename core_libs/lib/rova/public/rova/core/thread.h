/*
 * Threads: every service, app, command and hook runs in one. A thread wraps a
 * kernel task and adds an owned name and app id, a life-cycle state with a
 * callback, a signal callback, per-thread standard streams, allocation
 * tracing and thread flags.
 */
#pragma once

#include "rova/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    RovaThreadStateStopped = 0,
    RovaThreadStateStopping = 1,
    RovaThreadStateStarting = 2,
    RovaThreadStateRunning = 3,
} RovaThreadState;

typedef enum {
    RovaThreadPriorityIdle = 0,
    RovaThreadPriorityInit = 4,
    RovaThreadPriorityLowest = 14,
    RovaThreadPriorityLow = 15,
    RovaThreadPriorityNormal = 16,
    RovaThreadPriorityHigh = 17,
    RovaThreadPriorityHighest = 18,
    RovaThreadPriorityIsr = 31,
} RovaThreadPriority;

typedef struct RovaThread RovaThread;
/* The kernel task handle; for a RovaThread, the thread object's address. */
typedef void* RovaThreadId;

typedef int32_t (*RovaThreadCallback)(void* context);
typedef void (*RovaThreadStateCallback)(RovaThread* thread, RovaThreadState state, void* context);
typedef bool (*RovaThreadSignalCallback)(uint32_t signal, void* arg, void* context);
typedef void (*RovaThreadStdoutWriteCallback)(const char* data, size_t size, void* context);
typedef size_t (*RovaThreadStdinReadCallback)(char* buffer, size_t size, uint32_t timeout, void* context);

/* Construction and configuration. Setters need a Stopped thread. */
RovaThread* rova_thread_alloc(void);
RovaThread* rova_thread_alloc_ex(const char* name, uint32_t stack_size, RovaThreadCallback callback, void* context);
/* Object and stack from the start-up pool; never freed, must never return. */
RovaThread* rova_thread_alloc_service(const char* name, uint32_t stack_size, RovaThreadCallback callback,
                                      void* context);
void rova_thread_free(RovaThread* thread);
void rova_thread_set_name(RovaThread* thread, const char* name);
void rova_thread_set_appid(RovaThread* thread, const char* appid);
/* 0 < bytes <= 262140, a multiple of 4; not on a service thread. */
void rova_thread_set_stack_size(RovaThread* thread, size_t stack_size);
void rova_thread_set_callback(RovaThread* thread, RovaThreadCallback callback);
void rova_thread_set_context(RovaThread* thread, void* context);
void rova_thread_set_priority(RovaThread* thread, RovaThreadPriority priority);
void rova_thread_set_state_callback(RovaThread* thread, RovaThreadStateCallback callback);
void rova_thread_set_state_context(RovaThread* thread, void* context);
void rova_thread_enable_heap_trace(RovaThread* thread);
void rova_thread_disable_heap_trace(RovaThread* thread);
/* While Stopped, or by the thread itself. */
void rova_thread_set_signal_callback(RovaThread* thread, RovaThreadSignalCallback callback, void* context);

/* Control and queries. */
void rova_thread_start(RovaThread* thread);
/* Polls every 2 ticks until Stopped; not on services or oneself. */
bool rova_thread_join(RovaThread* thread);
RovaThreadState rova_thread_get_state(RovaThread* thread);
int32_t rova_thread_get_return_code(RovaThread* thread);
RovaThreadId rova_thread_get_id(RovaThread* thread);
RovaThreadId rova_thread_get_current_id(void);
RovaThread* rova_thread_get_current(void);
const char* rova_thread_get_name(RovaThreadId thread_id);
const char* rova_thread_get_appid(RovaThreadId thread_id);
uint32_t rova_thread_get_stack_space(RovaThreadId thread_id);
void rova_thread_set_current_priority(RovaThreadPriority priority);
RovaThreadPriority rova_thread_get_current_priority(void);
void rova_thread_yield(void);
void rova_thread_suspend(RovaThreadId thread_id);
RovaThreadSignalCallback rova_thread_get_signal_callback(RovaThread* thread);
/* Calls the signal callback on the caller's thread; false when none. */
bool rova_thread_signal(RovaThread* thread, uint32_t signal, void* arg);
/* The free thread-local slot: index 0 only. */
void* rova_thread_local_storage_pointer_get(RovaThreadId thread_id, uint8_t index);
void rova_thread_local_storage_pointer_set(RovaThreadId thread_id, uint8_t index, void* value);

/* Thread flags: bits 0 to 30. Set from any context; wait on a thread. */
uint32_t rova_thread_flags_set(RovaThreadId thread_id, uint32_t flags);
uint32_t rova_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

/* Standard streams of the calling thread (crash without a thread object). */
void rova_thread_set_stdout_callback(RovaThreadStdoutWriteCallback callback, void* context);
void rova_thread_set_stdin_callback(RovaThreadStdinReadCallback callback, void* context);
size_t rova_thread_stdout_write(const char* data, size_t size);
int32_t rova_thread_stdout_flush(void);
size_t rova_thread_stdin_read(char* buffer, size_t size, uint32_t timeout);

/* Used by the core start-up only. */
void rova_thread_init(void);
[[noreturn]] void rova_thread_scrub(void);

#ifdef __cplusplus
}
#endif
