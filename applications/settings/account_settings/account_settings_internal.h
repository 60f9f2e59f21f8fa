// The account app's object, events and scenes, shared by its files.
#pragma once

#include "account_model.h"
#include "account_views.h"

#include "settings_app/settings_app.h"
#include "settings_app/settings_app_views.h"

#include "wifi/wifi.h"

#include <time.h>

// Numbers below 7 belong to the app and are sent by the model, the Wi-Fi callback or the shell.
// Scenes count their own events from AppEventSceneEventsStart, so a new app event must move that
// value up.
enum AppEvent : uint8_t {
    AppEventAboutToExit = 0,
    AppEventAccountStateChange = 1,
    AppEventAccountLinkPin = 2,
    AppEventAccountLinkPinTimeout = 3,
    AppEventAccountLinkDone = 4,
    AppEventAccountUnlinked = 5,
    AppEventWifiDisconnected = 6,
    AppEventSceneEventsStart = 7,
};

// The link part has meaning only with AppEventAccountLinkPin. pin holds 4 characters and the
// terminator.
struct AccountSettingsEvent {
    uint32_t event; // AppEvent, or a scene's own event from 7 on
    struct {
        char pin[5];
        time_t valid_untill;
    } link;
};

// AccountSceneCount sizes the scene table and is the config's scene_count, so a new scene goes
// before it.
enum AccountSceneId : uint32_t {
    AccountSceneConnecting = 0,
    AccountSceneNotLinkedMenu = 1,
    AccountSceneLinkPin = 2,
    AccountSceneLinkedInfo = 3,
    AccountSceneLinkedMenu = 4,
    AccountSceneUnlink = 5,
    AccountSceneError = 6,
    AccountSceneCount = 7,
};

struct StatusLights;
struct BrightnessControl;

// Created by account_settings_alloc and handed to callbacks as their context. The model is owned;
// the lights, brightness and Wi-Fi pointers come from records that account_settings_free closes.
struct AccountSettings {
    SettingsApp shell;
    StatusLights* status_lights;
    BrightnessControl* brightness_control;
    Wifi* wifi;
    AccountModel* model;
    RovaStateSub* wifi_state_sub;
    // Filled by handle_event just before the scene hears of the new PIN.
    char link_pin[5];
    time_t pin_valid_untill;
};

extern const Scene account_settings_scenes[AccountSceneCount];

bool account_settings_send_custom_event(AccountSettings* app, uint32_t event);
// "a...@example.org" from "ada@example.org"; empty without an "@".
void account_settings_get_short_email(AccountSettings* app, RovaString* out);
