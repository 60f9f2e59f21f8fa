/* Inside the Wi-Fi service: its object, the request message and the pieces
 * the service's files share. Not for callers. */
#pragma once

#include "wifi/wifi.h"
#include "intercom_protocol/wifi_protocol.h"

#include "intercom/intercom.h"

#include <lwip/netif.h>

#include <array>
#include <atomic>
#include <mutex>

struct DhcpClient;

/* The API request inside the device. status and lock are NULL for a
 * scheduled request, which has no caller. */
struct WifiMessage {
    WifiRequestType request_type;
    WifiStatus* status;
    union {
        struct {
            WifiCredentials credentials;
            WifiIpConfig ip_config;
        } connect;
        struct {
            WifiScanResult* results;
            uint8_t* count;
            uint8_t max_count;
        } scan;
        struct {
            WifiInfo* info;
        } get_info;
    } data;
    RovaEventFlag* lock;
};

constexpr uint32_t WifiEventRequest = 1u << 1;
constexpr uint32_t WifiEventResponseTimeout = 1u << 2;

struct Wifi {
    RovaEventLoop* event_loop;
    RovaMessageQueue* override_queue;
    RovaMessageQueue* response_queue;
    RovaSemaphore* api_lock;
    RovaSemaphore* dhcp_semaphore;
    RovaState* state;
    Intercom* intercom;
    IntercomChannel* control_channel;
    IntercomChannel* data_channel;
    std::array<char, 64> dhcp_host_name;
    struct netif netif;
    bool netif_added;
    DhcpClient* dhcp;
    /* The DNS server in use: the DHCP server's or the static one. */
    WifiIpv4 dns;

    /* A request handed over by its caller, taken by the service thread.
     * Guarded by pending_mutex: an override may release its caller first. */
    std::mutex pending_mutex;
    WifiMessage pending;
    bool has_pending;
    /* The lock's holder has not handed its request over yet when an
     * override takes the lock: that request is refused on arrival. */
    bool revoke_next;

    /* The request being served; `busy` while it holds the API lock. Service
     * thread only. */
    WifiMessage current;
    bool busy;
    bool awaiting_response;
    RovaEventLoopTimer* response_timer;
    uint8_t request_buffer[WIFI_REQUEST_SIZE];

    /* Limits of the waits on the co-processor and on DHCP. */
    std::atomic<uint32_t> response_timeout_ms;
    std::atomic<uint32_t> dhcp_timeout_ms;
};

/* The state machine: every change goes through here (service thread). */
void wifi_state_to_unknown(Wifi* wifi);
void wifi_state_to_disconnected(Wifi* wifi);
void wifi_state_to_connecting(Wifi* wifi, const WifiCredentials* credentials);
void wifi_state_to_connected(Wifi* wifi, const WifiIpConfig* ip_config);
void wifi_state_to_disconnecting(Wifi* wifi);
void wifi_state_to_reconnecting(Wifi* wifi);
WifiState wifi_state_current(Wifi* wifi);
/* Copies the report's radio facts into the state. */
void wifi_state_update_link(Wifi* wifi, const WifiBackendInfo* info);
void wifi_info_reset(WifiInfo* info);

/* The saved network, in the service's own "/data/settings.json". Service
 * thread only. */
struct WifiSettingsV1 {
    WifiCredentials credentials;
    WifiIpConfig ip_config;
};
void wifi_settings_load(WifiSettingsV1* settings);
bool wifi_settings_save(const WifiSettingsV1* settings);
bool wifi_settings_reset(void);

/* The netif "WL", under the lwIP core lock. Service thread only. */
void wifi_netif_setup(Wifi* wifi, const uint8_t mac[6]);
bool wifi_netif_up(Wifi* wifi, const WifiIpConfig* ip_config);
void wifi_netif_down(Wifi* wifi);
void wifi_netif_read_config(Wifi* wifi, WifiIpConfig* config);

/* "Ovrelta", or "Ovrelta <device name>" for any other name. */
// Copies a scan answer's results for the caller: at most the protocol's
// maximum and `max_count`, each name cut to a terminated text (the
// co-processor's bytes may lack the NUL). Returns how many. Pure.
uint8_t wifi_take_scan_results(const WifiScanResults& scan, WifiScanResult* results, uint8_t max_count);

void wifi_build_dhcp_host_name(const char* device_name, char* text, size_t size);
