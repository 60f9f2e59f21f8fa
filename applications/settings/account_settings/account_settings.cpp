// The account settings app: its entry, its object and the road of the
// events of other threads into its queue.
#include "account_settings_internal.h"

#include "settings_helpers/settings_app_descriptor.h"

#include "brightness_control/brightness_control.h"
#include "status_lights/status_lights.h"

#include <cstring>

#define TAG "AccountSettings"

extern "C" int32_t account_settings_entry(void* arg);

namespace {

constexpr const char* IconFrontOk = "/ext/apps_assets/account_settings/images/account_front_ok_8x8.image";
constexpr const char* IconFrontGray = "/ext/apps_assets/account_settings/images/account_front_gray_8x8.image";
constexpr const char* IconBack = "/ext/apps_assets/account_settings/images/account_back_11x11.image";

// The MQTT thread or the timer task: only posts.
void model_callback(AccountModelEvent event, const char* pin, time_t valid_untill, void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    AccountSettingsEvent message{};
    switch(event) {
    case AccountModelEventStateChange:
        message.event = AppEventAccountStateChange;
        break;
    case AccountModelEventPinGot:
        // A PIN event needs its text, so a null pin stops here instead of reaching strncpy; the
        // other events leave pin unread.
        rova_check(pin);
        message.event = AppEventAccountLinkPin;
        // Copies at most 4 characters into the 5-byte field; the zeroed message supplies the
        // terminator. "1234" arrives whole, while "12345" would be cut to "1234".
        strncpy(message.link.pin, pin, sizeof(message.link.pin) - 1);
        message.link.valid_untill = valid_untill;
        break;
    case AccountModelEventPinTimeout:
        message.event = AppEventAccountLinkPinTimeout;
        break;
    case AccountModelEventLinkDone:
        message.event = AppEventAccountLinkDone;
        break;
    case AccountModelEventUnlinked:
        message.event = AppEventAccountUnlinked;
        break;
    }
    // This runs on a foreign thread, so app fields and scenes stay untouched here; handle_event
    // picks the message up later from the app's queue.
    settings_app_post(&app->shell, &message);
}

// The changing thread (mostly the Wi-Fi service's), or this one at once.
void wifi_state_callback(const void* value, void* context) {
    // Only the loss of the connection is passed on; other Wi-Fi states are dropped without an
    // event.
    if(static_cast<const WifiInfo*>(value)->state == WifiStateDisconnected)
        account_settings_send_custom_event(static_cast<AccountSettings*>(context), AppEventWifiDisconnected);
}

// Takes a queued AccountSettingsEvent and hands its number to the current scene. Scenes get only
// that number, so the PIN and its end time are first stored in the app object, where a scene
// handling AppEventAccountLinkPin can read them.
void handle_event(const void* message, void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    const auto* event = static_cast<const AccountSettingsEvent*>(message);
    if(event->event == AppEventAccountLinkPin) {
        memcpy(app->link_pin, event->link.pin, sizeof(app->link_pin));
        // Ends the string whatever the sender put in the last byte, so link_pin can be used as a C
        // string.
        app->link_pin[sizeof(app->link_pin) - 1] = '\0';
        app->pin_valid_untill = event->link.valid_untill;
    }
    scene_manager_handle_custom_event(app->shell.scene_manager, event->event);
}

// event_size must stay the size of AccountSettingsEvent: model_callback and
// account_settings_send_custom_event both post that struct, and handle_event casts the message
// back to it.
const SettingsAppConfig config = {
    .tag = TAG,
    .app_id = "account_settings",
    .input_queue_size = 4,
    .event_queue_size = 4,
    .event_size = sizeof(AccountSettingsEvent),
    .scenes = account_settings_scenes,
    .scene_count = AccountSceneCount,
    .nav_header_text = nullptr,
    .nav_location = "ACCOUNT",
    .handle_event = handle_event,
    .about_to_exit_event = AppEventAboutToExit,
    .leave_when_last_scene_left = false,
};

// Builds the app and picks its first screen. The shell comes first because the model and Wi-Fi
// callbacks post into it and may fire as soon as they are registered.
AccountSettings* account_settings_alloc() {
    auto* app = new AccountSettings{};
    settings_app_init(&app->shell, &config, app);
    app->status_lights = static_cast<StatusLights*>(rova_record_open(RECORD_STATUS_LIGHTS));
    app->brightness_control = static_cast<BrightnessControl*>(rova_record_open(RECORD_BRIGHTNESS_CONTROL));
    app->wifi = static_cast<Wifi*>(rova_record_open(RECORD_WIFI));
    app->model = account_model_alloc();
    account_model_set_event_callback(app->model, model_callback, app);

    WifiInfo wifi_info{};
    wifi_get_info(app->wifi, &wifi_info);
    app->wifi_state_sub = rova_state_subscribe(wifi_get_state(app->wifi), wifi_state_callback, app);

    // The order of these tests matters. A linked account shows its info even without Wi-Fi; only
    // an unlinked one needs the network, so a missing connection opens the Wi-Fi app and no scene
    // of this app. With Wi-Fi up, the model's state decides between the link menu and the
    // connecting screen.
    if(account_model_is_linked(app->model)) {
        scene_manager_next_scene(app->shell.scene_manager, AccountSceneLinkedInfo);
    } else if(wifi_info.state == WifiStateDisconnected) {
        settings_app_open(&app->shell, SETTINGS_APP_WIFI_ID);
    } else if(account_model_get_state(app->model) == AccountModelStateConnectedNotLinked) {
        scene_manager_next_scene(app->shell.scene_manager, AccountSceneNotLinkedMenu);
    } else {
        scene_manager_next_scene(app->shell.scene_manager, AccountSceneConnecting);
    }
    return app;
}

// Undoes account_settings_alloc. The Wi-Fi subscription and the model go before the shell, since
// their callbacks post into its queue, and the subscription ends while the Wi-Fi record is still
// open.
void account_settings_free(AccountSettings* app) {
    // The scenes first: they use the model and the records.
    settings_app_exit_scenes(&app->shell);
    rova_state_unsubscribe(app->wifi_state_sub);
    account_model_free(app->model);
    rova_record_close(RECORD_WIFI);
    rova_record_close(RECORD_BRIGHTNESS_CONTROL);
    rova_record_close(RECORD_STATUS_LIGHTS);
    settings_app_deinit(&app->shell);
    delete app;
}

// Fills the menu entry without starting the app: a short-lived model is asked only whether an
// account is linked, which picks the green-state or gray front icon. It must be freed here, as no
// app object owns it.
void describe(SettingsAppDescriptor* descriptor) {
    AccountModel* model = account_model_alloc();
    const bool linked = account_model_is_linked(model);
    account_model_free(model);
    rova_string_set_str(descriptor->front_title, "Account");
    rova_string_set_str(descriptor->back_title, "Account");
    rova_string_set_str(descriptor->front_icon, linked ? IconFrontOk : IconFrontGray);
    rova_string_set_str(descriptor->back_icon, IconBack);
    rova_string_reset(descriptor->menu_extra);
    descriptor->display_in_menu = true;
}

} // namespace

// Posts an event that has only a number; the link part stays zero. The result is that of
// settings_app_post, so a caller that must not lose the event has to look at it.
bool account_settings_send_custom_event(AccountSettings* app, uint32_t event) {
    rova_check(app);
    AccountSettingsEvent message{};
    message.event = event;
    return settings_app_post(&app->shell, &message);
}

void account_settings_get_short_email(AccountSettings* app, RovaString* out) {
    rova_check(app && out);
    RovaString* email = rova_string_alloc();
    account_model_get_email(app->model, email);
    const char* text = rova_string_get_cstr(email);
    const char* at = strchr(text, '@');
    // Joins the first character with everything from the first "@" on. out is written only when
    // the address has an "@"; otherwise it keeps what the caller passed in.
    if(text[0] && at) rova_string_printf(out, "%c...%s", text[0], at);
    // text and at point into email, so it can be freed only after the print.
    rova_string_free(email);
}

int32_t account_settings_entry(void* arg) {
    // A non-null arg is a descriptor to fill, and the call returns at once; a null arg runs the
    // app until settings_app_run returns.
    if(arg) {
        describe(static_cast<SettingsAppDescriptor*>(arg));
        return 0;
    }
    AccountSettings* app = account_settings_alloc();
    settings_app_run(&app->shell);
    account_settings_free(app);
    return 0;
}
