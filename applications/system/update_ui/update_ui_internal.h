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
    /* Released to ask a running UI thread to end. */
    RovaSemaphore* exit_thread_semaphore;
    /* Guards the three fields below (never held while waiting on anyone). */
    RovaMutex* mutex;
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

/* Any thread; never waits (a change already queued covers this one). */
void update_ui_internal_fire_event(UpdateUi* instance, uint32_t event);
/* UI thread: the screens close. */
void update_ui_internal_close(UpdateUi* instance);
/* The state subscriber of the download and prepare scenes. */
void update_ui_internal_state_changed(const void* value, void* context);
