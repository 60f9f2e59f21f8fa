// The Wi-Fi settings app: its entry and its object.
#include "wifi_settings_internal.h"

#include "settings_helpers/settings_app_descriptor.h"

// The entry point serves two kinds of call. Given a descriptor, it fills in the menu title and the
// icons for the current Wi-Fi state and returns at once; given none, it builds the app, runs the
// shell's loop and tears it down again. In a run, a change in the model reaches the scenes as an
// event posted to the shell.
#define TAG "WifiSettings"

extern "C" int32_t wifi_settings_entry(void* arg);

namespace {

// The thread that changed the Wi-Fi state: only posts.
void state_callback(void* context) {
    settings_app_post_event(&static_cast<WifiSettingsApp*>(context)->shell, WifiSettingsEventStateChanged);
}

// Events are WifiSettingsEvent values, whose underlying type is uint32_t, so event_size has to
// follow that enum if its type changes.
const SettingsAppConfig config = {
    .tag = TAG,
    .app_id = "wifi_settings",
    .input_queue_size = 4,
    .event_queue_size = 8,
    .event_size = sizeof(uint32_t),
    .scenes = wifi_settings_scenes,
    .scene_count = WifiSceneCount,
    .nav_header_text = nullptr,
    .nav_location = "WI-FI",
    .handle_event = nullptr,
    .about_to_exit_event = WifiSettingsEventAboutToExit,
    .leave_when_last_scene_left = false,
};

void describe(SettingsAppDescriptor* descriptor) {
    WifiModel* model = wifi_model_alloc();
    const WifiModelState state = wifi_model_get_state(model);
    wifi_model_free(model);
    // Indexed by WifiModelState, so the rows must keep the enum's order: gray for 0, error for 1,
    // ok for 2. Column 0 is the front icon, column 1 the back one; a new state needs a new row.
    static const char* const icons[][2] = {
        {"/ext/apps_assets/wifi_settings/images/wifi_front_gray_8x8.image",
         "/ext/apps_assets/wifi_settings/images/wifi_back_11x11.image"},
        {"/ext/apps_assets/wifi_settings/images/wifi_front_error_8x8.image",
         "/ext/apps_assets/wifi_settings/images/wifi_back_error_11x11.image"},
        {"/ext/apps_assets/wifi_settings/images/wifi_front_ok_8x8.image",
         "/ext/apps_assets/wifi_settings/images/wifi_back_ok_11x11.image"},
    };
    rova_string_set_str(descriptor->front_title, "Wi-Fi");
    rova_string_set_str(descriptor->back_title, "Wi-Fi");
    rova_string_set_str(descriptor->front_icon, icons[state][0]);
    rova_string_set_str(descriptor->back_icon, icons[state][1]);
    rova_string_reset(descriptor->menu_extra);
    descriptor->display_in_menu = true;
}

} // namespace

int32_t wifi_settings_entry(void* arg) {
    if(arg) {
        describe(static_cast<SettingsAppDescriptor*>(arg));
        return 0;
    }
    auto* app = new WifiSettingsApp{};
    settings_app_init(&app->shell, &config, app);
    app->model = wifi_model_alloc();
    // Registered before the state is read below, so a change between the two steps still arrives
    // as an event.
    wifi_model_set_state_callback(app->model, state_callback, app);
    scene_manager_next_scene(app->shell.scene_manager, wifi_model_get_state(app->model) == WifiModelStateNotConfigured
                                                           ? WifiSceneNotConnected
                                                           : WifiSceneState);
    settings_app_run(&app->shell);
    settings_app_exit_scenes(&app->shell);
    // The model goes before the shell, because its callback posts to the shell's event queue.
    wifi_model_free(app->model);
    settings_app_deinit(&app->shell);
    delete app;
    return 0;
}
