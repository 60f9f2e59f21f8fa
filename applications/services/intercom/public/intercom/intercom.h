/* The intercom service: the framed link to the radio co-processor on USART1.
 * Eleven channels carry the records of the services that open them; the
 * link's own meta channel announces ready channels and heartbeats. Published
 * as the record "intercom". */
#pragma once

#include "intercom_protocol/intercom_channels.h"
#include "rova/rova.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_INTERCOM "intercom"

typedef enum {
    IntercomStatusOk = 0,
    IntercomStatusUnknown = 1,
    IntercomStatusErrorSync = 2,
    IntercomStatusErrorFraming = 3,
    IntercomStatusErrorTimeout = 4,
} IntercomStatus;

typedef struct Intercom Intercom;
typedef struct IntercomChannel IntercomChannel;

/* Runs on "IntercomRxSrv", one call at a time. `data` points into the one
 * receive buffer and is valid only during the call: copy what you keep and
 * return quickly, the next frame is received only after the return. */
typedef void (*IntercomRxCallback)(const uint8_t* data, size_t size, void* context);

/* The service thread's body (row "IntercomSrv" of the service table). */
int32_t intercom_srv(void* context);

/* Any thread. Stores the receive callback (NULL for a send-only channel)
 * and announces the channel to the peer, waiting without limit for the
 * link: it never returns when the link never comes up. Crashes on a NULL
 * intercom or an id above 10. */
IntercomChannel* intercom_channel_open(Intercom* intercom, IntercomChannelId channel_id, IntercomRxCallback callback,
                                       void* context);

/* Any thread. Waits up to `timeout_ms` (overall) for the peer to announce
 * the channel and then for each frame of at most 1019 payload bytes to be
 * queued. Returns the payload bytes sent: `data_size`, or a multiple of 1019
 * when the time ran out (0 before the peer announced the channel). Crashes
 * on NULL channel or data or a zero size. */
size_t intercom_tx(IntercomChannel* channel, const void* data, size_t data_size, uint32_t timeout_ms);

/* The link state, one IntercomStatus byte. Crashes on NULL. */
RovaState* intercom_get_state(Intercom* intercom);

/* Any thread, no wait. While held, a stalled transmission or a corrupt
 * frame is not a link error (the co-processor sits in its bootloader). */
void intercom_hold_supervision(Intercom* intercom, bool hold);

/* The text of the start-up handshake: the build's git hash. */
const char* intercom_get_version_string(void);

#ifdef __cplusplus
}
#endif
