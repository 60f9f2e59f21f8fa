// The apps menu's object, settings and scenes, shared by its files.
#pragma once

#include "apps_menu/apps_menu.h"

#include "desktop/desktop.h"
#include "gui_modules/flex_layout.h"
#include "gui/gui.h"
#include "gui_modules/nav_bar.h"
#include "gui/scene_manager.h"

#include "rova/rova.h"

#include <cstddef>
#include <string>
#include <vector>

#define APPS_MENU_ACTIVE_APPLICATION_SIZE 33

struct AppsMenuSettingsV1 {
    char active_application[APPS_MENU_ACTIVE_APPLICATION_SIZE]; // empty: none
};

// Defaults on a missing or broken file. The apps menu's thread (its
// "/data"); block on storage.
bool apps_menu_settings_load(AppsMenuSettingsV1* settings);
bool apps_menu_settings_save(const AppsMenuSettingsV1* settings);
// Copies at most 32 characters of the id and saves at once.
void apps_menu_set_active_application(AppsMenuSettingsV1* settings, const char* app_id);

enum AppsMenuCustomEvent : uint32_t {
    AppsMenuCustomEventLaunchMain = 0,
    AppsMenuCustomEventAboutToExit = 1,
    AppsMenuCustomEventSceneEventsStart = 2,
};

enum AppsMenuSceneId : uint32_t {
    AppsMenuSceneIdStart = 0,
    AppsMenuSceneIdMain = 1,
    AppsMenuSceneIdComingSoon = 2,
    AppsMenuSceneIdCount = 3,
};

struct AppsMenuEntry {
    const char* id; // NULL: no app behind the entry
    const char* name;
    struct {
        const char* front;
        const char* back;
    } icon_path;
};

constexpr size_t AppsMenuBuiltInCount = 2;
extern const AppsMenuEntry apps_menu_entries[AppsMenuBuiltInCount];

struct AppsMenu {
    RovaEventLoop* event_loop;
    RovaMessageQueue* input_queue;
    RovaMessageQueue* event_queue;
    Desktop* desktop;
    Gui* gui;
    SceneManager* scene_manager;
    Widget* front_scene_window;
    FlexLayout* back_container;
    NavBar* back_nav_bar;
    Widget* back_scene_window;
    AppsMenuSettingsV1 settings;
};

// One row of the list: its menu index, what it shows and the app behind it
// (empty for an entry without an app).
struct AppsMenuItem {
    uint32_t index;
    std::string name;
    std::string id;
    std::string front_icon;
    std::string back_icon;
};

// The rows of the list: the clock, then either "Coming soon..." or the
// installed JS apps (those marked debug only with `is_debug`), numbered from
// 2. Blocks on storage.
std::vector<AppsMenuItem> apps_menu_collect_items(bool is_js_apps_enabled, bool is_debug);

extern const Scene apps_menu_scenes[AppsMenuSceneIdCount];

// Puts a custom event into the event queue without waiting (a full queue
// drops it with a warning). Any thread.
void apps_menu_send_custom_event(AppsMenu* app, uint32_t event);
