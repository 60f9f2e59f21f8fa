/*
 * The application loader: runs at most one application thread at a time,
 * found by name or app id in the generated application tables. It relays
 * stop and custom signals to the running app, keeps the app's arbitration
 * priority, can be locked so that nothing starts while an exclusive command
 * runs, and publishes what happens on its pubsub.
 *
 * Every call but loader_get_pubsub is a synchronous request to the loader
 * thread: it may be made from any thread except the loader's own, never
 * from an interrupt, and waits without limit until the loader has served it
 * (behind at most one earlier request). The loader itself is published as
 * the record "loader".
 */
#pragma once

#include "rova/rova.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_LOADER "loader"

typedef enum {
    LoaderStatusOk = 0,
    LoaderStatusErrorAppStarted = 1,
    LoaderStatusErrorAppNotRunning = 2,
    LoaderStatusErrorUnknownApp = 3,
    LoaderStatusErrorNoSignalHandler = 4,
} LoaderStatus;

typedef enum {
    LoaderEventTypeApplicationBeforeLoad = 0,
    /* Reserved: never published. */
    LoaderEventTypeApplicationLoadFailed = 1,
    LoaderEventTypeApplicationStopped = 2,
    LoaderEventTypePriorityChanged = 3,
} LoaderEventType;

/* One message of the loader's pubsub. */
typedef struct {
    LoaderEventType type;
    /* The new priority of a PriorityChanged event, 0 otherwise. */
    uint32_t priority;
} LoaderEvent;

typedef struct Loader Loader;

/* Starts the app whose name or app id is `name`, with `args` (NULL or empty:
 * none) as its argument text. With `error_message`, the outcome is put into
 * it as text. */
LoaderStatus loader_start(Loader* loader, const char* name, const char* args, RovaString* error_message);

/* Asks the running app to end (thread signal RovaSignalExit); the app is
 * gone only when its Stopped event is published. Ok, AppNotRunning, or
 * NoSignalHandler when the app has no signal callback or refused. */
LoaderStatus loader_stop(Loader* loader);

/* True when the loader was idle and is now locked: no app can start until
 * loader_unlock. False while an app runs or the loader is already locked. */
bool loader_lock(Loader* loader);
/* Only after a successful loader_lock (anything else crashes). */
void loader_unlock(Loader* loader);
/* True while the loader is locked or an app runs. */
bool loader_is_locked(Loader* loader);

/* The running app's thread name into `name`; false when no app runs. */
bool loader_get_application_name(Loader* loader, RovaString* name);

/* Calls the running app's signal callback with (signal, arg) on the loader
 * thread and returns its answer; false when no app runs or it has none. */
bool loader_send_signal(Loader* loader, uint32_t signal, void* arg);

/* The running app's own arbitration priority: only a thread with the app's
 * app id may set it. True when stored (and PriorityChanged published). */
bool loader_set_priority(Loader* loader, uint32_t priority);
/* The running app's priority, 0 when no app runs. */
uint32_t loader_get_priority(Loader* loader);

/* The request that decides what runs next: whoever decides (the desktop)
 * sets it when it starts, and an open that a command asks for goes through
 * it. Answers false when the request was not taken. Must not wait. */
typedef bool (*LoaderOpenRequest)(void* context, const char* name, const char* args);

/* Sets the open request (NULL: none). Any thread but an interrupt; waits
 * only while a concurrent loader_request_open passes a request on. */
void loader_set_open_request(Loader* loader, LoaderOpenRequest request, void* context);
/* Passes the app `name` with `args` (NULL: none) to the open request;
 * false when none is set or it refused. Any thread but an interrupt; waits
 * only for a concurrent loader_set_open_request. */
bool loader_request_open(Loader* loader, const char* name, const char* args);

/* The event pubsub (LoaderEvent messages), published on the loader thread:
 * subscribers must only copy and post. Any thread; does not wait. */
RovaPubSub* loader_get_pubsub(Loader* loader);

/* The service body ("LoaderSrv"). */
int32_t loader_srv(void* context);

#ifdef __cplusplus
}
#endif
