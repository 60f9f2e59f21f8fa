/* The frame every settings app runs in: the app thread's event loop with an
 * input queue and a custom-event queue, a scene manager over the app's
 * scenes, a front scene window and, on the back display, a navigation bar
 * over a back scene window, the thread signal handler, and the teardown in
 * reverse.
 *
 * Keys: the app's Main-layer callback takes only a Short Back, which the app
 * thread hands to the scene manager. Every other key goes to the scenes'
 * widgets and their own Main-layer callbacks.
 *
 * Posting: callbacks of other threads (the "Gui" thread with the GUI lock
 * held, service threads inside a publish, the timer task, the loader) only
 * post to the event queue. A post waits at most 10 ms for room and drops the
 * event with a warning after that: the app thread may itself be waiting for
 * the GUI lock or for a blocking request of the very thread that posts.
 *
 * Everything but settings_app_post runs on the app thread. */
#pragma once

#include "desktop/desktop.h"
#include "gui/gui.h"
#include "gui/scene_manager.h"
#include "gui_modules/flex_layout.h"
#include "gui_modules/nav_bar.h"

#include "rova/rova.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The app thread's handler of one custom-event message. */
typedef void (*SettingsAppEventHandler)(const void* event, void* context);

typedef struct {
    const char* tag;    /* log tag of the app */
    const char* app_id; /* the app's own id, handed to the settings menu */
    uint32_t input_queue_size;
    uint32_t event_queue_size;
    size_t event_size; /* bytes of one custom-event message */
    const Scene* scenes;
    uint32_t scene_count;
    const char* nav_header_text; /* NULL: none */
    const char* nav_location;    /* the bar's first location; NULL: none */
    /* NULL: every message goes to scene_manager_handle_custom_event as the
     * uint32 it starts with. */
    SettingsAppEventHandler handle_event;
    /* Posted on thread signal 1 (the switch starts moving). */
    uint32_t about_to_exit_event;
    /* A Back that leaves no scene returns to the settings menu. */
    bool leave_when_last_scene_left;
} SettingsAppConfig;

typedef struct {
    const SettingsAppConfig* config;
    void* context; /* the app's own object, handed to the scenes */
    RovaEventLoop* event_loop;
    RovaMessageQueue* input_queue;
    RovaMessageQueue* event_queue;
    SceneManager* scene_manager;
    Gui* gui;
    Desktop* desktop;
    Widget* front_scene_window;
    FlexLayout* back_container;
    NavBar* back_nav_bar;
    Widget* back_scene_window;
} SettingsApp;

#define SETTINGS_APP_MENU_ID "settings_menu"
#define SETTINGS_APP_WIFI_ID "wifi_settings"

/* The loop, the queues, the scene manager, the "gui" and "desktop" records
 * and the windows; no scene is entered yet. */
void settings_app_init(SettingsApp* app, const SettingsAppConfig* config, void* context);
/* Installs the signal handler, runs the loop until signal 0 stops it,
 * removes the handler. */
void settings_app_run(SettingsApp* app);
/* Frees the scene manager, exiting the current scene: before the app
 * closes what its scenes use. */
void settings_app_exit_scenes(SettingsApp* app);
/* Frees the scene manager if still there (exits the current scene), the windows, the
 * records, the queues and the loop. */
void settings_app_deinit(SettingsApp* app);

/* Any thread: one message of config->event_size bytes. False when dropped. */
bool settings_app_post(SettingsApp* app, const void* event);
/* For apps whose messages are a uint32 custom event. */
bool settings_app_post_event(SettingsApp* app, uint32_t event);

/* The desktop replaces this app with the settings menu, which opens at its
 * entry. */
void settings_app_back_to_menu(SettingsApp* app);
/* The desktop replaces this app with another, without an argument. */
void settings_app_open(SettingsApp* app, const char* app_id);

/* Under the GUI lock taken here. */
void settings_app_push_location(SettingsApp* app, const char* name);
void settings_app_pop_location(SettingsApp* app);
void settings_app_set_nav_bar_visible(SettingsApp* app, bool visible);

/* The back display's root of the System layer, for views that cover the
 * whole panel, the status bar's column included. Under the GUI lock. */
Widget* settings_app_back_system_root(SettingsApp* app);

#ifdef __cplusplus
}
#endif
