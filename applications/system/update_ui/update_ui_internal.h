// Inside the update screens: the session watcher's record, the UI thread's
// object and its three scenes.
#pragma once

#include "update_ui/update_ui.h"

#include "gui/gui.h"
#include "gui/scene_manager.h"
#include "gui/widget.h"
#include "rova/rova.h"
#include "updater/updater.h"

#include <stdint.h>

typedef enum : uint8_t {
    UpdateUiSceneIdxDownload = 0,
    UpdateUiSceneIdxPrepare = 1,
    UpdateUiSceneIdxFailure = 2,
    UpdateUiSceneIdxsCount = 3,
} UpdateUiSceneIdx;

/* The one custom event: the update state changed; the scene reads it anew. */
#define UPDATE_UI_EVENT_STATE_CHANGED 0u

/* Made once by the start-up hook; lives for the whole run. */
typedef struct {
    Updater* updater;
    /* The UI thread's body: the screens (a test gives its own). */
    RovaThreadCallback ui_body;
    /* Guards the fields below (never held while waiting on anyone). */
    RovaMutex* mutex;
    /* The running UI thread's own, released to ask it to end: made for each
     * thread, so a request meant for the next screens can never be taken
     * by the thread that starts before them. */
    RovaSemaphore* exit_thread_semaphore;
    UpdateUiSceneIdx startup_scene_idx;
    /* A UI thread exists. */
    bool is_ui_running;
    /* A new session's screens wait for the running UI thread to end. */
    bool is_spawn_pending;
    /* Screens were started for the current session (watcher only). */
    bool is_updater_session_active;
} UpdateUiStartup;

typedef struct {
    RovaString* front_text;
    RovaString* back_primary_text;
    RovaString* back_detail_text;
} UpdateUiFailurePreset;

typedef struct {
    Gui* gui;
    Updater* updater;
    RovaEventLoop* event_loop;
    RovaMessageQueue* input_queue;
    RovaMessageQueue* event_queue;
    SceneManager* scene_manager;
    UpdateUiFailurePreset failure_preset;
    Widget* front_scene_window;
    Widget* back_scene_window;
} UpdateUi;

extern const Scene update_ui_scenes[UpdateUiSceneIdxsCount];

/* The session watcher alone, which starts `ui_body` (context: the
 * watcher) as the UI thread: the start-up hook's, without the updater's
 * record. */
UpdateUiStartup* update_ui_watcher_alloc(RovaThreadCallback ui_body);
/* The watcher's update state subscriber (context: the watcher), on the
 * publishing thread; never waits. */
void update_ui_watcher_on_state(const void* value, void* context);
/* UI thread, at its start: the scene to enter and the semaphore whose
 * release asks it to end (the thread's own until it ends). */
void update_ui_watcher_take_start(UpdateUiStartup* startup, UpdateUiSceneIdx* scene, RovaSemaphore** exit_request);

/* Any thread; never waits (a change already queued covers this one). */
void update_ui_internal_fire_event(UpdateUi* instance, uint32_t event);
/* UI thread: the screens close. */
void update_ui_internal_close(UpdateUi* instance);
/* The state subscriber of the download and prepare scenes. */
void update_ui_internal_state_changed(const void* value, void* context);
