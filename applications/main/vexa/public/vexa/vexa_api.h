// The timer app's API queue: the messages the timer service sends and the
// app answers. Internal to the app and its tests.
#pragma once

#include "vexa/vexa_app.h"

#include <stdint.h>

typedef enum : uint8_t {
    VexaApiMessageTypeSetConfig = 0,
    VexaApiMessageTypeShowTimer = 1,
    VexaApiMessageTypeRequestExit = 2,
} VexaApiMessageType;

typedef struct VexaApiReply VexaApiReply;

typedef struct {
    VexaApiMessageType type;
    const VexaAppConfig* data; // SetConfig: a copy of the caller's config
    VexaStatus* status;        // the answer cell, or none
    RovaEventFlag* lock;       // set once answered, or none
    VexaApiReply* reply;       // owns the three above; none when asynchronous
} VexaApiMessage;

// A queue of 4 messages.
RovaMessageQueue* vexa_api_queue_alloc(void);

// Any thread but the answering one. Waits at most put_timeout_ms for room
// (then Timeout); a blocking send then waits at most answer_timeout_ms for
// the answer (then Timeout, and the answer, when it comes, goes nowhere).
VexaStatus vexa_api_send(RovaMessageQueue* queue, VexaApiMessageType type, const VexaAppConfig* config, bool blocking,
                         uint32_t put_timeout_ms, uint32_t answer_timeout_ms);

// Any thread but the answering one; never waits: Timeout when the queue is
// full. With `ticket`, the caller later polls the answer and releases it.
VexaStatus vexa_api_post(RovaMessageQueue* queue, VexaApiMessageType type, const VexaAppConfig* config,
                         VexaApiReply** ticket);
bool vexa_api_ticket_is_answered(const VexaApiReply* ticket, VexaStatus* status);
void vexa_api_ticket_release(VexaApiReply* ticket);

// The answering thread: each message taken from the queue is answered once.
void vexa_api_answer(const VexaApiMessage* message, VexaStatus status);

// Answers what is queued with Aborted, then fills the queue so that later
// senders time out. The answering thread, once it stops taking messages.
void vexa_api_abort_pending_messages(RovaMessageQueue* queue);
