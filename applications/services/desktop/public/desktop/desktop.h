/* The desktop: decides which application runs. It starts the power-on app at
 * boot, then follows the five-position switch (each position has its default
 * app) and explicit requests from apps, the command line and the timer
 * service. While apps change it covers the front display with a black fade
 * and uncovers it with a wipe in the direction the switch moved. Published
 * as the record "desktop". */
#pragma once

#include "rova/rova.h"

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_DESKTOP "desktop"

typedef struct Desktop Desktop;

/* The service body ("DesktopSrv"). Never returns. */
int32_t desktop_srv(void* context);

/* Queues a request to replace the running app by `name` (app name or app
 * id) with `args` (NULL or empty: none). False when the queue of three is
 * full: the request is dropped. Any thread; does not wait for the start. */
bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args);

/* Takes back the explicit request of `name` and `args` waiting to start
 * its app, so that its maker, having given up on it, does not get the app
 * later; nothing happens when another request, or none, is waiting. False
 * when the queue is full: nothing is withdrawn. Any thread; does not wait. */
bool desktop_withdraw_request(Desktop* desktop, const char* name, const char* args);

/* While pinned, switch movements are discarded: neither queued nor replayed
 * after unpinning. Any thread. */
void desktop_pin_current_app(Desktop* desktop, bool pin);

#ifdef __cplusplus
}
#endif
