// The system settings app: its entry and its object.
#include "system_settings_internal.h"

#include "settings_helpers/settings_app_descriptor.h"

#define TAG "SystemSettings"

extern "C" int32_t system_settings_entry(void* arg);

namespace {

// The entry hands this table to settings_app_init. event_size matches the uint32_t width of the
// scene ids, and scene_count comes from the enum, so the table and its count change together.
const SettingsAppConfig config = {
    .tag = TAG,
    .app_id = "system_settings",
    .input_queue_size = 4,
    .event_queue_size = 4,
    .event_size = sizeof(uint32_t),
    .scenes = system_settings_scenes,
    .scene_count = SystemSceneCount,
    .nav_header_text = nullptr,
    .nav_location = "SYSTEM",
    .handle_event = nullptr,
    .about_to_exit_event = 0,
    .leave_when_last_scene_left = false,
};

} // namespace

// It has two modes. With an argument it only fills in the descriptor and returns, creating no app
// and opening no records; with null it runs the app until settings_app_run returns.
int32_t system_settings_entry(void* arg) {
    if(arg) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(arg);
        rova_string_set_str(descriptor->front_title, "System");
        rova_string_set_str(descriptor->back_title, "System");
        rova_string_set_str(descriptor->front_icon,
                            "/ext/apps_assets/system_settings/images/system_settings_front_8x8.image");
        rova_string_set_str(descriptor->back_icon,
                            "/ext/apps_assets/system_settings/images/system_settings_back_11x11.image");
        rova_string_reset(descriptor->menu_extra);
        descriptor->display_in_menu = true;
        return 0;
    }
    auto* app = new SystemSettings{};
    settings_app_init(&app->shell, &config, app);
    app->power = static_cast<Power*>(rova_record_open(RECORD_POWER));
    app->updater = static_cast<Updater*>(rova_record_open(RECORD_UPDATER));
    // Both records are open by now, so scene code can use app->power and app->updater from the
    // first scene on.
    scene_manager_next_scene(app->shell.scene_manager, SystemSceneMain);
    settings_app_run(&app->shell);
    // The scenes exit while the records and the shell still exist. The shell is a member of app,
    // so it is torn down before the delete.
    settings_app_exit_scenes(&app->shell);
    rova_record_close(RECORD_UPDATER);
    rova_record_close(RECORD_POWER);
    settings_app_deinit(&app->shell);
    delete app;
    return 0;
}
