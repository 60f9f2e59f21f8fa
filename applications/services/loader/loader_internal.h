/* The loader's object and its request messages: for the loader's own
 * sources only. */
#pragma once

#include "loader/loader.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LoaderMessageTypeStart = 0,
    LoaderMessageTypeStop = 1,
    LoaderMessageTypeAppClosed = 2,
    LoaderMessageTypeLock = 3,
    LoaderMessageTypeUnlock = 4,
    LoaderMessageTypeIsLocked = 5,
    LoaderMessageTypeGetApplicationName = 6,
    LoaderMessageTypeSendCustomSignal = 7,
    LoaderMessageTypeSetPriority = 8,
    LoaderMessageTypeGetPriority = 9,
    LoaderMessageTypeMax = 10,
} LoaderMessageType;

typedef struct {
    const char* name;
    const char* args;
    RovaString* error_message;
} LoaderMessageStart;

typedef struct {
    uint32_t signal;
    void* arg;
} LoaderMessageCustomSignal;

typedef struct {
    RovaApiLock api_lock;
    LoaderMessageType type;
    RovaThreadId caller;
    union {
        LoaderMessageStart start;
        LoaderMessageCustomSignal custom_signal;
        RovaString* application_name;
        uint32_t* priority;
    };
    union {
        LoaderStatus* status_value;
        bool* bool_value;
    };
} LoaderMessage;

typedef struct {
    /* Owned copy of the argument text, or NULL. */
    char* args;
    /* NULL when idle, LOADER_LOCKED_THREAD while locked, else the app. */
    RovaThread* thread;
    /* One count of the HAL insomnia counter is held for this app. */
    bool insomniac;
    uint32_t priority;
} LoaderAppData;

struct Loader {
    RovaEventLoop* event_loop;
    RovaMessageQueue* queue;
    RovaPubSub* pubsub;
    LoaderAppData app;
    /* Guards the open request and its context. */
    RovaMutex* open_mutex;
    LoaderOpenRequest open_request;
    void* open_context;
};

/* False for a settings app, whose entry takes only the settings menu's
 * descriptor; true for every other app and for a name no table holds. */
bool loader_app_takes_arguments(const char* name);

/* Stands in `thread` while the loader is locked without an app. */
#define LOADER_LOCKED_THREAD ((RovaThread*)(uintptr_t)0xDEADBEEFU)

#ifdef __cplusplus
}
#endif
