/*
 * The Wi-Fi service ("WifiSrv", record "wifi"): makes the co-processor's
 * Wi-Fi station the device's network interface "WL". The co-processor does
 * the radio work; the device runs the IP stack, DHCP or a static
 * configuration, keeps the observable Wi-Fi state and the saved network.
 *
 * Every function takes the Wifi* of the record "wifi"; a NULL object or a
 * NULL required pointer stops the system. The blocking requests (scan,
 * connect, disconnect, forget) may be called from any thread but the
 * service's own: they wait up to 5000 ms for an earlier request to finish
 * (then answer WifiStatusTimeout without sending anything) and then until
 * the service answers.
 */
#pragma once

#include "rova/rova.h"
#include "intercom_protocol/wifi_protocol.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_WIFI "wifi"

#define WIFI_RSSI_RESET (-99)

typedef uint8_t WifiState;
enum {
    WifiStateUnknown = 0,
    WifiStateDisconnected = 1,
    WifiStateConnected = 2,
    WifiStateConnecting = 3,
    WifiStateDisconnecting = 4,
    WifiStateReconnecting = 5,
    WifiStateMax = 6,
};

typedef uint8_t WifiIpManagement;
enum {
    WifiIpManagementStatic = 0,
    WifiIpManagementDynamic = 1,
};

typedef uint8_t WifiIpType;
enum {
    WifiIpTypeV4 = 0,
    WifiIpTypeV6 = 1,
};

/* One IPv4 address in network order. */
typedef union {
    uint8_t bytes[4];
    uint32_t addr;
} WifiIpv4;

/* Eight 16-bit groups, each in network order. */
typedef union {
    uint8_t bytes[16];
    uint16_t groups[8];
} WifiIpv6;

typedef struct {
    WifiIpv4 address;
    WifiIpv4 gateway;
    WifiIpv4 mask;
    WifiIpv4 dns;
} WifiIpv4Settings;

typedef struct {
    WifiIpv6 local;
    WifiIpv6 global;
    WifiIpv6 gateway;
} WifiIpv6Settings;

typedef struct {
    WifiIpManagement mgmt;
    WifiIpType type;
    WifiIpv4Settings ip4;
    WifiIpv6Settings ip6;
} WifiIpConfig;

/* The value of the state object. A reset one is all zero with rssi -99. */
typedef struct {
    char ssid[WIFI_SSID_SIZE];
    uint8_t bssid[WIFI_BSSID_SIZE];
    int32_t rssi; /* dBm */
    uint16_t channel;
    WifiSecurityMode security_mode;
    WifiIpConfig ip_config; /* the configuration in use */
    WifiState state;
} WifiInfo;

typedef struct Wifi Wifi;

/* The service thread's body (row "WifiSrv" of the service table). */
int32_t wifi_srv(void* context);

/* Any thread. The state object of WifiInfo: a subscriber is called at once
 * with the current value, then after every change, on the changing thread
 * (mostly the service's). */
RovaState* wifi_get_state(Wifi* wifi);

/* Any thread, no wait beyond the state's lock. Copies the current WifiInfo;
 * returns WifiStatusOk. */
WifiStatus wifi_get_info(Wifi* wifi, WifiInfo* info);

/* Blocking scan, only while Disconnected. Copies at most max_count (1..255)
 * results in the co-processor's order and stores their number in *count. */
WifiStatus wifi_scan(Wifi* wifi, WifiScanResult* results, uint8_t* count, uint8_t max_count);

/* Blocking connect, only while Disconnected. On success the credentials and
 * the IP configuration become the saved network. */
WifiStatus wifi_connect(Wifi* wifi, const WifiCredentials* credentials, const WifiIpConfig* ip_config);

/* Blocking disconnect, while Connected, Connecting or Reconnecting. */
WifiStatus wifi_disconnect(Wifi* wifi);

/* Blocking, only while Disconnected: resets the saved network to the
 * defaults. */
WifiStatus wifi_forget(Wifi* wifi);

/* Any thread. "AA:BB:CC:DD:EE:FF", bounded by size. */
void wifi_format_bssid(const uint8_t bssid[WIFI_BSSID_SIZE], char* text, size_t size);

/* Any thread. "a.b.c.d" of the four bytes in memory order. */
void wifi_format_ipv4(const WifiIpv4* address, char* text, size_t size);

/* Any thread. The groups as "%hx" joined by ":"; the first longest run of
 * two or more zero groups becomes "::". */
void wifi_format_ipv6(const WifiIpv6* address, char* text, size_t size);

#ifdef __cplusplus
}
#endif
