/*
 * Wraps the Wi-Fi service for the app's scenes. A change of the service's state reaches
 * state_changed, which calls the one registered callback under a mutex; the callback gets no state
 * and has to ask for it. The getters keep no cache: each fetches fresh information from the
 * service.
 */
#include "wifi_settings_internal.h"

#include <cstdio>

struct WifiModel {
    Wifi* wifi;
    RovaStateSub* state_sub;
    RovaMutex* callback_mutex; // the callback is read on the changing thread
    WifiModelStateCallback callback;
    void* context;
};

namespace {

void state_changed(const void*, void* context) {
    auto* model = static_cast<WifiModel*>(context);
    // The mutex is held through the call, so clearing the callback waits for a running one to
    // finish. A callback that set a new callback would try to take this same mutex again.
    rova_mutex_acquire(model->callback_mutex, RovaWaitForever);
    if(model->callback) model->callback(model->context);
    rova_mutex_release(model->callback_mutex);
}

WifiInfo info_of(WifiModel* model) {
    WifiInfo info{};
    wifi_get_info(model->wifi, &info);
    return info;
}

} // namespace

WifiModel* wifi_model_alloc() {
    auto* model = new WifiModel{};
    model->callback_mutex = rova_mutex_alloc(RovaMutexTypeNormal);
    model->wifi = static_cast<Wifi*>(rova_record_open(RECORD_WIFI));
    // Comes last, because state_changed may run once subscribed and needs the mutex.
    model->state_sub = rova_state_subscribe(wifi_get_state(model->wifi), state_changed, model);
    return model;
}

void wifi_model_free(WifiModel* model) {
    rova_check(model);
    // Callbacks stop first, then the subscription; the mutex outlives both.
    wifi_model_set_state_callback(model, nullptr, nullptr);
    rova_state_unsubscribe(model->state_sub);
    rova_record_close(RECORD_WIFI);
    rova_mutex_free(model->callback_mutex);
    delete model;
}

void wifi_model_set_state_callback(WifiModel* model, WifiModelStateCallback callback, void* context) {
    rova_check(model);
    rova_mutex_acquire(model->callback_mutex, RovaWaitForever);
    model->callback = callback;
    model->context = context;
    rova_mutex_release(model->callback_mutex);
}

WifiModelState wifi_model_get_state(WifiModel* model) {
    switch(info_of(model).state) {
    // The names shift here: the service's disconnected state means no network is configured, while
    // every state other than connected, such as a link in progress, becomes the model's
    // disconnected.
    case WifiStateDisconnected:
        return WifiModelStateNotConfigured;
    case WifiStateConnected:
        return WifiModelStateConnected;
    default:
        return WifiModelStateDisconnected;
    }
}

void wifi_model_get_ssid(WifiModel* model, RovaString* out) {
    rova_check(out);
    rova_string_set_str(out, info_of(model).ssid);
}

void wifi_model_get_ip(WifiModel* model, RovaString* out) {
    rova_check(out);
    const WifiInfo info = info_of(model);
    if(info.ip_config.type == WifiIpTypeV4) {
        char text[16];
        wifi_format_ipv4(&info.ip_config.ip4.address, text, sizeof(text));
        rova_string_set_str(out, text);
    } else {
        rova_string_set_str(out, "IP v6");
    }
}

void wifi_model_forget(WifiModel* model) {
    wifi_disconnect(model->wifi);
    wifi_forget(model->wifi);
}
