// The clock app's object, shared by the app and its scenes.
#pragma once

#include "clock_view.h"

#include "gui_modules/flex_layout.h"
#include "gui/gui.h"
#include "gui_modules/nav_bar.h"
#include "gui/scene_manager.h"
#include "time/time_srv.h"
#include "gui_modules/transition_overlay.h"
#include "updater/updater.h"

#include "rova/rova.h"

struct ClockSettingsV1 {
    bool show_date;
    bool show_seconds;
    bool blink_colons;
};
using ClockSettings = ClockSettingsV1;

// Defaults on a missing or broken file. App thread; blocks on storage.
void clock_settings_load(ClockSettingsV1* settings);
bool clock_settings_save(const ClockSettingsV1* settings);

struct ClockArguments {
    bool do_skip_menu;
};

enum ClockCustomEvent : uint32_t {
    ClockCustomEventTick = 0,
    ClockCustomEventStart = 1, // also: settings changed, in the Setup scene
    ClockCustomEventSetup = 2,
};

enum ClockSceneId : uint32_t {
    ClockSceneIdMain = 0,
    ClockSceneIdClock = 1,
    ClockSceneIdSetup = 2,
    ClockSceneIdCount = 3,
};

struct Clock {
    ClockArguments arguments;
    RovaEventLoop* event_loop;
    RovaMessageQueue* input_queue;
    RovaMessageQueue* event_queue;
    RovaEventLoopTimer* timer;
    SceneManager* scene_manager;
    Gui* gui;
    Time* time;
    Updater* updater;
    ClockSettingsV1 settings;
    TransitionOverlay* front_transition_overlay;
    Widget* front_scene_window;
    FlexLayout* back_container;
    NavBar* back_nav_bar;
    Widget* back_scene_window;
};

extern const Scene clock_internal_scenes[ClockSceneIdCount];

// Posts a custom event to the app thread, waiting at most 3000 ms. Any
// thread.
void clock_send_custom_event(Clock* clock, uint32_t event);

// True when the two differ in any field from the year to the second.
bool clock_date_time_differs(const DateTime& a, const DateTime& b);
