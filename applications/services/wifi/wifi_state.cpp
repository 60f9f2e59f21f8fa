// The observable Wi-Fi state and the only transitions it may take. Every
// change edits the value in place under the state's lock and so notifies the
// subscribers once.
#include "wifi_internal.h"

#include <cstring>

namespace {

// One row a source state: the targets it may go to.
struct Transition {
    // The state being left; the row is found by this field and not by its place in the table.
    WifiState from;
    uint8_t allowed; // bit per target state
    const char* crash_text;
};

// The mask is a uint8_t, so it has room for states with values 0 to 7.
constexpr uint8_t bit(WifiState state) {
    return uint8_t(1u << state);
}

// From Connecting, Connected passes as its bit is set, while Reconnecting crashes with the row's
// text. No row lists Unknown as a target; begin() handles that one itself.
constexpr Transition transitions[] = {
    {WifiStateUnknown, bit(WifiStateDisconnected), "Invalid transition from WifiStateUnknown"},
    {WifiStateDisconnected, bit(WifiStateConnecting), "Invalid transition from WifiStateDisconnected"},
    {WifiStateConnected, bit(WifiStateDisconnecting) | bit(WifiStateReconnecting),
     "Invalid transition from WifiStateConnected"},
    {WifiStateConnecting, bit(WifiStateConnected) | bit(WifiStateDisconnected) | bit(WifiStateDisconnecting),
     "Invalid transition from WifiStateConnecting"},
    {WifiStateDisconnecting, bit(WifiStateDisconnected), "Invalid transition from WifiStateDisconnecting"},
    {WifiStateReconnecting, bit(WifiStateDisconnected) | bit(WifiStateConnected) | bit(WifiStateDisconnecting),
     "Invalid transition from WifiStateReconnecting"},
};

// Locks the state and checks that `to` may follow; the caller edits and
// releases.
WifiInfo* begin(Wifi* wifi, WifiState to) {
    // The lock taken here stays held on return. Each caller must end with finish(), or other users
    // of the state would be kept waiting.
    auto* info = static_cast<WifiInfo*>(rova_state_acquire(wifi->state));
    if(info->state >= WifiStateMax) rova_crash("Invalid WifiState value");
    // Unknown can be reached from each state except itself, so it needs no row.
    if(to == WifiStateUnknown) {
        if(info->state == WifiStateUnknown) rova_crash("Invalid transition to WifiStateUnknown");
        return info;
    }
    for(const Transition& row : transitions)
        if(row.from == info->state && !(row.allowed & bit(to))) rova_crash(row.crash_text);
    return info;
}

void finish(Wifi* wifi, WifiInfo* info, WifiState to) {
    // Written last, so the edits before it can still read the state being left.
    info->state = to;
    rova_state_release(wifi->state);
}

} // namespace

void wifi_info_reset(WifiInfo* info) {
    // This also clears the state field, so a transition may call it only after begin() has checked
    // the old state and before finish() sets the new one.
    memset(info, 0, sizeof(*info));
    info->rssi = WIFI_RSSI_RESET;
}

WifiState wifi_state_current(Wifi* wifi) {
    // Works on a copy, so the answer may be out of date once a transition runs on another thread.
    WifiInfo info;
    rova_state_get(wifi->state, &info);
    if(info.state >= WifiStateMax) rova_crash("Invalid WifiState value");
    return info.state;
}

void wifi_state_to_unknown(Wifi* wifi) {
    WifiInfo* info = begin(wifi, WifiStateUnknown);
    wifi_info_reset(info);
    finish(wifi, info, WifiStateUnknown);
}

void wifi_state_to_disconnected(Wifi* wifi) {
    WifiInfo* info = begin(wifi, WifiStateDisconnected);
    // A failed attempt keeps the SSID it tried, for the settings apps.
    if(info->state != WifiStateConnecting) wifi_info_reset(info);
    finish(wifi, info, WifiStateDisconnected);
}

void wifi_state_to_connecting(Wifi* wifi, const WifiCredentials* credentials) {
    WifiInfo* info = begin(wifi, WifiStateConnecting);
    memset(info->ssid, 0, sizeof(info->ssid));
    // Copies at most one byte less than the array, which was zeroed just before, so the SSID is
    // terminated even if the source is not.
    memcpy(info->ssid, credentials->ssid, strnlen(credentials->ssid, sizeof(info->ssid) - 1));
    info->security_mode = credentials->security_mode;
    finish(wifi, info, WifiStateConnecting);
}

void wifi_state_to_connected(Wifi* wifi, const WifiIpConfig* ip_config) {
    WifiInfo* info = begin(wifi, WifiStateConnected);
    info->ip_config = *ip_config;
    finish(wifi, info, WifiStateConnected);
}

void wifi_state_to_disconnecting(Wifi* wifi) {
    WifiInfo* info = begin(wifi, WifiStateDisconnecting);
    finish(wifi, info, WifiStateDisconnecting);
}

void wifi_state_to_reconnecting(Wifi* wifi) {
    WifiInfo* info = begin(wifi, WifiStateReconnecting);
    finish(wifi, info, WifiStateReconnecting);
}

void wifi_state_update_link(Wifi* wifi, const WifiBackendInfo* report) {
    // Takes the lock directly instead of through begin(), as the state itself does not change and
    // no transition has to be checked.
    auto* info = static_cast<WifiInfo*>(rova_state_acquire(wifi->state));
    memcpy(info->bssid, report->bssid, sizeof(info->bssid));
    info->channel = report->channel;
    info->rssi = report->rssi;
    rova_state_release(wifi->state);
}
