/* Inside the USB network adapter: its object, settings and the calls the
 * TinyUSB callbacks make. */
#pragma once

#include "dhserv.h"
#include "usb_network/usb_network.h"

#include <lwip/netif.h>

#include <cstdint>

union UsbNetworkIpAddress {
    uint8_t bytes[4]; // network order
    uint32_t value;
};

struct UsbNetworkIpConfig {
    UsbNetworkIpAddress address;
    UsbNetworkIpAddress netmask;
    UsbNetworkIpAddress gateway;
};

struct UsbNetworkSettingsV1 {
    UsbNetworkIpConfig ip_config;
};
using UsbNetworkSettings = UsbNetworkSettingsV1;

struct UsbNetwork {
    struct netif netif;
    DhcpServerConfig dhcp_config;
    UsbNetworkSettings settings;
    RovaState* state;
};

/* Loads the service's settings file (defaults where missing or invalid),
 * after moving an old data folder (below). On
 * the service thread (its data directory); waits for storage. */
void usb_network_settings_load(UsbNetworkSettings* settings);
/* Moves the data folder of the old app id "usb_network" to "usb_srv" when
 * only the old one exists; logs the outcome. The service thread, before the
 * settings are loaded; waits for storage. */
void usb_network_data_folder_move(void);
/* The settings value texts, "%hhu.%hhu.%hhu.%hhu"; false for anything but
 * four numbers of at most 255. */
bool usb_network_address_parse(const char* text, UsbNetworkIpAddress* address);

/* Opens "network" (waiting for the network hook), sets the adapter up and
 * publishes "usb_network". Once; a second call stops the system. */
void usb_network_init(void);
/* The adapter created by usb_network_init, or NULL before it. */
UsbNetwork* usb_network_instance(void);

/* Link up: netif and link up, DHCP server started, state Up. Core lock taken
 * here; from the TinyUSB callbacks. */
void usb_network_up(UsbNetwork* network);
/* Link down: DHCP server stopped, link and netif down, state Down. */
void usb_network_down(UsbNetwork* network);

/* One received Ethernet frame (TinyUSB's receive callback). */
bool usb_network_rx(UsbNetwork* network, const uint8_t* data, uint16_t size);
/* Copies the pbuf chain `reference` into `destination`; its byte count. */
uint16_t usb_network_tx(uint8_t* destination, void* reference, uint16_t argument);

/* The service body: set-up, then the TinyUSB device task for ever. */
extern "C" int32_t usb_srv(void* context);
