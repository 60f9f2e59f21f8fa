// The Wi-Fi app's six scenes.
#include "wifi_settings_internal.h"

namespace {

WifiSettingsApp* of(void* context) {
    rova_check(context);
    return static_cast<WifiSettingsApp*>(context);
}

// T must be the struct listed for this id in wifi_settings_scenes, as the cast is unchecked.
template <typename T> T* data(WifiSettingsApp* app, WifiSceneId id) {
    return static_cast<T*>(scene_manager_get_scene_data(app->shell.scene_manager, id));
}

// The type is tested as well as the code, because the code has this meaning only in a custom
// event. Scene2 and Scene3 are reused: Scene2 opens the menu from the state scene, the address
// from the menu, and goes back from the address scene.
bool is_custom(const SceneManagerEvent* event, uint32_t code) {
    return event->type == SceneManagerEventTypeCustom && event->event == code;
}

// Puts a scene in the place of the current one instead of on top of it, so the scene left behind
// is not one to return to.
void replace(WifiSettingsApp* app, WifiSceneId id) {
    scene_manager_replace_current_scene(app->shell.scene_manager, id);
}

// "Gui" thread, lock held: Short Ok or Start is scene event 2.
bool ok_start_callback(const InputEvent* event, void* context) {
    // Both parts must hold: a short press, and one of the two keys. A long press of Ok, or a short
    // press of another key, returns false.
    if(event->type != InputTypeShort || (event->key != InputKeyOk && event->key != InputKeyStart)) return false;
    settings_app_post_event(&of(context)->shell, WifiSettingsEventScene2);
    return true;
}

// Adds or removes the Ok and Start handler on the main layer. It takes the GUI lock itself, so the
// scenes call it outside their own locked sections, once on enter and once on exit.
void keys(WifiSettingsApp* app, bool add) {
    gui_lock(app->shell.gui);
    GuiLayer* main = gui_get_layer(app->shell.gui, GuiLayerIdMain);
    if(add) {
        gui_layer_add_input_callback(main, ok_start_callback, app);
    } else {
        gui_layer_remove_input_callback(main, ok_start_callback);
    }
    gui_unlock(app->shell.gui);
}

// The index is posted as the event code itself. This works because the menu gives its items event
// codes as their indexes, not 0 and 1.
void post_index(uint32_t index, void* context) {
    settings_app_post_event(&of(context)->shell, index);
}

// Turns the dialog's option into an event code: 0, "Forget", becomes Scene2, and any other option,
// here "Cancel", becomes Scene3.
void post_option(uint8_t option, void* context) {
    settings_app_post_event(&of(context)->shell, option == 0 ? WifiSettingsEventScene2 : WifiSettingsEventScene3);
}

// 0: no network configured.
struct SceneWifiNotConnected {
    StatusView* front_view;
    WifiNotConnectedView* back_view;
};

// Shows fixed texts, so there is no refresh function here. The back view hangs on the system root
// supplied by the shell, not on the back scene window the other views use.
void not_connected_enter(void* context) {
    WifiSettingsApp* app = of(context);
    auto* scene = data<SceneWifiNotConnected>(app, WifiSceneNotConnected);
    gui_lock(app->shell.gui);
    scene->front_view = status_view_alloc(app->shell.front_scene_window);
    status_view_set_icon(scene->front_view, "/ext/apps_assets/wifi_settings/images/wifi_front_gray_8x8.image", false);
    status_view_set_primary_text(scene->front_view, "Connect Wi-Fi via\nPC or VEXA App");
    scene->back_view = wifi_not_connected_view_alloc(settings_app_back_system_root(&app->shell));
    gui_unlock(app->shell.gui);
}

void not_connected_exit(void* context) {
    WifiSettingsApp* app = of(context);
    auto* scene = data<SceneWifiNotConnected>(app, WifiSceneNotConnected);
    // Both views go under one lock, and the scene data is then reset so that it holds no pointers
    // to them.
    gui_lock(app->shell.gui);
    status_view_free(scene->front_view);
    wifi_not_connected_view_free(scene->back_view);
    gui_unlock(app->shell.gui);
    *scene = SceneWifiNotConnected{};
}

bool not_connected_event(const SceneManagerEvent* event, void* context) {
    WifiSettingsApp* app = of(context);
    if(event->type == SceneManagerEventTypeBack) {
        settings_app_back_to_menu(&app->shell);
        return true;
    }
    if(is_custom(event, WifiSettingsEventStateChanged)) {
        // Only a connected link moves on to the state scene. A network that is configured but not
        // connected yet leaves this scene up, and the event still counts as handled.
        if(wifi_model_get_state(app->model) == WifiModelStateConnected) replace(app, WifiSceneState);
        return true;
    }
    return false;
}

// 1: the link's state.
struct SceneWifiState {
    WifiStateView* back_view;
    WifiStateView* front_view;
};

// Called on enter and again on each state change that keeps the scene. The model is read before
// the GUI lock is taken, so the lock covers only the two view updates. The string is freed after
// both views have been given its text.
void state_refresh(WifiSettingsApp* app) {
    auto* scene = data<SceneWifiState>(app, WifiSceneState);
    RovaString* ssid = rova_string_alloc();
    wifi_model_get_ssid(app->model, ssid);
    const bool connected = wifi_model_get_state(app->model) == WifiModelStateConnected;
    gui_lock(app->shell.gui);
    wifi_state_view_set_state(scene->front_view, connected, rova_string_get_cstr(ssid));
    wifi_state_view_set_state(scene->back_view, connected, rova_string_get_cstr(ssid));
    gui_unlock(app->shell.gui);
    rova_string_free(ssid);
}

void state_enter(void* context) {
    WifiSettingsApp* app = of(context);
    auto* scene = data<SceneWifiState>(app, WifiSceneState);
    keys(app, true);
    gui_lock(app->shell.gui);
    scene->front_view = wifi_state_view_front_alloc(app->shell.front_scene_window);
    scene->back_view = wifi_state_view_back_alloc(app->shell.back_scene_window);
    gui_unlock(app->shell.gui);
    // Needs both views to exist, and takes the GUI lock itself, so it comes after the unlock.
    state_refresh(app);
}

void state_exit(void* context) {
    WifiSettingsApp* app = of(context);
    auto* scene = data<SceneWifiState>(app, WifiSceneState);
    // The key handler goes first, so no press is turned into an event while the views are being
    // freed.
    keys(app, false);
    gui_lock(app->shell.gui);
    wifi_state_view_free(scene->front_view);
    wifi_state_view_free(scene->back_view);
    gui_unlock(app->shell.gui);
    *scene = SceneWifiState{};
}

bool state_event(const SceneManagerEvent* event, void* context) {
    WifiSettingsApp* app = of(context);
    if(event->type == SceneManagerEventTypeBack) {
        settings_app_back_to_menu(&app->shell);
        return true;
    }
    if(is_custom(event, WifiSettingsEventStateChanged)) {
        // Only the loss of the configured network leaves the scene. A dropped link is shown in
        // place, by a refresh with connected false.
        if(wifi_model_get_state(app->model) == WifiModelStateNotConfigured) {
            replace(app, WifiSceneNotConnected);
        } else {
            state_refresh(app);
        }
        return true;
    }
    // Comes from ok_start_callback: Ok or Start opens the menu.
    if(is_custom(event, WifiSettingsEventScene2)) {
        scene_manager_next_scene(app->shell.scene_manager, WifiSceneMenu);
        return true;
    }
    return false;
}

// 2: the menu.
struct SceneWifiMenu {
    SettingsMenuPair menu;
};

void menu_enter(void* context) {
    WifiSettingsApp* app = of(context);
    // The indexes are the event codes menu_event waits for, since post_index passes them through
    // unchanged.
    const SettingsMenuItem items[] = {{"View IP address", WifiSettingsEventScene2, nullptr},
                                      {"Forget network", WifiSettingsEventScene3, nullptr}};
    settings_menu_pair_alloc(&app->shell, &data<SceneWifiMenu>(app, WifiSceneMenu)->menu, items, 2, post_index, app,
                             false);
}

void menu_exit(void* context) {
    WifiSettingsApp* app = of(context);
    settings_menu_pair_free(&app->shell, &data<SceneWifiMenu>(app, WifiSceneMenu)->menu);
}

bool menu_event(const SceneManagerEvent* event, void* context) {
    WifiSettingsApp* app = of(context);
    if(is_custom(event, WifiSettingsEventScene2)) {
        scene_manager_next_scene(app->shell.scene_manager, WifiSceneInfo);
        return true;
    }
    if(is_custom(event, WifiSettingsEventScene3)) {
        scene_manager_next_scene(app->shell.scene_manager, WifiSceneForget);
        return true;
    }
    if(is_custom(event, WifiSettingsEventStateChanged)) {
        // The menu shows nothing about the link, so a connect or a drop needs no redraw. It closes
        // only when no network is configured any more, as both of its items would then have
        // nothing to act on.
        if(wifi_model_get_state(app->model) == WifiModelStateNotConfigured) replace(app, WifiSceneNotConnected);
        return true;
    }
    return false;
}

// 3: the address.
struct SceneWifiInfo {
    WifiInfoView* back_view;
    WifiInfoView* front_view;
};

// Works like state_refresh with the address in place of the network name. For an address that is
// not IPv4 the model supplies the text "IP v6".
void info_refresh(WifiSettingsApp* app) {
    auto* scene = data<SceneWifiInfo>(app, WifiSceneInfo);
    RovaString* ip = rova_string_alloc();
    wifi_model_get_ip(app->model, ip);
    const bool connected = wifi_model_get_state(app->model) == WifiModelStateConnected;
    gui_lock(app->shell.gui);
    wifi_info_view_set_address(scene->front_view, connected, rova_string_get_cstr(ip));
    wifi_info_view_set_address(scene->back_view, connected, rova_string_get_cstr(ip));
    gui_unlock(app->shell.gui);
    rova_string_free(ip);
}

void info_enter(void* context) {
    WifiSettingsApp* app = of(context);
    auto* scene = data<SceneWifiInfo>(app, WifiSceneInfo);
    // Here the keys serve to leave: Ok or Start sends the scene back to the menu.
    keys(app, true);
    gui_lock(app->shell.gui);
    scene->front_view = wifi_info_view_front_alloc(app->shell.front_scene_window);
    scene->back_view = wifi_info_view_back_alloc(app->shell.back_scene_window);
    gui_unlock(app->shell.gui);
    info_refresh(app);
}

// Mirrors info_enter: the keys first, then the views under the lock, then the pointers are
// cleared.
void info_exit(void* context) {
    WifiSettingsApp* app = of(context);
    auto* scene = data<SceneWifiInfo>(app, WifiSceneInfo);
    keys(app, false);
    gui_lock(app->shell.gui);
    wifi_info_view_free(scene->front_view);
    wifi_info_view_free(scene->back_view);
    gui_unlock(app->shell.gui);
    *scene = SceneWifiInfo{};
}

bool info_event(const SceneManagerEvent* event, void* context) {
    WifiSettingsApp* app = of(context);
    if(is_custom(event, WifiSettingsEventScene2)) {
        scene_manager_previous_scene(app->shell.scene_manager);
        return true;
    }
    if(is_custom(event, WifiSettingsEventStateChanged)) {
        // Without a configured network there is no address to show, so the scene gives way. In the
        // other two states the views are refreshed, because a reconnect may bring a new address.
        if(wifi_model_get_state(app->model) == WifiModelStateNotConfigured) {
            replace(app, WifiSceneNotConnected);
        } else {
            info_refresh(app);
        }
        return true;
    }
    return false;
}

// 4: forget?
struct SceneWifiForget {
    SettingsDialogPair dialog;
};

void forget_enter(void* context) {
    WifiSettingsApp* app = of(context);
    // The order of the options matters: post_option reports the first, "Forget", as Scene2, and
    // forget_event acts on that.
    const SettingsDialogLook look = {
        .front_icon = nullptr,
        .front_text = "Forget network?",
        .back_text = "Forget network?",
        .back_sub_text = nullptr,
        .options = {"Forget", "Cancel"},
        .front_colors = {settings_color(0xED0018), settings_color(0xFFFFFF)},
        .selected = -1,
    };
    settings_dialog_pair_alloc(&app->shell, &data<SceneWifiForget>(app, WifiSceneForget)->dialog, &look, post_option,
                               app);
}

void forget_exit(void* context) {
    WifiSettingsApp* app = of(context);
    settings_dialog_pair_free(&app->shell, &data<SceneWifiForget>(app, WifiSceneForget)->dialog);
}

bool forget_event(const SceneManagerEvent* event, void* context) {
    WifiSettingsApp* app = of(context);
    if(is_custom(event, WifiSettingsEventScene2)) {
        // Replacing the dialog, not stacking on it, means the answered question is not left
        // underneath.
        replace(app, WifiSceneDisconnecting);
        return true;
    }
    if(is_custom(event, WifiSettingsEventScene3)) {
        scene_manager_previous_scene(app->shell.scene_manager);
        return true;
    }
    // Other events, state changes among them, leave the dialog waiting for an answer.
    return false;
}

// 5: forgetting.
struct SceneDisconnecting {
    SettingsStatusPair status;
};

// Does all its work on entry. The spinner is set up first so that there is something to show
// during the forget call, and the return to the menu is asked for right after it, with no event
// awaited.
void disconnecting_enter(void* context) {
    WifiSettingsApp* app = of(context);
    settings_status_pair_alloc_spinner(&app->shell, &data<SceneDisconnecting>(app, WifiSceneDisconnecting)->status,
                                       "Disconnecting...");
    wifi_model_forget(app->model);
    settings_app_back_to_menu(&app->shell);
}

void disconnecting_exit(void* context) {
    WifiSettingsApp* app = of(context);
    settings_status_pair_free(&app->shell, &data<SceneDisconnecting>(app, WifiSceneDisconnecting)->status);
}

// Takes every event as handled, Back and state changes included. Disconnecting can itself change
// the state, and that must not switch scenes while this one is finishing.
bool disconnecting_event(const SceneManagerEvent*, void*) {
    return true;
}

} // namespace

// Rows stand in WifiSceneId order, 0 to 5 as numbered above the scene structs. The last field is
// the size of the struct that data<T> casts to, so a new scene needs its id, its row and its
// struct to agree.
const Scene wifi_settings_scenes[WifiSceneCount] = {
    {not_connected_enter, not_connected_exit, not_connected_event, sizeof(SceneWifiNotConnected)},
    {state_enter, state_exit, state_event, sizeof(SceneWifiState)},
    {menu_enter, menu_exit, menu_event, sizeof(SceneWifiMenu)},
    {info_enter, info_exit, info_event, sizeof(SceneWifiInfo)},
    {forget_enter, forget_exit, forget_event, sizeof(SceneWifiForget)},
    {disconnecting_enter, disconnecting_exit, disconnecting_event, sizeof(SceneDisconnecting)},
};
