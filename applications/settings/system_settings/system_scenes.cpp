// The system app's eleven scenes.
#include "system_settings_internal.h"

#include "factory_reset_command/factory_reset_services.h"
#include "front_display/front_display.h"
#include "gui_modules/var_item_list.h"
#include "power/power_calibration.h"
#include "rova_hal/rova_hal_nvm.h"
#include "sysctl/sysctl.h"

#include <atomic>
#include <string>

#define TAG "SystemSettings"

namespace {

// Codes shared by the scenes; what each means is decided by the scene that is on screen. The menus
// use the bare numbers 1 to 3 of their items instead.
constexpr uint32_t EventFirst = 1;
constexpr uint32_t EventSecond = 2;
constexpr uint32_t EventThird = 3;
// How long a restart message stays on screen before the device goes down.
constexpr uint32_t RestartDelayMs = 2500;
// Pause between attempts while the updater is busy with another session.
constexpr uint32_t SessionRetryMs = 5000;

SystemSettings* of(void* context) {
    rova_check(context);
    return static_cast<SystemSettings*>(context);
}

// The cast is unchecked: T must be the struct whose size stands at index id in the scene table at
// the end.
template <typename T> T* data(SystemSettings* app, SystemSceneId id) {
    return static_cast<T*>(scene_manager_get_scene_data(app->shell.scene_manager, id));
}

// The type is tested first, because the code has a meaning only for custom events.
bool custom(const SceneManagerEvent* event, uint32_t code) {
    return event->type == SceneManagerEventTypeCustom && event->event == code;
}

SceneManager* scenes(SystemSettings* app) {
    return app->shell.scene_manager;
}

// Extends the path in the navigation header and enters the scene. Whoever leaves that scene must
// take the location off again; a scene entered directly with scene_manager_next_scene adds none
// and shares the one already shown.
void push(SystemSettings* app, SystemSceneId id, const char* location) {
    if(location) settings_app_push_location(&app->shell, location);
    scene_manager_next_scene(scenes(app), id);
}

// Undoes one push. It fits where the scene to leave lies directly above the one to return to.
void pop_back(SystemSettings* app) {
    settings_app_pop_location(&app->shell);
    scene_manager_previous_scene(scenes(app));
}

// The index given to the menu item arrives unchanged as the event code in the scene's handler.
void post_index(uint32_t index, void* context) {
    settings_app_post_event(&of(context)->shell, index);
}

void post_option(uint8_t option, void* context) {
    // The first button, which confirms, becomes EventFirst; any other becomes EventSecond, which
    // the dialogs treat as cancel.
    settings_app_post_event(&of(context)->shell, option == 0 ? EventFirst : EventSecond);
}

// The power service's thread: only posts.
void power_event_posting(const void* message, void* context) {
    const uint8_t type = static_cast<const PowerEvent*>(message)->type;
    // Charge and USB changes get separate codes, so a scene can react to one and ignore the other.
    // Other power messages post nothing.
    if(type == PowerEventChargeAmountUpdate) settings_app_post_event(&of(context)->shell, EventFirst);
    if(type == PowerEventUsbConnectionStateUpdate) settings_app_post_event(&of(context)->shell, EventSecond);
}

// 0 and 1: the two menus.
struct SettingsSceneSystem {
    SettingsMenuPair menu;
    // Item to select on entry, counted from 1; 0 means none has been chosen yet. It outlives the
    // menu widgets, so coming back from a sub-scene selects the item that led there.
    uint32_t menu_index;
};

void menu_enter(SystemSettings* app, SystemSceneId id, const SettingsMenuItem* items, size_t count) {
    auto* scene = data<SettingsSceneSystem>(app, id);
    // Turns the initial 0 into the first item, since the indexes start at 1.
    if(scene->menu_index == 0) scene->menu_index = 1;
    settings_menu_pair_alloc(&app->shell, &scene->menu, items, count, post_index, app, false);
    settings_menu_pair_select(&app->shell, &scene->menu, scene->menu_index);
}

void main_enter(void* context) {
    const SettingsMenuItem items[] = {{"Power", 1, nullptr}, {"Debug", 2, nullptr}, {"Factory reset", 3, nullptr}};
    menu_enter(of(context), SystemSceneMain, items, 3);
}

void main_exit(void* context) {
    SystemSettings* app = of(context);
    settings_menu_pair_free(&app->shell, &data<SettingsSceneSystem>(app, SystemSceneMain)->menu);
}

bool main_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* app = of(context);
    // The main menu is the app's first scene, so Back leaves for the settings menu instead of an
    // earlier scene.
    if(event->type == SceneManagerEventTypeBack) {
        settings_app_back_to_menu(&app->shell);
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    auto* scene = data<SettingsSceneSystem>(app, SystemSceneMain);
    switch(event->event) {
    case 1:
        // Remembered before the push, so that main_enter selects the same item on return: after
        // Debug the index is 2 and Debug is selected again.
        scene->menu_index = 1;
        push(app, SystemScenePowerMenu, "POWER");
        return true;
    case 2:
        scene->menu_index = 2;
        push(app, SystemSceneDebug, "DEBUG");
        return true;
    case 3:
        scene->menu_index = 3;
        push(app, SystemSceneFactoryResetConfirm, "FACTORY RESET");
        return true;
    default:
        return false;
    }
}

void power_menu_enter(void* context) {
    // The numbers must match the cases in power_menu_event.
    const SettingsMenuItem items[] = {{"Shut down", 1, nullptr}, {"Restart device", 2, nullptr}, {"Info", 3, nullptr}};
    menu_enter(of(context), SystemScenePowerMenu, items, 3);
}

void power_menu_exit(void* context) {
    SystemSettings* app = of(context);
    settings_menu_pair_free(&app->shell, &data<SettingsSceneSystem>(app, SystemScenePowerMenu)->menu);
}

bool power_menu_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* app = of(context);
    auto* scene = data<SettingsSceneSystem>(app, SystemScenePowerMenu);
    if(event->type == SceneManagerEventTypeBack) {
        // Leaving upwards forgets the choice, so the menu opens on "Shut down" next time.
        scene->menu_index = 1;
        pop_back(app);
        return true;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    switch(event->event) {
    case 1:
        scene->menu_index = 1;
        // With a cable connected, the user is asked to unplug it first. Both ways push the
        // location "SHUT DOWN" once, which shut_down_event relies on when it removes it.
        push(app, power_is_usb_connected(app->power) ? SystemSceneUnplugUsb : SystemSceneShutDownConfirm, "SHUT DOWN");
        return true;
    case 2:
        scene->menu_index = 2;
        push(app, SystemSceneRestartConfirm, "RESTART");
        return true;
    case 3:
        scene->menu_index = 3;
        push(app, SystemScenePowerInfo, "INFO");
        return true;
    default:
        return false;
    }
}

// Dialog scenes: 2, 4, 8.
struct SceneDialog {
    SettingsDialogPair dialog;
};

// Shared exit of the three dialog scenes; it works because their data is the same SceneDialog
// struct.
void dialog_exit(SystemSettings* app, SystemSceneId id) {
    settings_dialog_pair_free(&app->shell, &data<SceneDialog>(app, id)->dialog);
}

void shut_down_enter(void* context) {
    SystemSettings* app = of(context);
    const SettingsDialogLook look = {
        nullptr, "Shut down\ndevice??", "Shut down device?",
        nullptr, {"Yes", "Cancel"},     {settings_color(0xED0018), settings_color(0xFFFFFF)},
        -1};
    settings_dialog_pair_alloc(&app->shell, &data<SceneDialog>(app, SystemSceneShutDownConfirm)->dialog, &look,
                               post_option, app);
}

void shut_down_exit(void* context) {
    dialog_exit(of(context), SystemSceneShutDownConfirm);
}

bool shut_down_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* app = of(context);
    if(custom(event, EventFirst)) {
        auto* front_display = static_cast<FrontDisplaySrv*>(rova_record_open(RECORD_FRONT_DISPLAY));
        // The display goes to sleep before the power is cut and is woken again if power_off
        // reports failure.
        front_display_sleep_mode(front_display, true);
        if(!power_off(app->power)) {
            front_display_sleep_mode(front_display, false);
            // Back to the scene before: the unplug scene, when it came first,
            // owns "SHUT DOWN" and keeps it.
            if(!scene_manager_has_previous_scene(scenes(app), SystemSceneUnplugUsb))
                settings_app_pop_location(&app->shell);
            // After a failure there are two ways back. From the power menu directly, the location
            // is removed and the menu returns; by way of the unplug scene, the location stays and
            // that scene returns.
            scene_manager_previous_scene(scenes(app));
        }
        // Reached after success and failure alike, so the record is closed either way.
        rova_record_close(RECORD_FRONT_DISPLAY);
        return true;
    }
    if(custom(event, EventSecond) || event->type == SceneManagerEventTypeBack) {
        // One location was pushed whichever way led here, so one is removed. The search then goes
        // straight to the power menu and skips the unplug scene, if it lies in between.
        settings_app_pop_location(&app->shell);
        scene_manager_search_and_switch_to_previous_scene(scenes(app), SystemScenePowerMenu);
        return true;
    }
    return false;
}

// 3: unplug the cable first.
struct SceneUnplugUsb {
    SettingsStatusPair status;
    RovaPubSubSubscription* power_subscription;
};

void unplug_enter(void* context) {
    SystemSettings* app = of(context);
    auto* scene = data<SceneUnplugUsb>(app, SystemSceneUnplugUsb);
    const SettingsStatusLook look = {"/ext/apps_assets/settings/images/warning_front_8x8.image",
                                     false,
                                     "Unplug USB cable\nto continue",
                                     SETTINGS_ERROR_BACK,
                                     false,
                                     "Unplug USB cable\nto continue",
                                     nullptr};
    settings_status_pair_alloc(&app->shell, &scene->status, &look);
    // Events start after the status is on screen. The handle is kept because unplug_exit needs it
    // to unsubscribe.
    scene->power_subscription = rova_pubsub_subscribe(power_get_pubsub(app->power), power_event_posting, app);
}

void unplug_exit(void* context) {
    SystemSettings* app = of(context);
    auto* scene = data<SceneUnplugUsb>(app, SystemSceneUnplugUsb);
    // Ends the power events before the status they relate to is freed.
    rova_pubsub_unsubscribe(power_get_pubsub(app->power), scene->power_subscription);
    settings_status_pair_free(&app->shell, &scene->status);
}

bool unplug_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* app = of(context);
    if(custom(event, EventSecond)) {
        // The event only says that the USB state changed, not how, so the state is read again;
        // while the cable is connected, the scene stays.
        if(power_is_usb_connected(app->power)) return false;
        // Entered on top, not in place of this scene, so that shut_down_event can find it in the
        // history after a failed shutdown. No location is pushed, as "SHUT DOWN" is already shown.
        scene_manager_next_scene(scenes(app), SystemSceneShutDownConfirm);
        return true;
    }
    if(event->type == SceneManagerEventTypeBack) {
        pop_back(app);
        return true;
    }
    return false;
}

// 4 and 5: restart.
void restart_confirm_enter(void* context) {
    SystemSettings* app = of(context);
    const SettingsDialogLook look = {
        nullptr, "Restart device?",     "Restart device?",
        nullptr, {"Restart", "Cancel"}, {settings_color(0xFFFFFF), settings_color(0xFFFFFF)},
        1};
    settings_dialog_pair_alloc(&app->shell, &data<SceneDialog>(app, SystemSceneRestartConfirm)->dialog, &look,
                               post_option, app);
}

void restart_confirm_exit(void* context) {
    dialog_exit(of(context), SystemSceneRestartConfirm);
}

bool restart_confirm_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* app = of(context);
    if(custom(event, EventFirst)) {
        // No location is pushed, so the header keeps "RESTART" while the device goes down.
        scene_manager_next_scene(scenes(app), SystemSceneRestart);
        return true;
    }
    if(custom(event, EventSecond) || event->type == SceneManagerEventTypeBack) {
        pop_back(app);
        return true;
    }
    return false;
}

struct SceneReboot {
    SettingsStatusPair status;
};

// Shows the spinner, then holds the app's thread for 2.5 seconds so that the user can read the
// message before the reboot. The app handles no events during the wait.
void restart_enter(void* context) {
    SystemSettings* app = of(context);
    settings_status_pair_alloc_spinner(&app->shell, &data<SceneReboot>(app, SystemSceneRestart)->status,
                                       "Restarting device");
    rova_delay_ms(RestartDelayMs);
    power_reboot(app->power, PowerRebootNormal);
}

void restart_exit(void* context) {
    SystemSettings* app = of(context);
    settings_status_pair_free(&app->shell, &data<SceneReboot>(app, SystemSceneRestart)->status);
}

// Swallows everything, Back included, so a restart that has begun cannot be left.
bool no_events(const SceneManagerEvent*, void*) {
    return true;
}

// 6: power information, refreshed every 500 ms.
struct ScenePowerInfo {
    SettingsTextPair text;
};

// Builds the seven lines from one snapshot of the power service. The #888888 marks are LVGL's
// inline recolouring: they grey the text up to the next # and leave the values in the label's own
// colour.
std::string power_text(SystemSettings* app) {
    PowerInfo info{};
    power_get_info(app->power, &info);
    char text[320];
    snprintf(text, sizeof(text),
             "#888888 Battery level:# %u%%\n#888888 State:# %s\n#888888 Battery volt:# %.2fV\n"
             "#888888 Battery curr:# %.2fA\n#888888 Battery temp:# %.1fC\n#888888 USB volt:# %.2fV\n"
             "#888888 USB current:# %.2fA",
             info.charge, info.is_charging ? "Charging" : "Discharging", info.voltage_battery / 1000.0,
             info.current_battery / 1000.0, power_get_temperature_battery_celsius(info.temperature_battery),
             info.voltage_usb / 1000.0, info.current_usb / 1000.0);
    return text;
}

// Runs once from power_info_enter and then from the event loop's tick, with the app as context.
void power_info_refresh(void* context) {
    SystemSettings* app = of(context);
    auto* scene = data<ScenePowerInfo>(app, SystemScenePowerInfo);
    settings_text_pair_set(&app->shell, &scene->text, power_text(app).c_str());
}

void power_info_enter(void* context) {
    SystemSettings* app = of(context);
    auto* scene = data<ScenePowerInfo>(app, SystemScenePowerInfo);
    settings_text_pair_alloc(&app->shell, &scene->text, nullptr, nullptr);
    // Clear of the panels' left edges.
    gui_lock(app->shell.gui);
    // The labels are changed directly here, so the GUI lock is taken; the settings helpers around
    // it are called without it.
    for(Label* label : scene->text.labels)
        widget_set_padding(label_get_base(label), 2, 0, 0, 0);
    gui_unlock(app->shell.gui);
    // Fills in the texts at once, as they were created empty and the first tick comes only after
    // 500 ms.
    power_info_refresh(app);
    rova_event_loop_tick_set(app->shell.event_loop, 500, power_info_refresh, app);
}

void power_info_exit(void* context) {
    SystemSettings* app = of(context);
    auto* scene = data<ScenePowerInfo>(app, SystemScenePowerInfo);
    // The tick is stopped before the texts are freed, since its callback writes to them.
    rova_event_loop_tick_set(app->shell.event_loop, 0, nullptr, nullptr);
    settings_text_pair_free(&app->shell, &scene->text);
}

// Handles Back and leaves the rest unconsumed. It is the whole handler of the power information
// scene and the last step of debug_event.
bool pop_on_back(const SceneManagerEvent* event, void* context) {
    if(event->type != SceneManagerEventTypeBack) return false;
    pop_back(of(context));
    return true;
}

// 7: developer mode.
const char* debug_apps_names[] = {"Off", "On"};

struct SceneDebug {
    VarItemList* lists[2];
    // Position in debug_apps_names, 0 for "Off" and 1 for "On". Atomic because the selector's
    // callback writes it while the scene's handler reads it.
    std::atomic<uint32_t> debug_apps;
    SystemSettings* app; // for the selector's callback
};

void debug_changed(VarItem* item, void* context) {
    auto* scene = static_cast<SceneDebug*>(context);
    // Stored before posting, so the handler sees this choice or a later one. Switching the mode is
    // left to debug_event.
    scene->debug_apps.store(static_cast<uint32_t>(var_item_get_value(item)));
    settings_app_post_event(&scene->app->shell, EventFirst);
}

void debug_enter(void* context) {
    SystemSettings* app = of(context);
    auto* scene = data<SceneDebug>(app, SystemSceneDebug);
    scene->app = app;
    // Starts from the flag stored in the device, so the selectors show the mode as it is.
    scene->debug_apps.store(rova_hal_nvm_is_flag_set(RovaHalNvmFlagDebug) ? 1 : 0);
    gui_lock(app->shell.gui);
    Widget* windows[] = {app->shell.front_scene_window, app->shell.back_scene_window};
    for(int i = 0; i < 2; i++) {
        scene->lists[i] = var_item_list_alloc(windows[i]);
        VarItem* item = var_item_list_add_selector(scene->lists[i], "Dev mode", nullptr, debug_apps_names, 2,
                                                   i == 0 ? debug_changed : nullptr, i == 0 ? scene : nullptr);
        var_item_set_value(item, static_cast<int32_t>(scene->debug_apps.load()));
    }
    gui_unlock(app->shell.gui);
}

void debug_exit(void* context) {
    SystemSettings* app = of(context);
    auto* scene = data<SceneDebug>(app, SystemSceneDebug);
    gui_lock(app->shell.gui);
    // The loop variable is a reference to the pointer, so the assignment clears the array entry
    // and not a copy.
    for(VarItemList*& list : scene->lists) {
        var_item_list_free(list);
        list = nullptr;
    }
    gui_unlock(app->shell.gui);
}

bool debug_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* app = of(context);
    if(event->type == SceneManagerEventTypeCustom) {
        if(event->event == EventFirst)
            sysctl_set_debug_enabled(data<SceneDebug>(app, SystemSceneDebug)->debug_apps.load() != 0);
        return true;
    }
    return pop_on_back(event, context);
}

// 8: factory reset?
void reset_confirm_enter(void* context) {
    SystemSettings* app = of(context);
    const SettingsDialogLook look = {SETTINGS_ERROR_FRONT,
                                     "Reset\ndevice?",
                                     "Reset the device? All user\ndata will be erased",
                                     nullptr,
                                     {"Reset", "Cancel"},
                                     {settings_color(0xED0018), settings_color(0xFFFFFF)},
                                     1};
    settings_dialog_pair_alloc(&app->shell, &data<SceneDialog>(app, SystemSceneFactoryResetConfirm)->dialog, &look,
                               post_option, app);
}

void reset_confirm_exit(void* context) {
    dialog_exit(of(context), SystemSceneFactoryResetConfirm);
}

bool reset_confirm_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* app = of(context);
    if(custom(event, EventFirst)) {
        // The charge is checked before the reset scene is entered, so a low battery leads to the
        // charging scene and nothing is erased. Neither way pushes a location, so the header keeps
        // "FACTORY RESET".
        scene_manager_next_scene(scenes(app), updater_get_allowance_status(app->updater) == UpdaterStatusBatteryLow
                                                  ? SystemSceneLowBattery
                                                  : SystemSceneFactoryReset);
        return true;
    }
    if(custom(event, EventSecond) || event->type == SceneManagerEventTypeBack) {
        pop_back(app);
        return true;
    }
    return false;
}

// 9: the reset itself.
struct SceneFactoryReset {
    SettingsStatusPair status;
    bool failed; // nothing was wiped: Back returns to the menu
};

// Does the whole reset within the enter call, so the app's thread is held through the waits and
// the erasing. The order matters: open an updater session, perform the reset, and close the
// session only if no reboot is on its way.
void factory_reset_enter(void* context) {
    SystemSettings* app = of(context);
    auto* scene = data<SceneFactoryReset>(app, SystemSceneFactoryReset);
    // Cleared on each entry, so that an earlier refusal does not let Back out of a new attempt.
    scene->failed = false;
    settings_app_set_nav_bar_visible(&app->shell, true);
    settings_status_pair_alloc_spinner(&app->shell, &scene->status, "Restarting device");
    UpdaterStatus status;
    // Waits without a limit for another updater session to end, trying again every 5 seconds with
    // the spinner on screen.
    while((status = updater_session_start(app->updater)) == UpdaterStatusInProgress)
        rova_delay_ms(SessionRetryMs);
    // The charge can drop between the check in the dialog and this point. The scene is replaced,
    // not covered, so the way back from charging does not lead to an idle spinner.
    if(status == UpdaterStatusBatteryLow) {
        scene_manager_replace_current_scene(scenes(app), SystemSceneLowBattery);
        return;
    }
    if(status != UpdaterStatusOk) return;
    // Gives the user time to read the message before the erasing starts.
    rova_delay_ms(RestartDelayMs);
    const FactoryResetServices services = factory_reset_services(app->updater);
    const FactoryResetResult result = factory_reset_perform(&services, false);
    // The reinstall is under way: the screen already says what comes.
    if(result == FactoryResetResultRebooting) return;
    // Both failures left from here on end the session, so the updater is free again.
    updater_session_stop(app->updater);
    if(result == FactoryResetResultFailedAfterErase) {
        // The user data is gone: only a restart brings the device back to a
        // state it can work in.
        ROVA_LOG_E(TAG, "Factory reset failed after erasing, restarting");
        const SettingsStatusLook look = {SETTINGS_ERROR_FRONT, false, "Reset failed",
                                         SETTINGS_ERROR_BACK,  false, "Factory reset failed",
                                         "Restarting device"};
        settings_status_pair_set(&app->shell, &scene->status, &look);
        rova_delay_ms(RestartDelayMs);
        power_reboot(app->power, PowerRebootNormal);
        // The failed flag stays false, so Back is ignored and the user cannot return to menus
        // whose data is gone.
        return;
    }
    ROVA_LOG_E(TAG, "Factory reset refused: no usable recovery firmware");
    const SettingsStatusLook look = {SETTINGS_ERROR_FRONT, false, "Reset failed",
                                     SETTINGS_ERROR_BACK,  false, "Factory reset failed",
                                     "Nothing was erased"};
    settings_status_pair_set(&app->shell, &scene->status, &look);
    // Nothing was erased, so factory_reset_event may let the user leave with Back.
    scene->failed = true;
}

void factory_reset_exit(void* context) {
    SystemSettings* app = of(context);
    settings_status_pair_free(&app->shell, &data<SceneFactoryReset>(app, SystemSceneFactoryReset)->status);
}

bool factory_reset_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* app = of(context);
    if(event->type == SceneManagerEventTypeBack && data<SceneFactoryReset>(app, SystemSceneFactoryReset)->failed) {
        // main_event pushed one location for the confirm and reset scenes together, so one is
        // removed. The search then skips the confirm dialog and lands on the main menu.
        settings_app_pop_location(&app->shell);
        scene_manager_search_and_switch_to_previous_scene(scenes(app), SystemSceneMain);
    }
    // Everything else is consumed, so Back has no effect unless the reset was refused.
    return true;
}

// 10: too little charge.
constexpr SettingsChargeWaitLook LowBatteryLook = {
    {{"/ext/apps_assets/shared/images/charging_battery_front_8x8.image", false, "Charging to 40%\nto continue",
      SETTINGS_ERROR_BACK, false, "Battery charging...", "You can continue at 40%"},
     {"/ext/apps_assets/shared/images/low_battery_front_8x8.image", false, "Charge device up\nto 40% to update",
      SETTINGS_ERROR_BACK, false, "Charge your Ovrelta", "40% needed to start update"}},
    EventFirst,
    EventSecond,
};

struct SceneLowBattery {
    SettingsChargeWait wait;
};

void low_battery_enter(void* context) {
    SystemSettings* app = of(context);
    // The helper gets the power service and the updater and does the waiting itself. The two event
    // codes in LowBatteryLook are lent to it and come back through low_battery_event.
    settings_charge_wait_show(&app->shell, &data<SceneLowBattery>(app, SystemSceneLowBattery)->wait, &LowBatteryLook,
                              app->power, app->updater);
}

void low_battery_exit(void* context) {
    SystemSettings* app = of(context);
    settings_charge_wait_hide(&data<SceneLowBattery>(app, SystemSceneLowBattery)->wait);
}

bool low_battery_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* app = of(context);
    // Passes every event to the helper, Back included, and returns its answer.
    return settings_charge_wait_event(&data<SceneLowBattery>(app, SystemSceneLowBattery)->wait, event);
}

} // namespace

// The scene manager finds a scene by its position, so the rows must stay in the order of
// SystemSceneId. The size in a row must belong to the struct that the scene's functions ask data
// for; a smaller one would let them write past their memory.
const Scene system_settings_scenes[SystemSceneCount] = {
    {main_enter, main_exit, main_event, sizeof(SettingsSceneSystem)},
    {power_menu_enter, power_menu_exit, power_menu_event, sizeof(SettingsSceneSystem)},
    {shut_down_enter, shut_down_exit, shut_down_event, sizeof(SceneDialog)},
    {unplug_enter, unplug_exit, unplug_event, sizeof(SceneUnplugUsb)},
    {restart_confirm_enter, restart_confirm_exit, restart_confirm_event, sizeof(SceneDialog)},
    {restart_enter, restart_exit, no_events, sizeof(SceneReboot)},
    {power_info_enter, power_info_exit, pop_on_back, sizeof(ScenePowerInfo)},
    {debug_enter, debug_exit, debug_event, sizeof(SceneDebug)},
    {reset_confirm_enter, reset_confirm_exit, reset_confirm_event, sizeof(SceneDialog)},
    {factory_reset_enter, factory_reset_exit, factory_reset_event, sizeof(SceneFactoryReset)},
    {low_battery_enter, low_battery_exit, low_battery_event, sizeof(SceneLowBattery)},
};
