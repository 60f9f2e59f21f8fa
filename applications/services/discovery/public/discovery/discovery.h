/*
 * Discovery: the device found by mDNS and DNS-SD on its Wi-Fi and USB
 * interfaces, with a host name from the device name, its own "_ovrelta"
 * service and the services other modules register.
 *
 * The record "discovery" is made by a start-up hook; there is no thread.
 * Any thread may register a service; the calls take the discovery mutex and
 * then, inside it, lwIP's core lock (never the other way round).
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_DISCOVERY "discovery"

typedef struct Discovery Discovery;
typedef struct DiscoveryRequest DiscoveryRequest;

typedef uint8_t DiscoveryTransport;
enum {
    DiscoveryTransportTcp = 0,
    DiscoveryTransportUdp = 1,
};

/* Feeds the TXT items of a service each time its records are built. */
typedef void (*DiscoveryDynamicInfo)(DiscoveryRequest* request, void* context);

/* Given by the caller and kept valid for ever. */
typedef struct {
    const char* name;
    const char* service;
    DiscoveryTransport transport;
    uint16_t port;
    DiscoveryDynamicInfo txt;
} DiscoveryInfo;

/* The start-up hook: the responder, then the record. */
void discovery_on_system_start(void);

/* Announces `info` on every interface, now and as they come up. NULL
 * arguments (but context) stop the system. */
void discovery_service_add(Discovery* discovery, const DiscoveryInfo* info, void* context);

/* One TXT item (its length taken modulo 256), from a TXT callback. */
void discovery_request_feed_txt(DiscoveryRequest* request, const char* text);

#ifdef __cplusplus
}
#endif
