// The Wi-Fi app's object, model, views and scenes, shared by its files.
#pragma once

#include "settings_app/settings_app.h"
#include "settings_app/settings_app_views.h"

#include "wifi/wifi.h"

enum WifiModelState : uint8_t {
    WifiModelStateNotConfigured = 0,
    WifiModelStateDisconnected = 1,
    WifiModelStateConnected = 2,
};

// The app's view of the Wi-Fi service; the callback runs on the thread that
// changes the state and must only post.
struct WifiModel;
typedef void (*WifiModelStateCallback)(void* context);

WifiModel* wifi_model_alloc();
void wifi_model_free(WifiModel* model);
void wifi_model_set_state_callback(WifiModel* model, WifiModelStateCallback callback, void* context);
WifiModelState wifi_model_get_state(WifiModel* model);
void wifi_model_get_ssid(WifiModel* model, RovaString* out);
// "a.b.c.d" for IPv4, else "IP v6".
void wifi_model_get_ip(WifiModel* model, RovaString* out);
// Disconnects, then forgets the saved network; blocks until both are done.
void wifi_model_forget(WifiModel* model);

// Views, under the GUI lock.
struct WifiStateView;
struct WifiInfoView;
struct WifiNotConnectedView;
WifiStateView* wifi_state_view_front_alloc(Widget* parent);
WifiStateView* wifi_state_view_back_alloc(Widget* parent);
void wifi_state_view_free(WifiStateView* view);
void wifi_state_view_set_state(WifiStateView* view, bool connected, const char* ssid);
WifiInfoView* wifi_info_view_front_alloc(Widget* parent);
WifiInfoView* wifi_info_view_back_alloc(Widget* parent);
void wifi_info_view_free(WifiInfoView* view);
void wifi_info_view_set_address(WifiInfoView* view, bool connected, const char* address);
WifiNotConnectedView* wifi_not_connected_view_alloc(Widget* parent);
void wifi_not_connected_view_free(WifiNotConnectedView* view);

enum WifiSettingsEvent : uint32_t {
    WifiSettingsEventAboutToExit = 0,
    WifiSettingsEventStateChanged = 1,
    WifiSettingsEventScene2 = 2,
    WifiSettingsEventScene3 = 3,
};

enum WifiSceneId : uint32_t {
    WifiSceneNotConnected = 0,
    WifiSceneState = 1,
    WifiSceneMenu = 2,
    WifiSceneInfo = 3,
    WifiSceneForget = 4,
    WifiSceneDisconnecting = 5,
    WifiSceneCount = 6,
};

struct WifiSettingsApp {
    SettingsApp shell;
    WifiModel* model;
};

extern const Scene wifi_settings_scenes[WifiSceneCount];
