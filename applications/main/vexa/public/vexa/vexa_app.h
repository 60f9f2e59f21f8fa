/* The timer app "vexa" (record "vexa_app" while it runs): the device's main
 * application. Opened from the switch it shows the Start scene; started by
 * the timer service with "timer" it shows only what the service asks for.
 *
 * The calls below are the timer service's: they are made from its thread
 * (or any thread but the app's own). Each puts one message into the app's
 * queue of 4, waiting at most 1000 ms for room (then Timeout); a blocking
 * call then waits for the app thread's answer, which comes without waiting
 * on the caller. An app that is closing answers Aborted, and later calls
 * time out. A NULL app or config stops the system. */
#pragma once

#include "vexa_timer/vexa_timer.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_VEXA_APP "vexa_app"

typedef struct VexaApp VexaApp;

typedef enum : uint8_t {
    VexaStatusOk = 0,
    VexaStatusAborted = 1,
    VexaStatusTimeout = 2,
} VexaStatus;

/* Copies the config of the timer to show and reads its theme (the default
 * theme when that fails). Blocks. */
VexaStatus vexa_set_config(VexaApp* app, const VexaAppConfig* config);
/* Brings up the timer scene unless it shows. Blocks. */
VexaStatus vexa_show_timer(VexaApp* app);
/* Ends an app started for the timer; one opened by the user returns to its
 * Start scene. Does not wait for the answer. */
VexaStatus vexa_request_exit(VexaApp* app);

/* The same requests for a thread that must not wait on the app (the timer
 * service's own loop): each is queued only when there is room now, else
 * Timeout. vexa_post_show_timer hands out a ticket whose answer the caller
 * polls (vexa_ticket_is_answered) and then releases; the ticket stays valid
 * after the app ended. */
typedef struct VexaApiReply VexaApiTicket;
VexaStatus vexa_post_config(VexaApp* app, const VexaAppConfig* config);
VexaStatus vexa_post_show_timer(VexaApp* app, VexaApiTicket** ticket);
VexaStatus vexa_post_request_exit(VexaApp* app);
/* True once answered, with the answer in `status`. Any thread. */
bool vexa_ticket_is_answered(const VexaApiTicket* ticket, VexaStatus* status);
void vexa_ticket_release(VexaApiTicket* ticket);

/* The app's entry (application table row "Vexa"): `args` NULL or a text
 * holding "timer" and/or "custom". */
int32_t vexa_app(void* args);

#ifdef __cplusplus
}
#endif
