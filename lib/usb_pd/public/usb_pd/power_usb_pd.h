/* USB Power Delivery sink on UCPD1: watches the CC lines, reports the
 * Type-C current, negotiates fixed and programmable (PPS) supplies and
 * tells the power service every contract. It has no thread of its own: the
 * power service's event loop serves its queue, its interrupt handler runs in
 * interrupt context and its two kernel timers on the timer thread. */
#pragma once

#include "rova/rova.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define POWER_USB_PD_CAP_MAX 7

typedef struct {
    uint32_t voltage_min; /* mV */
    uint32_t voltage_max; /* mV */
    uint32_t current_max; /* mA */
    uint8_t pdo_id;       /* 1-based position in the source's list */
    bool is_fixed;        /* false: programmable supply */
} PowerUsbPdCapabilityEntry;

typedef struct {
    uint32_t passive_mode_current; /* mA the Type-C pull-up alone allows */
    size_t cap_number;             /* valid entries of `cap` */
    uint8_t cc_line;               /* 0 none, 1 CC1, 2 CC2 */
    uint8_t cap_id_current;        /* pdo_id of the accepted request, 0 none */
    PowerUsbPdCapabilityEntry cap[POWER_USB_PD_CAP_MAX];
} PowerUsbPdCapability;

typedef struct PowerUsbPd PowerUsbPd;

/* A new contract or Type-C current: the voltage and the current now
 * allowed. Called on the thread that serves the sink's queue or on the
 * kernel's timer thread; must not wait on either. */
typedef void (*PowerUsbPdUpdateCallback)(void* context, uint32_t voltage_mv, uint32_t current_ma);

/* Creates the sink (not started) that reports every contract to `update`
 * with `context`, and hands back its message queue through `pd_queue`. The
 * caller subscribes that queue (event In) on its own loop with
 * `power_usb_pd_msg_handler` and the sink as context. Any thread. */
PowerUsbPd* power_usb_pd_alloc(RovaMessageQueue** pd_queue, PowerUsbPdUpdateCallback update, void* context);

/* Posts Start. Called once, by the thread that serves the queue or any
 * other; another thread waits without limit for room in the queue, the
 * serving thread never waits: with the queue full it starts at once. */
void power_usb_pd_start(PowerUsbPd* pd);

/* Posts a request for `voltage_mv`; `current_ma` 0 asks the chosen
 * capability's maximum. Any thread; waits for room in the queue as Start
 * does (the serving thread sends the request at once when it is full). */
void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma);

/* Copies the source's capabilities as last received. Any thread; waits for
 * the capability mutex without limit. */
void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* caps);

/* Event-loop callback of the sink's queue: takes one message and handles
 * it. Only on the thread that serves the queue. */
void power_usb_pd_msg_handler(RovaEventLoopObject object, void* context);

#ifdef __cplusplus
}
#endif
