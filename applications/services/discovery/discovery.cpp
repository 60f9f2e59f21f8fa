// Discovery: follows the Wi-Fi state, the USB network state and the device
// name, and keeps the responder's interfaces, host names and services in
// step with them.
#include "discovery/discovery.h"
#include "discovery_internal.h"

#include "device_name/device_name.h"
#include "mdns/mdns_resp.h"
#include "network/network.h"
#include "network/network_core_lock.h"
#include "rova/rova.h"
#include "rova_hal/rova_hal_version.h"
#include "usb_network/usb_network.h"
#include "wifi/wifi.h"

#include <cctype>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

// Turns state changes of the network and the device name into calls on the mDNS responder.
// Interfaces and services are two lists under one mutex, and whichever of the two arrives later is
// bound to what is already in the other list: a new interface gets the known services, a new
// service the known interfaces. A name change renames each known interface and announces it again.
// The name itself is kept as a copy under a second lock, which the TXT callback can take without
// the discovery mutex.
#define TAG "Discovery"

namespace {

// Holds the caller's info by value, though its strings stay the caller's. The address of this
// object is handed to the responder as callback data, so the list keeps pointers: growing a vector
// of objects would move them.
struct DiscoveryService {
    DiscoveryInfo info;
    void* context;
};

// Null until the interface first comes up. It is not cleared when the link goes down, so a
// reconnect finds it set and only announces.
struct DiscoveryInterface {
    struct netif* netif;
};

} // namespace

struct Discovery {
    RovaMutex* mutex;
    DiscoveryInterface interfaces[NetworkNetifCount];
    std::vector<DiscoveryService*> services;
    DeviceName* device_name;
    DiscoveryInfo device_discovery;
    // Six MAC bytes as two hex digits each, plus the terminator: 12 + 1.
    char device_service_name[13];
    Wifi* wifi;
    // The state from the previous report, kept to tell a fresh connection from a repeated report.
    WifiState wifi_state;
    UsbNetwork* usb_network;
    // The device name as last told: the name service is not asked from
    // inside these callbacks, which may run on its own thread or under the
    // core lock. A leaf lock, held for a copy only.
    RovaMutex* name_mutex;
    std::string name;
};

// Lives on the stack of txt_adapter, so a TXT callback must not keep the pointer after it returns.
struct DiscoveryRequest {
    struct mdns_service* service;
};

namespace {

void lock(Discovery* d) {
    rova_check(rova_mutex_acquire(d->mutex, RovaWaitForever) == RovaStatusOk);
}
void unlock(Discovery* d) {
    rova_check(rova_mutex_release(d->mutex) == RovaStatusOk);
}

// Returns a copy, so the caller goes on to format or call the responder with the lock already
// released.
std::string current_name(Discovery* d) {
    rova_check(rova_mutex_acquire(d->name_mutex, RovaWaitForever) == RovaStatusOk);
    std::string name = d->name;
    rova_check(rova_mutex_release(d->name_mutex) == RovaStatusOk);
    return name;
}

void set_name(Discovery* d, const char* name) {
    rova_check(rova_mutex_acquire(d->name_mutex, RovaWaitForever) == RovaStatusOk);
    d->name = name;
    rova_check(rova_mutex_release(d->name_mutex) == RovaStatusOk);
}

std::string current_hostname(Discovery* d) {
    return discovery_device_name_to_hostname(current_name(d).c_str());
}

void txt_adapter(struct mdns_service* service, void* userdata) {
    auto* s = static_cast<DiscoveryService*>(userdata);
    DiscoveryRequest request{service};
    if(s->info.txt != nullptr) s->info.txt(&request, s->context);
}

// Under the discovery mutex and the core lock.
void bind_service(struct netif* netif, DiscoveryService* s) {
    // The transport is a plain uint8_t and can hold other values; one that is neither TCP nor UDP
    // stops here instead of being announced as UDP.
    rova_check(s->info.transport == DiscoveryTransportTcp || s->info.transport == DiscoveryTransportUdp);
    mdns_resp_add_service(netif, s->info.name, s->info.service,
                          s->info.transport == DiscoveryTransportTcp ? DNSSD_PROTO_TCP : DNSSD_PROTO_UDP, s->info.port,
                          txt_adapter, s);
    ROVA_LOG_D(TAG, "Bound '%s' to netif '%c%c'", s->info.name, netif->name[0], netif->name[1]);
}

// The first call for an interface adds it to the responder and binds the services registered so
// far; later calls, such as after a Wi-Fi reconnect, skip that and only announce.
void discovery_netif_up(Discovery* d, NetworkNetif id) {
    struct netif* netif = nullptr;
    {
        // This core lock ends with its block, before the discovery mutex is taken. Holding it
        // across lock(d) would reverse the lock order and could deadlock with a thread that holds
        // the mutex and waits for the core.
        NetworkCoreLock core;
        netif = network_find_netif(id);
        if(netif != nullptr) ROVA_LOG_D(TAG, "Network up: netif '%c%c'", netif->name[0], netif->name[1]);
    }
    if(netif == nullptr) return;
    lock(d);
    if(d->interfaces[id].netif == nullptr) {
        d->interfaces[id].netif = netif;
        std::string host = current_hostname(d);
        // Held to the end of this branch, so the interface and its services are added in one go,
        // and released before the announcement below takes the lock again.
        NetworkCoreLock core;
        mdns_resp_add_netif(netif, host.c_str());
        ROVA_LOG_D(TAG, "Added netif '%c%c' with name '%s'", netif->name[0], netif->name[1], host.c_str());
        for(DiscoveryService* s : d->services)
            bind_service(netif, s);
    }
    {
        NetworkCoreLock core;
        mdns_resp_announce(netif);
    }
    ROVA_LOG_D(TAG, "Announced to netif '%c%c'", netif->name[0], netif->name[1]);
    unlock(d);
}

void on_wifi_state(const void* value, void* context) {
    auto* d = static_cast<Discovery*>(context);
    WifiState state = static_cast<const WifiInfo*>(value)->state;
    // Only the step into Connected counts. Connected followed by another Connected report does
    // nothing, while leaving and coming back announces again.
    bool up = state == WifiStateConnected && d->wifi_state != WifiStateConnected;
    d->wifi_state = state;
    if(up) discovery_netif_up(d, NetworkNetifWifi);
}

void on_usb_state(const void* value, void* context) {
    auto* d = static_cast<Discovery*>(context);
    if(static_cast<const UsbNetworkInfo*>(value)->state == UsbNetworkStateUp) discovery_netif_up(d, NetworkNetifUsb);
}

void on_device_name(const void* message, void* context) {
    auto* d = static_cast<Discovery*>(context);
    auto* event = static_cast<const DeviceNameEvent*>(message);
    if(event->type != DeviceNameEventTypeNameChanged) return;
    // The name is stored before the mutex is taken. An interface that comes up after this handler
    // takes its host name from the new text; one added just before is already in the list and is
    // renamed by the loop. Stored after the loop, the name could miss an interface added in
    // between.
    set_name(d, event->name_changed.name);
    lock(d);
    std::string host = discovery_device_name_to_hostname(event->name_changed.name);
    for(DiscoveryInterface& i : d->interfaces) {
        if(i.netif == nullptr) continue;
        {
            NetworkCoreLock core;
            mdns_resp_rename_netif(i.netif, host.c_str());
            mdns_resp_announce(i.netif);
        }
        ROVA_LOG_D(TAG, "Renamed netif '%c%c' to '%s' & re-announced", i.netif->name[0], i.netif->name[1],
                   host.c_str());
    }
    unlock(d);
}

// Reads the name at the moment the records are built, so the item follows a rename without the
// service being registered again.
void device_txt(DiscoveryRequest* request, void* context) {
    auto* d = static_cast<Discovery*>(context);
    std::string item = "name=" + current_name(d);
    discovery_request_feed_txt(request, item.c_str());
}

// The locks and the first copy of the name exist before the Wi-Fi and USB subscriptions, because
// an interface coming up needs both. The device's own service is added last: interfaces already
// known get it from discovery_service_add, later ones from discovery_netif_up.
Discovery* discovery_alloc() {
    auto* d = new Discovery();
    d->mutex = rova_mutex_alloc(RovaMutexTypeNormal);
    d->name_mutex = rova_mutex_alloc(RovaMutexTypeNormal);
    d->device_name = static_cast<DeviceName*>(rova_record_open(RECORD_DEVICE_NAME));
    RovaString* name = rova_string_alloc();
    device_name_get(d->device_name, name);
    d->name = rova_string_get_cstr(name);
    rova_string_free(name);
    rova_pubsub_subscribe(device_name_get_pubsub(d->device_name), on_device_name, d);
    d->wifi = static_cast<Wifi*>(rova_record_open(RECORD_WIFI));
    rova_state_subscribe(wifi_get_state(d->wifi), on_wifi_state, d);
    d->usb_network = static_cast<UsbNetwork*>(rova_record_open(RECORD_USB_NETWORK));
    rova_state_subscribe(usb_network_get_state(d->usb_network), on_usb_state, d);
    const uint8_t* mac = rova_hal_version_get_usb_mac();
    // Each step writes two digits and a terminator that the next step overwrites. Bytes 0a 1b
    // start the text as "0a1b", and the last step writes at 10 and 11 with the terminator at 12.
    for(int i = 0; i < 6; i++)
        snprintf(d->device_service_name + 2 * i, 3, "%02hhx", mac[i]);
    // The info points at text inside this Discovery, so the object must stay alive and in place as
    // long as the service is registered.
    d->device_discovery = DiscoveryInfo{d->device_service_name, "_ovrelta", DiscoveryTransportTcp, 0, device_txt};
    discovery_service_add(d, &d->device_discovery, d);
    return d;
}

} // namespace

// Drops what is not an ASCII letter or digit and lower-cases the rest, so "Bob's Lab-2" becomes
// "bobslab2". Different device names can therefore give the same host name.
std::string discovery_device_name_to_hostname(const char* device_name) {
    std::string out;
    for(const char* p = device_name; *p != '\0'; p++) {
        // Made unsigned because isalnum is undefined for negative values other than EOF, which
        // bytes of UTF-8 text can be where char is signed.
        unsigned char ch = (unsigned char)*p;
        if(ch < 0x80 && isalnum(ch)) out += char(tolower(ch));
    }
    // The recursion ends only because the default name holds at least one ASCII letter or digit;
    // keep that true when changing it.
    if(out.empty()) out = discovery_device_name_to_hostname(DEVICE_NAME_DEFAULT);
    return out;
}

void discovery_on_system_start(void) {
    {
        // The responder is set up first, as discovery_alloc subscribes to the network states and
        // may add interfaces at once. The record is created after that, so whoever opens it gets a
        // complete object.
        NetworkCoreLock core;
        mdns_resp_init();
    }
    rova_record_create(RECORD_DISCOVERY, discovery_alloc());
    ROVA_LOG_D(TAG, "Started");
}

void discovery_service_add(Discovery* discovery, const DiscoveryInfo* info, void* context) {
    rova_check(discovery != nullptr && info != nullptr && info->name != nullptr && info->service != nullptr);
    ROVA_LOG_I(TAG, "Service added: '%s'", info->name);
    lock(discovery);
    auto* s = new DiscoveryService{*info, context};
    // Joining the list and binding to the known interfaces happen under one hold of the mutex, so
    // an interface coming up meanwhile is handled either here or in discovery_netif_up, not in
    // both or neither.
    discovery->services.push_back(s);
    {
        NetworkCoreLock core;
        for(DiscoveryInterface& i : discovery->interfaces) {
            if(i.netif != nullptr) bind_service(i.netif, s);
        }
    }
    unlock(discovery);
}

void discovery_request_feed_txt(DiscoveryRequest* request, const char* text) {
    rova_check(request != nullptr && text != nullptr);
    // A text of 300 bytes is sent as its first 44, and one of 256 as an empty item.
    mdns_resp_add_service_txtitem(request->service, text, uint8_t(strlen(text) % 256));
}
