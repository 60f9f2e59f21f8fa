// The brightness settings app: automatic (light sensor) or manual display
// brightness and the manual level in steps of 5 %, following the
// brightness control's state so that a change made elsewhere shows at once.
// The status lights show steady white meanwhile.
#include "settings_app/settings_app.h"
#include "settings_app/settings_app_views.h"
#include "settings_helpers/settings_app_descriptor.h"

#include "brightness_control/brightness_control.h"
#include "gui_modules/var_item_list.h"
#include "status_lights/status_lights.h"

#include <atomic>
#include <initializer_list>

// One scene shows the same two-row list on the front and back screens, and a small model wraps the
// brightness control's record, state and subscription. An edit in the front list stores its value
// in the scene's atomics on the "Gui" thread and posts an event, and the scene's event handler
// sends it to the control. Changes come back through the model's subscription: model_changed drops
// reports that match the atomics and posts the others, and the handler then sets both lists. The
// model must exist before the scene is entered and outlast its exit. Called with an argument, the
// entry function just fills a menu descriptor.
#define TAG "BrightnessSettings"

extern "C" int32_t brightness_settings_entry(void* arg);

namespace {

// The model's mode, in the order of the selector's choices.
enum BrightnessModelMode : uint8_t {
    BrightnessModelModeManual = 0,
    BrightnessModelModeAuto = 1,
};

typedef void (*BrightnessModelCallback)(uint8_t mode, uint8_t level, void* context);

// The app's view of the brightness control.
struct BrightnessModel {
    BrightnessControl* ctrl;
    BrightnessModelCallback callback;
    void* callback_context;
    RovaStateSub* state_sub;
};

uint8_t model_mode_of(const BrightnessControlState& state) {
    return state.mode == BrightnessControlBrightnessModeAuto ? BrightnessModelModeAuto : BrightnessModelModeManual;
}

// The brightness control's thread (or the caller's, at subscription).
void state_changed(const void* item, void* context) {
    auto* model = static_cast<BrightnessModel*>(context);
    const auto* state = static_cast<const BrightnessControlState*>(item);
    if(model->callback) model->callback(model_mode_of(*state), state->brightness_setting, model->callback_context);
}

BrightnessModel* brightness_model_alloc() {
    auto* model = new BrightnessModel{};
    model->ctrl = static_cast<BrightnessControl*>(rova_record_open(RECORD_BRIGHTNESS_CONTROL));
    return model;
}

// Ends the old subscription before the callback and its context change, so that no report sees
// half of the new pair. The new pair is in place before subscribing, because the subscription
// reports the current state at once, on this thread. A null callback leaves the model
// unsubscribed.
void brightness_model_set_callback(BrightnessModel* model, BrightnessModelCallback callback, void* context) {
    if(model->state_sub) rova_state_unsubscribe(model->state_sub);
    model->state_sub = nullptr;
    model->callback = callback;
    model->callback_context = context;
    if(callback)
        model->state_sub = rova_state_subscribe(brightness_control_get_state(model->ctrl), state_changed, model);
}

void brightness_model_free(BrightnessModel* model) {
    // The subscription holds the model as its context, so it ends while the record is still open
    // and before the model is deleted.
    brightness_model_set_callback(model, nullptr, nullptr);
    rova_record_close(RECORD_BRIGHTNESS_CONTROL);
    delete model;
}

BrightnessControlState brightness_model_state(BrightnessModel* model) {
    BrightnessControlState state;
    rova_state_get(brightness_control_get_state(model->ctrl), &state);
    return state;
}

uint8_t brightness_model_get_mode(BrightnessModel* model) {
    return model_mode_of(brightness_model_state(model));
}

uint8_t brightness_model_get(BrightnessModel* model) {
    return brightness_model_state(model).brightness_setting;
}

void brightness_model_format(BrightnessModel* model, RovaString* out) {
    // One copy serves the test and the text, so the mode and the level belong to the same moment.
    // A manual setting of 45 gives "45%"; in auto mode the level is left out.
    const BrightnessControlState state = brightness_model_state(model);
    if(state.mode == BrightnessControlBrightnessModeAuto) {
        rova_string_set_str(out, "Auto");
    } else {
        rova_string_printf(out, "%hhu%%", state.brightness_setting);
    }
}

enum BrightnessEvent : uint32_t {
    BrightnessEventAboutToExit = 0,
    BrightnessEventModeChanged = 1,
    BrightnessEventLevelChanged = 2,
    BrightnessEventModelChanged = 3,
};

// Indexed by BrightnessModelMode: a new mode needs its text at the same position, and the count of
// 2 in build_list raised.
const char* const ModeTexts[] = {"Manual", "Auto"};
// Takes the place of the manual level when the scene opens in auto mode. If the user then picks
// Manual, and no level has come from elsewhere, the control is set to 50.
constexpr uint8_t LevelInAutoMode = 50;

struct VarItemListContainer {
    VarItemList* list;
    VarItem* items[2]; // the mode selector, the level spinbox
};

struct BrightnessApp {
    SettingsApp shell;
    StatusLights* status_lights;
    BrightnessModel* model;
};

struct SettingsSceneBrightness {
    VarItemListContainer front_container;
    VarItemListContainer back_container;
    // What the app last asked for or last took over from the control. The "Gui" thread and the
    // event handler write these two, and the control's thread reads them in model_changed, hence
    // the atomics.
    std::atomic<uint8_t> mode;
    std::atomic<uint8_t> brightness;
    BrightnessApp* app; // for the other threads' callbacks
};

BrightnessApp* of(void* context) {
    rova_check(context);
    return static_cast<BrightnessApp*>(context);
}

SettingsSceneBrightness* scene_of(BrightnessApp* app) {
    return static_cast<SettingsSceneBrightness*>(scene_manager_get_scene_data(app->shell.scene_manager, 0));
}

// Under the GUI lock.
void show_level(SettingsSceneBrightness* scene, bool visible) {
    var_item_set_visible(scene->front_container.items[1], visible);
    var_item_set_visible(scene->back_container.items[1], visible);
}

// "Gui" thread, the front list; the back twin steps with the same key.
void mode_changed(VarItem* item, void* context) {
    auto* scene = static_cast<SettingsSceneBrightness*>(context);
    const uint8_t mode =
        var_item_get_value(item) == BrightnessModelModeAuto ? BrightnessModelModeAuto : BrightnessModelModeManual;
    scene->mode.store(mode);
    show_level(scene, mode == BrightnessModelModeManual);
    settings_app_post_event(&scene->app->shell, BrightnessEventModeChanged);
}

// "Gui" thread, the front list.
void level_changed(VarItem* item, void* context) {
    auto* scene = static_cast<SettingsSceneBrightness*>(context);
    const int32_t level = var_item_get_value(item);
    scene->brightness.store(static_cast<uint8_t>(level));
    settings_app_post_event(&scene->app->shell, BrightnessEventLevelChanged);
}

// The brightness control's thread.
void model_changed(uint8_t mode, uint8_t level, void* context) {
    auto* scene = static_cast<SettingsSceneBrightness*>(context);
    if(mode == scene->mode.load() && (mode == BrightnessModelModeAuto || level == scene->brightness.load())) return;
    settings_app_post_event(&scene->app->shell, BrightnessEventModelChanged);
}

// Puts the mode in row 0 and the level in row 1, the positions that show_level and follow_model
// use. The side without callbacks reports nothing, so one key press isn't handled twice.
void build_list(VarItemListContainer* container, Widget* window, uint8_t mode, uint8_t level,
                SettingsSceneBrightness* scene, bool with_callbacks) {
    container->list = var_item_list_alloc(window);
    container->items[0] =
        var_item_list_add_selector(container->list, "Mode", nullptr, const_cast<const char**>(ModeTexts), 2,
                                   with_callbacks ? mode_changed : nullptr, with_callbacks ? scene : nullptr);
    var_item_set_value(container->items[0], mode);
    container->items[1] =
        var_item_list_add_spinbox(container->list, "Level", "%", 0, 100, 5, with_callbacks ? level_changed : nullptr,
                                  with_callbacks ? scene : nullptr);
    var_item_set_value(container->items[1], level);
    widget_set_scrollbar_enabled(var_item_list_get_base(container->list), true);
}

void brightness_enter(void* context) {
    BrightnessApp* app = of(context);
    SettingsSceneBrightness* scene = scene_of(app);
    scene->app = app;
    const uint8_t mode = brightness_model_get_mode(app->model);
    const uint8_t level = mode == BrightnessModelModeAuto ? LevelInAutoMode : brightness_model_get(app->model);
    scene->mode.store(mode);
    scene->brightness.store(level);
    gui_lock(app->shell.gui);
    build_list(&scene->front_container, app->shell.front_scene_window, mode, level, scene, true);
    build_list(&scene->back_container, app->shell.back_scene_window, mode, level, scene, false);
    show_level(scene, mode == BrightnessModelModeManual);
    gui_unlock(app->shell.gui);
    status_lights_run_preset(app->status_lights, StatusLightsPresetStaticColor, Color{0xFF, 0xFF, 0xFF, 0xFF});
    // Comes last, because the first report arrives at once and model_changed reads scene->app and
    // both atomics. With the atomics already set, that first report isn't taken for a change made
    // elsewhere.
    brightness_model_set_callback(app->model, model_changed, scene);
}

// Under the GUI lock: the lists follow a change made elsewhere.
void follow_model(SettingsSceneBrightness* scene, uint8_t mode, uint8_t level) {
    for(VarItemListContainer* container : {&scene->front_container, &scene->back_container}) {
        var_item_set_value(container->items[0], mode);
        if(mode == BrightnessModelModeAuto) {
            // A level being edited would be left hidden: the edit ends
            // unapplied and the mode row takes over.
            if(var_item_list_exit_edit_mode(container->list, false)) {
                var_item_list_enter_edit_mode(container->list, container->items[0]);
            } else {
                var_item_focus(container->items[0]);
            }
        } else {
            // In auto mode this row is left alone, so it keeps its last level while hidden.
            var_item_set_value(container->items[1], level);
        }
    }
    // Comes after the editing has ended, so the level row isn't hidden while it is still being
    // edited.
    show_level(scene, mode == BrightnessModelModeManual);
}

bool brightness_event(const SceneManagerEvent* event, void* context) {
    BrightnessApp* app = of(context);
    SettingsSceneBrightness* scene = scene_of(app);
    if(event->type == SceneManagerEventTypeBack) {
        settings_app_back_to_menu(&app->shell);
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    switch(event->event) {
    case BrightnessEventModeChanged:
        if(scene->mode.load() == BrightnessModelModeAuto) {
            brightness_control_set_auto_brightness(app->model->ctrl);
        } else {
            brightness_control_set_manual_brightness(app->model->ctrl, scene->brightness.load());
        }
        return true;
    // Quick steps may queue several of these events, and the handler reads the newest level for
    // them: steps to 45 and 50 before the first is handled send 50 twice.
    case BrightnessEventLevelChanged:
        brightness_control_set_manual_brightness(app->model->ctrl, scene->brightness.load());
        return true;
    // The event is just a signal: mode and level are read afresh, so an event handled late still
    // shows the current state.
    case BrightnessEventModelChanged: {
        const uint8_t mode = brightness_model_get_mode(app->model);
        const uint8_t level = brightness_model_get(app->model);
        scene->mode.store(mode);
        // In auto mode the old manual level is kept. With 70 stored and auto switched on
        // elsewhere, picking Manual in the list sends 70 again.
        if(mode == BrightnessModelModeManual) scene->brightness.store(level);
        gui_lock(app->shell.gui);
        follow_model(scene, mode, level);
        gui_unlock(app->shell.gui);
        return true;
    }
    default:
        return false;
    }
}

void brightness_exit(void* context) {
    BrightnessApp* app = of(context);
    SettingsSceneBrightness* scene = scene_of(app);
    // Done first, so that no report from the control reaches the scene while its lists are being
    // freed.
    brightness_model_set_callback(app->model, nullptr, nullptr);
    gui_lock(app->shell.gui);
    var_item_list_free(scene->front_container.list);
    var_item_list_free(scene->back_container.list);
    gui_unlock(app->shell.gui);
    scene->front_container = VarItemListContainer{};
    scene->back_container = VarItemListContainer{};
    status_lights_run_preset(app->status_lights, StatusLightsPresetOff, Color{});
}

const Scene brightness_scenes[] = {
    {brightness_enter, brightness_exit, brightness_event, sizeof(SettingsSceneBrightness)},
};

const SettingsAppConfig config = {
    .tag = TAG,
    .app_id = "brightness_settings",
    .input_queue_size = 8,
    .event_queue_size = 8,
    .event_size = sizeof(uint32_t),
    .scenes = brightness_scenes,
    .scene_count = 1,
    .nav_header_text = "SETTINGS",
    .nav_location = "BRIGHTNESS",
    .handle_event = nullptr,
    .about_to_exit_event = BrightnessEventAboutToExit,
    .leave_when_last_scene_left = false,
};

} // namespace

// With an argument it describes the app for the settings menu and returns without creating a
// shell; with null it runs the app until settings_app_run returns.
int32_t brightness_settings_entry(void* arg) {
    if(arg) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(arg);
        BrightnessModel* model = brightness_model_alloc();
        brightness_model_format(model, descriptor->menu_extra);
        brightness_model_free(model);
        rova_string_set_str(descriptor->front_title, "Brightness");
        rova_string_set_str(descriptor->back_title, "Brightness");
        rova_string_set_str(descriptor->front_icon, "/ext/apps_assets/brightness_settings/images/sun_front_8x8.image");
        rova_string_set_str(descriptor->back_icon, "/ext/apps_assets/brightness_settings/images/sun_back_11x11.image");
        descriptor->display_in_menu = true;
        return 0;
    }
    auto* app = new BrightnessApp{};
    app->status_lights = static_cast<StatusLights*>(rova_record_open(RECORD_STATUS_LIGHTS));
    // Needed before the first scene, since brightness_enter reads the model and sets the lights.
    app->model = brightness_model_alloc();
    settings_app_init(&app->shell, &config, app);
    scene_manager_next_scene(app->shell.scene_manager, 0);
    settings_app_run(&app->shell);
    // The scene's exit still uses the shell's GUI, the model and the status lights, so these are
    // released after it.
    settings_app_exit_scenes(&app->shell);
    settings_app_deinit(&app->shell);
    brightness_model_free(app->model);
    rova_record_close(RECORD_STATUS_LIGHTS);
    delete app;
    return 0;
}
