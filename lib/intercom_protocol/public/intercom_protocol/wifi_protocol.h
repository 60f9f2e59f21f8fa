/* The records of the Wi-Fi channels between the device and the radio
 * co-processor, as both ends lay them out (little-endian, packed). Requests
 * and responses travel on WifiControl; WifiData carries one whole Ethernet
 * frame per message, without preamble or check sequence. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The result of every request; WifiStatusMax marks one not yet set. */
typedef uint8_t WifiStatus;
enum {
    WifiStatusOk = 0,
    WifiStatusError = 1,
    WifiStatusTimeout = 2,
    WifiStatusAlreadyConnected = 3,
    WifiStatusAlreadyDisconnected = 4,
    WifiStatusScanNotPossible = 5,
    WifiStatusAccessPointNotFound = 6,
    WifiStatusAuthenticationFailed = 7,
    WifiStatusConfigurationFailed = 8,
    WifiStatusMax = 9,
};

typedef uint8_t WifiSecurityMode;
enum {
    WifiSecurityModeOpen = 0,
    WifiSecurityModeWpa = 1,
    WifiSecurityModeWpa2 = 2,
    WifiSecurityModeWep = 3,
    WifiSecurityModeWpaWpa2Mixed = 4,
    WifiSecurityModeWpa3 = 5,
    WifiSecurityModeWpa3Transition = 6,
    WifiSecurityModeUnsupported = 7,
    WifiSecurityModeMax = 8,
};

typedef uint8_t WifiRequestType;
enum {
    WifiRequestTypeInit = 0,
    WifiRequestTypeScan = 1,
    WifiRequestTypeConnect = 2,
    WifiRequestTypeDisconnect = 3,
    WifiRequestTypeBackendInfo = 4, /* sent by the co-processor only */
    WifiRequestTypeForget = 5,      /* handled on the device only */
    WifiRequestTypeDeinit = 6,      /* handled on the device only */
};

#define WIFI_SSID_SIZE 34
#define WIFI_PASSPHRASE_SIZE 64
#define WIFI_BSSID_SIZE 6

/* Texts are NUL-terminated within their size. 99 bytes, also on the wire. */
typedef struct __attribute__((packed)) {
    char ssid[WIFI_SSID_SIZE];
    char passphrase[WIFI_PASSPHRASE_SIZE];
    WifiSecurityMode security_mode;
} WifiCredentials;

/* 36 bytes on the wire. rssi is the signal's magnitude: -rssi dBm. */
typedef struct __attribute__((packed)) {
    char ssid[WIFI_SSID_SIZE];
    WifiSecurityMode security_mode;
    uint8_t rssi;
} WifiScanResult;

#define WIFI_REQUEST_SIZE 100
#define WIFI_RESPONSE_SIZE 1016
#define WIFI_SCAN_RESULTS_MAX 28
#define WIFI_NETIF_MTU 1005
#define WIFI_FRAME_MAX (14 + WIFI_NETIF_MTU)

/* Device to co-processor; for Connect the credentials follow the type. */
typedef struct __attribute__((packed)) {
    WifiRequestType type;
    WifiCredentials credentials;
} WifiRequest;

typedef struct __attribute__((packed)) {
    WifiScanResult data[WIFI_SCAN_RESULTS_MAX];
    uint8_t count;
} WifiScanResults;

/* What the co-processor's station is doing, in its unsolicited reports. */
typedef uint8_t WifiBackendState;
enum {
    WifiBackendStateIdle = 0, /* not connected and not retrying */
    WifiBackendStateLinkUp = 1,
    WifiBackendStateLinkLost = 2, /* and retrying */
};

typedef struct __attribute__((packed)) {
    WifiBackendState state;
    uint8_t bssid[WIFI_BSSID_SIZE];
    uint8_t reserved;
    int32_t rssi; /* dBm */
    uint16_t channel;
} WifiBackendInfo;

/* Co-processor to device: the answer to the request of `type`, or an
 * unsolicited report of type WifiRequestTypeBackendInfo. */
typedef struct __attribute__((packed)) {
    WifiRequestType type;
    WifiStatus status;
    uint8_t reserved[2];
    union __attribute__((packed)) {
        uint8_t hw_address[6]; /* Init: the station's MAC address */
        WifiScanResults scan;
        WifiBackendInfo backend_info;
        uint8_t raw[1012];
    } payload;
} WifiResponse;

#ifdef __cplusplus
static_assert(sizeof(WifiCredentials) == 99);
static_assert(sizeof(WifiScanResult) == 36);
static_assert(sizeof(WifiRequest) == WIFI_REQUEST_SIZE);
static_assert(sizeof(WifiResponse) == WIFI_RESPONSE_SIZE);
static_assert(offsetof(WifiResponse, payload) == 4);
static_assert(offsetof(WifiScanResults, count) == 1008);
static_assert(offsetof(WifiBackendInfo, rssi) == 8);
static_assert(offsetof(WifiBackendInfo, channel) == 12);
}
#endif
