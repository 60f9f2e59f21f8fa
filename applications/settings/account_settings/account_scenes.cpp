// The account app's seven scenes.
#include "account_settings_internal.h"

#include "brightness_control/brightness_control.h"
#include "status_lights/status_lights.h"

namespace {

// Scene events are numbered from the end of the app's own events, so the two kinds cannot be
// confused. What a number means depends on the current scene: 7 asks for a new PIN in the PIN
// scene but opens the menu in the linked account scene.
constexpr uint32_t SceneEventChosen = AppEventSceneEventsStart;     // 7
constexpr uint32_t SceneEventCancel = AppEventSceneEventsStart + 1; // 8
// Has to equal SceneEventChosen, since ok_start_callback posts that code whatever the scene is,
// and the error scene reads it under this name.
constexpr uint32_t SceneEventOpenWifiSettings = SceneEventChosen;

AccountSettings* of(void* context) {
    rova_check(context);
    return static_cast<AccountSettings*>(context);
}

// The cast is unchecked: T must be the struct whose size stands in the row of id in
// account_settings_scenes, or the scene would write past its block.
template <typename T> T* data(AccountSettings* app, AccountSceneId id) {
    return static_cast<T*>(scene_manager_get_scene_data(app->shell.scene_manager, id));
}

bool is_back(const SceneManagerEvent* event) {
    return event->type == SceneManagerEventTypeBack;
}

// The type is tested too, because the number is one of these codes only in a custom event.
bool is_custom(const SceneManagerEvent* event, uint32_t code) {
    return event->type == SceneManagerEventTypeCustom && event->event == code;
}

// Puts the new scene in place of the current one instead of stacking it on top, as
// scene_manager_next_scene does. Used when the scene being left no longer fits the account's
// state.
void replace(AccountSettings* app, AccountSceneId id) {
    scene_manager_replace_current_scene(app->shell.scene_manager, id);
}

// "Gui" thread, lock held: a Short Ok or Start is the scene's event 7.
bool ok_start_callback(const InputEvent* event, void* context) {
    // False marks the input as not handled, so Back, the other keys and the Ok events that are not
    // Short are not swallowed here.
    if(event->type != InputTypeShort || (event->key != InputKeyOk && event->key != InputKeyStart)) return false;
    account_settings_send_custom_event(of(context), SceneEventChosen);
    return true;
}

// Takes the GUI lock itself, so the scenes call it outside their own gui_lock. An enter that calls
// it needs remove_keys in its exit, or Ok would go on posting 7 into whichever scene comes next.
void add_keys(AccountSettings* app) {
    gui_lock(app->shell.gui);
    gui_layer_add_input_callback(gui_get_layer(app->shell.gui, GuiLayerIdMain), ok_start_callback, app);
    gui_unlock(app->shell.gui);
}

void remove_keys(AccountSettings* app) {
    gui_lock(app->shell.gui);
    gui_layer_remove_input_callback(gui_get_layer(app->shell.gui, GuiLayerIdMain), ok_start_callback);
    gui_unlock(app->shell.gui);
}

// "Gui" thread: a menu item or dialog option.
void post_index(uint32_t index, void* context) {
    // The item's number goes out unchanged as the event code, which is why the menus give their
    // single item SceneEventChosen. A number below 7 would land among the app's own events.
    account_settings_send_custom_event(of(context), index);
}

void post_option(uint8_t option, void* context) {
    // Option 0 becomes 7 and any other option 8, so the labels in unlink_enter must keep the
    // acting option first.
    account_settings_send_custom_event(of(context), option == 0 ? SceneEventChosen : SceneEventCancel);
}

// 0: connecting.
struct SceneConnecting {
    SettingsStatusPair status;
};

void connecting_enter(void* context) {
    AccountSettings* app = of(context);
    settings_status_pair_alloc_spinner(&app->shell, &data<SceneConnecting>(app, AccountSceneConnecting)->status,
                                       "Connecting...");
}

void connecting_exit(void* context) {
    AccountSettings* app = of(context);
    settings_status_pair_free(&app->shell, &data<SceneConnecting>(app, AccountSceneConnecting)->status);
}

bool connecting_event(const SceneManagerEvent* event, void* context) {
    AccountSettings* app = of(context);
    if(is_back(event)) {
        settings_app_back_to_menu(&app->shell);
        return true;
    }
    if(is_custom(event, AppEventAccountStateChange)) {
        // The event carries no state, so the model is asked at the time of handling. While it is
        // still not connected the spinner stays and the next change is awaited; the event counts
        // as handled all the same.
        switch(account_model_get_state(app->model)) {
        case AccountModelStateConnectedNotLinked:
            replace(app, AccountSceneNotLinkedMenu);
            break;
        case AccountModelStateConnectedLinked:
            replace(app, AccountSceneLinkedInfo);
            break;
        default:
            break;
        }
        return true;
    }
    // Losing Wi-Fi leads to the Wi-Fi settings instead of letting the spinner run on.
    if(is_custom(event, AppEventWifiDisconnected)) {
        settings_app_open(&app->shell, SETTINGS_APP_WIFI_ID);
        return true;
    }
    return false;
}

// 1: not linked.
struct SceneNotLinkedMenu {
    SettingsMenuPair menu;
};

void not_linked_enter(void* context) {
    AccountSettings* app = of(context);
    const SettingsMenuItem items[] = {{"Get pairing code", SceneEventChosen, nullptr}};
    settings_menu_pair_alloc(&app->shell, &data<SceneNotLinkedMenu>(app, AccountSceneNotLinkedMenu)->menu, items, 1,
                             post_index, app, false);
}

void not_linked_exit(void* context) {
    AccountSettings* app = of(context);
    settings_menu_pair_free(&app->shell, &data<SceneNotLinkedMenu>(app, AccountSceneNotLinkedMenu)->menu);
}

bool not_linked_event(const SceneManagerEvent* event, void* context) {
    AccountSettings* app = of(context);
    if(is_back(event)) {
        settings_app_back_to_menu(&app->shell);
        return true;
    }
    if(is_custom(event, SceneEventChosen)) {
        // This menu does not follow state changes while open, so the state is checked at the
        // moment of the choice. The link is tested before the connection: an account linked
        // meanwhile shows its info even if the cloud is not connected. Without a link or a
        // connection the spinner returns, and only a connected, unlinked device goes on to the
        // PIN.
        if(account_model_is_linked(app->model)) {
            replace(app, AccountSceneLinkedInfo);
        } else if(account_model_get_state(app->model) == AccountModelStateNotConnected) {
            replace(app, AccountSceneConnecting);
        } else {
            // Stacked rather than replaced, so this menu stays below the PIN scene, which leaves
            // Back unhandled.
            scene_manager_next_scene(app->shell.scene_manager, AccountSceneLinkPin);
        }
        return true;
    }
    // Linking can complete while this menu is showing. The connecting scene then picks the next
    // scene from the model's state.
    if(is_custom(event, AppEventAccountLinkDone)) {
        replace(app, AccountSceneConnecting);
        return true;
    }
    if(is_custom(event, AppEventWifiDisconnected)) {
        settings_app_open(&app->shell, SETTINGS_APP_WIFI_ID);
        return true;
    }
    return false;
}

// 2: the PIN.
struct SceneLinkPin {
    LinkPinView* front_view;
    LinkPinView* back_view;
    AccountSettings* app; // for the countdown's callback
};

// "Gui" thread, lock held: the front countdown ran out. It keeps calling
// while no time is left, so it is stopped until the next PIN.
void countdown_done(void* context) {
    auto* scene = static_cast<SceneLinkPin*>(context);
    link_pin_view_stop_countdown(scene->front_view);
    // Posts the same code as the Ok key, so expiry and a key press share the branch that clears
    // the old PIN and asks for a new one. That work is not done here because link_pin_show takes
    // the GUI lock, which is already held.
    account_settings_send_custom_event(scene->app, SceneEventChosen);
}

// Sets both screens under one lock, so they change together. A null PIN with 0 stands for no PIN
// yet, the state while a request is open.
void link_pin_show(AccountSettings* app, const char* pin, time_t valid_untill) {
    auto* scene = data<SceneLinkPin>(app, AccountSceneLinkPin);
    gui_lock(app->shell.gui);
    link_pin_view_set_state(scene->front_view, pin, valid_untill);
    link_pin_view_set_state(scene->back_view, pin, valid_untill);
    gui_unlock(app->shell.gui);
}

void link_pin_enter(void* context) {
    AccountSettings* app = of(context);
    auto* scene = data<SceneLinkPin>(app, AccountSceneLinkPin);
    // The keys may go in before the views exist, because their callback only posts an event and
    // touches no view.
    add_keys(app);
    gui_lock(app->shell.gui);
    scene->front_view = link_pin_view_front_alloc(app->shell.front_scene_window);
    scene->back_view = link_pin_view_back_alloc(app->shell.back_scene_window);
    // Must be set before the callback is hooked up, since countdown_done posts through it.
    scene->app = app;
    // Only the front view gets the callback, so one expiry asks for one PIN, not two.
    link_pin_view_set_callback(scene->front_view, countdown_done, scene);
    gui_unlock(app->shell.gui);
    link_pin_show(app, nullptr, 0);
    // The override and the blink last as long as the scene; link_pin_exit undoes them in reverse
    // order.
    brightness_control_set_brightness_override(app->brightness_control, BrightnessControlModuleStatusLights, 100);
    status_lights_run_preset(app->status_lights, StatusLightsPresetBlink, Color{0xFF, 0xFF, 0xFF, 0xFF});
    // The request goes last, when both views are ready to show the answer.
    account_model_request_link_pin(app->model);
}

void link_pin_exit(void* context) {
    AccountSettings* app = of(context);
    auto* scene = data<SceneLinkPin>(app, AccountSceneLinkPin);
    remove_keys(app);
    // countdown_done runs under this lock, so it cannot be using the views while they are freed.
    // The scene data is cleared afterwards, leaving no pointer to a freed view.
    gui_lock(app->shell.gui);
    link_pin_view_free(scene->front_view);
    link_pin_view_free(scene->back_view);
    gui_unlock(app->shell.gui);
    *scene = SceneLinkPin{};
    status_lights_run_preset(app->status_lights, StatusLightsPresetOff, Color{});
    brightness_control_reset_brightness_override(app->brightness_control, BrightnessControlModuleStatusLights);
}

bool link_pin_event(const SceneManagerEvent* event, void* context) {
    AccountSettings* app = of(context);
    // Back is not a custom event, so it is returned as unhandled here, unlike in the scenes that
    // go straight to the settings menu.
    if(event->type != SceneManagerEventTypeCustom) return false;
    switch(event->event) {
    case AppEventAccountLinkPin:
        // The event carries only a code, so the PIN and its expiry are read from the app.
        link_pin_show(app, app->link_pin, app->pin_valid_untill);
        return true;
    case SceneEventChosen:
        // The old PIN leaves both screens before the new request, so an expired code is not on
        // show during the wait. The answer comes back as the link PIN event above or the timeout
        // event below.
        link_pin_show(app, nullptr, 0);
        account_model_request_link_pin(app->model);
        return true;
    case AppEventAccountLinkPinTimeout:
        // The error takes this scene's place, so no PIN scene is left waiting underneath it.
        replace(app, AccountSceneError);
        return true;
    case AppEventAccountLinkDone:
        replace(app, AccountSceneConnecting);
        return true;
    case AppEventWifiDisconnected:
        settings_app_open(&app->shell, SETTINGS_APP_WIFI_ID);
        return true;
    default:
        return false;
    }
}

// 3: the linked account.
struct SceneLinkedInfo {
    AccountInfoView* front_view;
    AccountInfoView* back_view;
};

void linked_info_enter(void* context) {
    AccountSettings* app = of(context);
    auto* scene = data<SceneLinkedInfo>(app, AccountSceneLinkedInfo);
    RovaString* email = rova_string_alloc();
    // The e-mail is read once on entry and is not refreshed while the scene shows. This is done
    // before the GUI lock is taken, so the lookup does not hold up drawing.
    account_settings_get_short_email(app, email);
    add_keys(app);
    gui_lock(app->shell.gui);
    scene->front_view = account_info_view_front_alloc(app->shell.front_scene_window);
    scene->back_view = account_info_view_back_alloc(app->shell.back_scene_window);
    account_info_view_set_state(scene->front_view, rova_string_get_cstr(email));
    account_info_view_set_state(scene->back_view, rova_string_get_cstr(email));
    gui_unlock(app->shell.gui);
    rova_string_free(email);
}

void linked_info_exit(void* context) {
    AccountSettings* app = of(context);
    auto* scene = data<SceneLinkedInfo>(app, AccountSceneLinkedInfo);
    // The keys go first, then the views under the lock, and last the pointers are cleared.
    remove_keys(app);
    gui_lock(app->shell.gui);
    account_info_view_free(scene->front_view);
    account_info_view_free(scene->back_view);
    gui_unlock(app->shell.gui);
    *scene = SceneLinkedInfo{};
}

bool linked_info_event(const SceneManagerEvent* event, void* context) {
    AccountSettings* app = of(context);
    if(is_back(event)) {
        settings_app_back_to_menu(&app->shell);
        return true;
    }
    if(is_custom(event, SceneEventChosen)) {
        // Stacked, so the account info stays below the menu.
        scene_manager_next_scene(app->shell.scene_manager, AccountSceneLinkedMenu);
        return true;
    }
    return false;
}

// 4: the linked menu.
struct SceneLinkedMenu {
    SettingsMenuPair menu;
};

void linked_menu_enter(void* context) {
    AccountSettings* app = of(context);
    const SettingsMenuItem items[] = {{"Unlink account", SceneEventChosen, nullptr}};
    settings_menu_pair_alloc(&app->shell, &data<SceneLinkedMenu>(app, AccountSceneLinkedMenu)->menu, items, 1,
                             post_index, app, false);
}

void linked_menu_exit(void* context) {
    AccountSettings* app = of(context);
    settings_menu_pair_free(&app->shell, &data<SceneLinkedMenu>(app, AccountSceneLinkedMenu)->menu);
}

bool linked_menu_event(const SceneManagerEvent* event, void* context) {
    AccountSettings* app = of(context);
    if(is_custom(event, SceneEventChosen)) {
        scene_manager_next_scene(app->shell.scene_manager, AccountSceneUnlink);
        return true;
    }
    // The account can be unlinked while this menu is open, and its one item then makes no sense.
    // The connecting scene takes over and waits for the new state.
    if(is_custom(event, AppEventAccountUnlinked)) {
        replace(app, AccountSceneConnecting);
        return true;
    }
    return false;
}

// 5: unlink?
struct SceneUnlink {
    SettingsDialogPair dialog;
};

void unlink_enter(void* context) {
    AccountSettings* app = of(context);
    RovaString* email = rova_string_alloc();
    account_settings_get_short_email(app, email);
    // The preselected option is 1, Cancel, so an Ok pressed without looking unlinks nothing:
    // post_option turns 1 into SceneEventCancel. The look points into the e-mail string, which
    // therefore has to live until the dialogs are made.
    const SettingsDialogLook look = {
        .front_icon = nullptr,
        .front_text = "Unlink",
        .back_text = "Unlink",
        .back_sub_text = rova_string_get_cstr(email),
        .options = {"Unlink", "Cancel"},
        .front_colors = {settings_color(0xED0018), settings_color(0xFFFFFF)},
        .selected = 1,
    };
    settings_dialog_pair_alloc(&app->shell, &data<SceneUnlink>(app, AccountSceneUnlink)->dialog, &look, post_option,
                               app);
    // The look gives a sub text for the back only, so the e-mail is put into the pair's first
    // dialog by hand. This touches a live dialog and so needs the GUI lock.
    gui_lock(app->shell.gui);
    dialog_set_text_sub(data<SceneUnlink>(app, AccountSceneUnlink)->dialog.dialogs[0], rova_string_get_cstr(email));
    gui_unlock(app->shell.gui);
    rova_string_free(email);
}

void unlink_exit(void* context) {
    AccountSettings* app = of(context);
    settings_dialog_pair_free(&app->shell, &data<SceneUnlink>(app, AccountSceneUnlink)->dialog);
}

bool unlink_event(const SceneManagerEvent* event, void* context) {
    AccountSettings* app = of(context);
    if(is_custom(event, SceneEventChosen)) {
        // The app leaves for the settings menu at once, without waiting for the unlink to be
        // confirmed.
        account_model_unlink(app->model);
        settings_app_back_to_menu(&app->shell);
        return true;
    }
    if(is_custom(event, SceneEventCancel)) {
        scene_manager_previous_scene(app->shell.scene_manager);
        return true;
    }
    // Covers an unlink that is reported while the question is still open, when there is nothing
    // left to confirm.
    if(is_custom(event, AppEventAccountUnlinked)) {
        replace(app, AccountSceneConnecting);
        return true;
    }
    return false;
}

// 6: no PIN came.
struct SceneError {
    SettingsStatusPair status;
};

void error_enter(void* context) {
    AccountSettings* app = of(context);
    const SettingsStatusLook look = {SETTINGS_ERROR_FRONT, false,  "Cannot connect", SETTINGS_ERROR_BACK, false,
                                     "Cannot connect",     nullptr};
    // Makes Ok and Start post 7, which this scene takes as the wish to open the Wi-Fi settings.
    add_keys(app);
    settings_status_pair_alloc(&app->shell, &data<SceneError>(app, AccountSceneError)->status, &look);
}

void error_exit(void* context) {
    AccountSettings* app = of(context);
    remove_keys(app);
    settings_status_pair_free(&app->shell, &data<SceneError>(app, AccountSceneError)->status);
}

bool error_event(const SceneManagerEvent* event, void* context) {
    AccountSettings* app = of(context);
    // Back goes to the settings menu rather than one scene down, so it skips the not linked menu
    // below.
    if(is_back(event)) {
        settings_app_back_to_menu(&app->shell);
        return true;
    }
    if(is_custom(event, SceneEventOpenWifiSettings)) {
        settings_app_open(&app->shell, SETTINGS_APP_WIFI_ID);
        return true;
    }
    return false;
}

} // namespace

// The scene manager finds a row by its scene id, so the rows must keep the order of
// AccountSceneId, from 0 for connecting to 6 for the error. The size in each row is that of the
// struct the scene's functions pass to data(), and the two must change together. A new id without
// a row would leave null handlers.
const Scene account_settings_scenes[AccountSceneCount] = {
    {connecting_enter, connecting_exit, connecting_event, sizeof(SceneConnecting)},
    {not_linked_enter, not_linked_exit, not_linked_event, sizeof(SceneNotLinkedMenu)},
    {link_pin_enter, link_pin_exit, link_pin_event, sizeof(SceneLinkPin)},
    {linked_info_enter, linked_info_exit, linked_info_event, sizeof(SceneLinkedInfo)},
    {linked_menu_enter, linked_menu_exit, linked_menu_event, sizeof(SceneLinkedMenu)},
    {unlink_enter, unlink_exit, unlink_event, sizeof(SceneUnlink)},
    {error_enter, error_exit, error_event, sizeof(SceneError)},
};
