// The debug app list: while the NVM Debug flag is set the settings menu
// lists it, and it starts one of the test apps of the debug-apps table.
#include "settings_app/settings_app.h"
#include "settings_app/settings_app_views.h"
#include "settings_helpers/settings_app_descriptor.h"

#include "quorrel/quorrel_tables.h"
#include "rova_hal/rova_hal_nvm.h"

#include <atomic>
#include <vector>

// One scene shows the rows of the debug-apps table as a menu on the front and back screens.
// Choosing a row stores its index in the scene on the "Gui" thread and posts an event; the scene's
// handler reads the index back, checks it and asks the desktop to replace this app with the chosen
// one. Called with an argument, the entry function just fills the menu descriptor and creates no
// shell.
#define TAG "DebugAppList"

extern "C" int32_t debug_app_list_entry(void* arg);

namespace {

enum DebugAppsEvent : uint32_t {
    DebugAppsEventAboutToExit = 0, // the scene ignores it
    DebugAppsEventChosen = 1,
};

struct DebugAppList {
    SettingsApp shell;
};

struct SettingsSceneDebugApps {
    SettingsMenuPair submenus;
    // Written on the "Gui" thread and read by the event handler; the event itself carries no row.
    std::atomic<uint32_t> menu_idx;
};

DebugAppList* of(void* context) {
    rova_check(context);
    return static_cast<DebugAppList*>(context);
}

SettingsSceneDebugApps* scene_of(DebugAppList* app) {
    return static_cast<SettingsSceneDebugApps*>(scene_manager_get_scene_data(app->shell.scene_manager, 0));
}

// "Gui" thread, the front menu.
void item_chosen(uint32_t index, void* context) {
    DebugAppList* app = of(context);
    // Stored before the event is posted, so the handler can't read an older choice.
    scene_of(app)->menu_idx.store(index);
    settings_app_post_event(&app->shell, DebugAppsEventChosen);
}

void debug_apps_enter(void* context) {
    DebugAppList* app = of(context);
    settings_app_set_nav_bar_visible(&app->shell, true);
    std::vector<SettingsMenuItem> items;
    // A row's id is its index in the table, which lets the handler look the name up again. An
    // empty table gives an empty list of items.
    for(size_t i = 0; i < QUORREL_DEBUG_APPS_COUNT; ++i)
        items.push_back({QUORREL_DEBUG_APPS[i].name, uint32_t(i), nullptr});
    settings_menu_pair_alloc(&app->shell, &scene_of(app)->submenus, items.data(), items.size(), item_chosen, app,
                             false);
}

bool debug_apps_event(const SceneManagerEvent* event, void* context) {
    DebugAppList* app = of(context);
    if(event->type == SceneManagerEventTypeBack) {
        settings_app_back_to_menu(&app->shell);
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom || event->event != DebugAppsEventChosen) return false;
    const uint32_t index = scene_of(app)->menu_idx.load();
    // Guards the table access below: with 4 rows, indexes 0 to 3 pass.
    rova_check(index < QUORREL_DEBUG_APPS_COUNT);
    // By the row's name: the loader finds the debug apps by name.
    desktop_replace_current_app(app->shell.desktop, QUORREL_DEBUG_APPS[index].name, nullptr);
    return true;
}

void debug_apps_exit(void* context) {
    DebugAppList* app = of(context);
    settings_menu_pair_free(&app->shell, &scene_of(app)->submenus);
}

const Scene debug_app_list_scenes[] = {
    {debug_apps_enter, debug_apps_exit, debug_apps_event, sizeof(SettingsSceneDebugApps)},
};

const SettingsAppConfig config = {
    .tag = TAG,
    .app_id = "debug_app_list",
    .input_queue_size = 8,
    .event_queue_size = 8,
    .event_size = sizeof(uint32_t),
    .scenes = debug_app_list_scenes,
    .scene_count = 1,
    .nav_header_text = "SETTINGS",
    .nav_location = "DEBUG APPS",
    .handle_event = nullptr,
    .about_to_exit_event = DebugAppsEventAboutToExit,
    .leave_when_last_scene_left = false,
};

} // namespace

int32_t debug_app_list_entry(void* arg) {
    if(arg) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(arg);
        rova_string_set_str(descriptor->front_title, "Debug apps");
        rova_string_set_str(descriptor->back_title, "Debug apps");
        rova_string_set_str(descriptor->front_icon, "/ext/apps_assets/debug_app_list/images/debug_front_8x8.image");
        rova_string_set_str(descriptor->back_icon, "/ext/apps_assets/debug_app_list/images/debug_back_11x11.image");
        // The flag just decides whether the menu lists the app; the titles and icons are filled in
        // either way.
        descriptor->display_in_menu = rova_hal_nvm_is_flag_set(RovaHalNvmFlagDebug);
        return 0;
    }
    auto* app = new DebugAppList{};
    settings_app_init(&app->shell, &config, app);
    scene_manager_next_scene(app->shell.scene_manager, 0);
    settings_app_run(&app->shell);
    // debug_apps_exit frees its menus through the shell, so the scenes are left before the shell
    // is torn down.
    settings_app_exit_scenes(&app->shell);
    settings_app_deinit(&app->shell);
    delete app;
    return 0;
}
