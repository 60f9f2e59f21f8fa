/*
 * The USB network adapter: the device as a CDC-NCM network adapter of the
 * computer it is plugged into, with the netif "EX" at a fixed address and a
 * DHCP server for the computer (domain "usb").
 *
 * The record "usb_network" exists from the service's start; its state
 * object tells whether the link is up (mounted and not suspended).
 */
#pragma once

#include "rova/rova.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_USB_NETWORK "usb_network"

typedef struct UsbNetwork UsbNetwork;

typedef uint8_t UsbNetworkState;
enum {
    UsbNetworkStateUp = 0,
    UsbNetworkStateDown = 1,
    UsbNetworkStateMAX = 2,
};

/* Zero at creation, so it reads Up until the first USB event. */
typedef struct {
    UsbNetworkState state;
} UsbNetworkInfo;

/* The state object (of UsbNetworkInfo); subscribers are told of every
 * change. Any thread. A NULL network stops the system. */
RovaState* usb_network_get_state(UsbNetwork* network);

#ifdef __cplusplus
}
#endif
