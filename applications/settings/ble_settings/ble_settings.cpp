// The Bluetooth settings app: pairing mode (advertising for at most five
// minutes, the device name to look for, the status lights blinking blue),
// the confirmation of a connection, and forgetting a paired phone.
#include "ble_model.h"

#include "settings_app/settings_app.h"
#include "settings_app/settings_app_views.h"
#include "settings_helpers/settings_app_descriptor.h"

#include "brightness_control/brightness_control.h"
#include "status_lights/status_lights.h"

#define TAG "BleSettings"

extern "C" int32_t ble_settings_entry(void* arg);

namespace {

constexpr const char* ImageDir = "/ext/apps_assets/ble_settings/images/";
// The "Connected" screen leaves by itself after 3 seconds.
constexpr uint32_t ConnectedShowMs = 3000;

// The numbers are the row positions in ble_scenes; change both together.
enum BleSceneId : uint32_t {
    BleScenePairing = 0,
    BleSceneConnected = 1,
    BleSceneForget = 2,
    BleSceneForgetConfirm = 3,
};

// Values repeat between scenes because each scene reads the number in its own way. Done and
// StateChanged can share 1, since the forget scenes are entered only when the app starts with a
// paired phone, and then pairing mode has not registered for model events.
enum BleEvent : uint32_t {
    BleEventAboutToExit = 0, // no scene acts on it
    // Pairing: the model's events 0, 1, 2 plus one.
    BleEventStateChanged = 1,
    BleEventNameChanged = 2,
    BleEventPairingTimedOut = 3,
    // Forget: the item; confirmation: the options.
    BleEventDone = 1,
    BleEventCancel = 2,
    // Connected: the timer. Apart from the model's events, which may still
    // be queued from pairing mode when this screen shows.
    BleEventConnectedShown = 4,
};

struct BleSettings {
    SettingsApp shell;
    BleModel* model;
    StatusLights* status_lights;
    BrightnessControl* brightness_control;
};

// name_text must live as long as the screen, because the look points into it; pairing_enter
// creates it and pairing_exit frees it.
struct ScenePairing {
    SettingsStatusPair status;
    RovaString* name_text;
};

struct SceneConnected {
    SettingsStatusPair status;
    RovaEventLoopTimer* timer;
};

struct SceneForget {
    SettingsMenuPair menu;
};

struct SceneForgetConfirm {
    SettingsDialogPair dialog;
};

BleSettings* of(void* context) {
    rova_check(context);
    return static_cast<BleSettings*>(context);
}

// Gives a scene its own data. The cast is unchecked, so T must be the type whose size stands in
// that scene's row of ble_scenes.
template <typename T> T* data(BleSettings* app, BleSceneId id) {
    return static_cast<T*>(scene_manager_get_scene_data(app->shell.scene_manager, id));
}

// ---- Pairing mode

// The model's threads.
void model_event(BleModelEvent event, void* context) {
    // Shifts the model's numbers up by one, because 0 is taken by BleEventAboutToExit: a pairing
    // timeout is 2 in the model and 3 here. Posting also lets the model release its lock before
    // the scene asks it for the state.
    settings_app_post_event(&of(context)->shell, uint32_t(event) + 1);
}

// Replaces the whole content of out, so the same call serves the first build and a later rename.
void build_name_text(BleSettings* app, RovaString* out) {
    RovaString* name = rova_string_alloc();
    ble_model_get_name(app->model, name);
    rova_string_printf(out, "Device name: %s", rova_string_get_cstr(name));
    rova_string_free(name);
}

// The result holds a pointer into name_text. It is good only until that string changes, so it is
// built anew for each use.
SettingsStatusLook pairing_look(const ScenePairing* scene) {
    return {"/ext/apps_assets/ble_settings/animations/ble_pairing_8x8.anim",
            true,
            "Pairing mode...",
            "/ext/apps_assets/ble_settings/images/ble_back_white_11x11.image",
            false,
            "Pairing mode...",
            rova_string_get_cstr(scene->name_text)};
}

// Enters pairing mode. The callback is set before the start, so a status published right after it
// is not missed, and the name text is ready before the look that points to it.
void pairing_enter(void* context) {
    BleSettings* app = of(context);
    auto* scene = data<ScenePairing>(app, BleScenePairing);
    ble_model_set_state_callback(app->model, model_event, app);
    scene->name_text = rova_string_alloc();
    build_name_text(app, scene->name_text);
    ble_model_start(app->model);
    const SettingsStatusLook look = pairing_look(scene);
    settings_status_pair_alloc(&app->shell, &scene->status, &look);
    // Fixes the status lights' brightness at 100 while they blink, whatever the normal setting is;
    // pairing_exit removes the override.
    brightness_control_set_brightness_override(app->brightness_control, BrightnessControlModuleStatusLights, 100);
    status_lights_run_preset(app->status_lights, StatusLightsPresetBlink, settings_color(0x0000FF));
}

// Leaves pairing mode on Back, on a timeout or once a phone is paired, and redraws the screen when
// the device name changes.
bool pairing_event(const SceneManagerEvent* event, void* context) {
    BleSettings* app = of(context);
    auto* scene = data<ScenePairing>(app, BleScenePairing);
    if(event->type == SceneManagerEventTypeBack) {
        settings_app_back_to_menu(&app->shell);
        return true;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    switch(event->event) {
    case BleEventStateChanged:
        // The event carries no status, so the model is asked for the current one. Mere advertising
        // is not a pairing: the scene stays and the event counts as unhandled.
        if(!ble_model_is_device_paired(app->model)) return false;
        scene_manager_next_scene(app->shell.scene_manager, BleSceneConnected);
        return true;
    case BleEventNameChanged: {
        // The text is rebuilt before the look, since printing may move the string that the old
        // look pointed to.
        build_name_text(app, scene->name_text);
        const SettingsStatusLook look = pairing_look(scene);
        settings_status_pair_set(&app->shell, &scene->status, &look);
        return true;
    }
    case BleEventPairingTimedOut:
        // Advertising is not stopped here; pairing_exit does that for each way out of the scene.
        settings_app_back_to_menu(&app->shell);
        return true;
    default:
        return false;
    }
}

// Takes back what pairing_enter set up, on the way to the menu as well as to the "Connected"
// screen.
void pairing_exit(void* context) {
    BleSettings* app = of(context);
    auto* scene = data<ScenePairing>(app, BleScenePairing);
    // With a phone paired the service must go on, or moving to the "Connected" screen would cut
    // the new link. In that case a time limit still running finds no callback when it fires.
    if(!ble_model_is_device_paired(app->model)) ble_model_stop(app->model);
    ble_model_set_state_callback(app->model, nullptr, nullptr);
    // The screen goes before name_text, which its look pointed to.
    settings_status_pair_free(&app->shell, &scene->status);
    rova_string_free(scene->name_text);
    scene->name_text = nullptr;
    status_lights_run_preset(app->status_lights, StatusLightsPresetOff, Color{});
    brightness_control_reset_brightness_override(app->brightness_control, BrightnessControlModuleStatusLights);
}

// ---- Connected

void connected_timer(void* context) {
    // Only posts, so the scene and this timer are not torn down from inside the timer's own
    // callback.
    settings_app_post_event(&of(context)->shell, BleEventConnectedShown);
}

void connected_enter(void* context) {
    BleSettings* app = of(context);
    auto* scene = data<SceneConnected>(app, BleSceneConnected);
    const SettingsStatusLook look = {
        SETTINGS_CHECKMARK_FRONT, false, "Connected", SETTINGS_CHECKMARK_BACK, false, "Connected", nullptr};
    settings_status_pair_alloc(&app->shell, &scene->status, &look);
    // A one-shot timer on the app's own event loop; connected_exit frees it.
    scene->timer = rova_event_loop_timer_alloc(app->shell.event_loop, connected_timer, RovaEventLoopTimerTypeOnce, app);
    rova_event_loop_timer_start(scene->timer, ConnectedShowMs);
}

// Back and the end of the 3 seconds lead the same way out. A leftover model event from pairing
// mode has a number from 1 to 3, so it does not match 4 and is ignored.
bool connected_event(const SceneManagerEvent* event, void* context) {
    BleSettings* app = of(context);
    if(event->type == SceneManagerEventTypeBack ||
       (event->type == SceneManagerEventTypeCustom && event->event == BleEventConnectedShown)) {
        // After an early Back the timer would otherwise still run and post its event while the app
        // is leaving.
        rova_event_loop_timer_stop(data<SceneConnected>(app, BleSceneConnected)->timer);
        settings_app_back_to_menu(&app->shell);
        return true;
    }
    return false;
}

void connected_exit(void* context) {
    BleSettings* app = of(context);
    auto* scene = data<SceneConnected>(app, BleSceneConnected);
    // The timer goes first, so it cannot fire while the screen is being freed.
    rova_event_loop_timer_free(scene->timer);
    scene->timer = nullptr;
    settings_status_pair_free(&app->shell, &scene->status);
}

// ---- Forget device

// "Gui" thread.
void forget_chosen(uint32_t, void* context) {
    // The menu has a single item, so its index is not needed.
    settings_app_post_event(&of(context)->shell, BleEventDone);
}

void forget_enter(void* context) {
    BleSettings* app = of(context);
    const SettingsMenuItem items[] = {{"Forget device", 1, nullptr}};
    settings_menu_pair_alloc(&app->shell, &data<SceneForget>(app, BleSceneForget)->menu, items, 1, forget_chosen, app,
                             false);
}

// Choosing the item only asks for confirmation; nothing is forgotten in this scene. Back leaves
// the app for the menu.
bool forget_event(const SceneManagerEvent* event, void* context) {
    BleSettings* app = of(context);
    if(event->type == SceneManagerEventTypeBack) {
        settings_app_back_to_menu(&app->shell);
        return true;
    }
    if(event->type != SceneManagerEventTypeCustom || event->event != BleEventDone) return false;
    scene_manager_next_scene(app->shell.scene_manager, BleSceneForgetConfirm);
    return true;
}

void forget_exit(void* context) {
    BleSettings* app = of(context);
    settings_menu_pair_free(&app->shell, &data<SceneForget>(app, BleSceneForget)->menu);
}

// ---- Confirmation

// "Gui" thread: option 0 forgets, option 1 cancels.
void confirm_chosen(uint8_t option, void* context) {
    settings_app_post_event(&of(context)->shell, option == 0 ? BleEventDone : BleEventCancel);
}

void confirm_enter(void* context) {
    BleSettings* app = of(context);
    // The order of the options is fixed by confirm_chosen: "Forget" must stay first, because
    // option 0 forgets. The red goes with it, the white with "Cancel".
    const SettingsDialogLook look = {
        nullptr, "Forget device?",     "Forget device?",
        nullptr, {"Forget", "Cancel"}, {settings_color(0xED0018), settings_color(0xFFFFFF)},
        -1,
    };
    settings_dialog_pair_alloc(&app->shell, &data<SceneForgetConfirm>(app, BleSceneForgetConfirm)->dialog, &look,
                               confirm_chosen, app);
}

// "Forget" acts and leaves for the menu, "Cancel" returns to the previous scene, as Back does.
bool confirm_event(const SceneManagerEvent* event, void* context) {
    BleSettings* app = of(context);
    if(event->type == SceneManagerEventTypeBack) return false; // back to "Forget device"
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == BleEventDone) {
        // Forgetting comes first and the service is stopped after it, which also ends any pairing
        // time limit.
        ble_model_forget(app->model);
        ble_model_stop(app->model);
        settings_app_back_to_menu(&app->shell);
        return true;
    }
    if(event->event == BleEventCancel) {
        scene_manager_previous_scene(app->shell.scene_manager);
        return true;
    }
    return false;
}

void confirm_exit(void* context) {
    BleSettings* app = of(context);
    settings_dialog_pair_free(&app->shell, &data<SceneForgetConfirm>(app, BleSceneForgetConfirm)->dialog);
}

// Rows stand in the order of BleSceneId, so row 2 is BleSceneForget. The last column is the size
// of the data that the scene reads through data.
const Scene ble_scenes[] = {
    {pairing_enter, pairing_exit, pairing_event, sizeof(ScenePairing)},
    {connected_enter, connected_exit, connected_event, sizeof(SceneConnected)},
    {forget_enter, forget_exit, forget_event, sizeof(SceneForget)},
    {confirm_enter, confirm_exit, confirm_event, sizeof(SceneForgetConfirm)},
};

// Events here are bare numbers, so event_size is that of uint32_t and no handle_event is needed to
// unpack them. scene_count must match the rows of ble_scenes.
const SettingsAppConfig config = {
    .tag = TAG,
    .app_id = "ble_settings",
    .input_queue_size = 4,
    .event_queue_size = 4,
    .event_size = sizeof(uint32_t),
    .scenes = ble_scenes,
    .scene_count = 4,
    .nav_header_text = nullptr,
    .nav_location = "BLUETOOTH",
    .handle_event = nullptr,
    .about_to_exit_event = BleEventAboutToExit,
    .leave_when_last_scene_left = false,
};

// Fills the menu entry from a model that lives only for this call. The gray front icon is the
// default for any status not named below; advertising changes the front icon alone, the two paired
// states change both.
void describe(SettingsAppDescriptor* descriptor) {
    BleModel* model = ble_model_alloc();
    const BleServiceStatus status = ble_model_get_state(model).status;
    ble_model_free(model);
    const char* front = "ble_front_gray_8x8.image";
    const char* back = "ble_back_11x11.image";
    if(status == BleServiceStatusAdvertising) {
        front = "ble_front_8x8.image";
    } else if(status == BleServiceStatusConnectable) {
        front = "ble_front_paired_8x8.image";
        back = "ble_back_pairing_11x11.image";
    } else if(status == BleServiceStatusConnected) {
        front = "ble_front_checkmark_8x8.image";
        back = "ble_back_paired_11x11.image";
    }
    rova_string_set_str(descriptor->front_title, "Bluetooth");
    rova_string_set_str(descriptor->back_title, "Bluetooth");
    // Joins folder and file name, for example ImageDir and "ble_front_8x8.image"; ImageDir must
    // therefore end in a slash.
    rova_string_printf(descriptor->front_icon, "%s%s", ImageDir, front);
    rova_string_printf(descriptor->back_icon, "%s%s", ImageDir, back);
    descriptor->display_in_menu = true;
}

} // namespace

// With a descriptor it only fills that in and returns. Otherwise it runs the app, starting with
// the forget menu if a phone is paired and with pairing mode if not.
int32_t ble_settings_entry(void* arg) {
    if(arg) {
        describe(static_cast<SettingsAppDescriptor*>(arg));
        return 0;
    }
    auto* app = new BleSettings{};
    // The model can exist before the shell because it has no callback until pairing_enter sets
    // one, so nothing is posted too early.
    app->model = ble_model_alloc();
    app->status_lights = static_cast<StatusLights*>(rova_record_open(RECORD_STATUS_LIGHTS));
    app->brightness_control = static_cast<BrightnessControl*>(rova_record_open(RECORD_BRIGHTNESS_CONTROL));
    settings_app_init(&app->shell, &config, app);
    if(ble_model_ready(app->model)) {
        scene_manager_next_scene(app->shell.scene_manager,
                                 ble_model_is_device_paired(app->model) ? BleSceneForget : BleScenePairing);
    } else {
        ROVA_LOG_D(TAG, "Ble not ready");
        // Without a state from the service no scene is opened; the app asks for the menu, and the
        // run and cleanup below still take place.
        settings_app_back_to_menu(&app->shell);
    }
    settings_app_run(&app->shell);
    // Scenes must exit while the model and the records are still open: pairing_exit may stop
    // advertising, turns the lights off and resets their brightness.
    settings_app_exit_scenes(&app->shell);
    settings_app_deinit(&app->shell);
    rova_record_close(RECORD_BRIGHTNESS_CONTROL);
    rova_record_close(RECORD_STATUS_LIGHTS);
    ble_model_free(app->model);
    delete app;
    return 0;
}
