/* What a waitable object holds for the event loop, and how it tells the
 * loop about a change. Internal to the core's objects. */
#pragma once

#include "rova/core/event_loop.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RovaEventLoopItem RovaEventLoopItem;

/* The subscription items (of at most one loop per direction) to notify. */
typedef struct {
    RovaEventLoopItem* item_in;
    RovaEventLoopItem* item_out;
} RovaEventLoopLink;

typedef struct {
    RovaEventLoopLink* (*get_link)(RovaEventLoopObject object);
    /* Whether the object is ready in that direction now (In or Out). */
    bool (*get_level)(RovaEventLoopObject object, RovaEventLoopEvent event);
} RovaEventLoopContract;

/* After every change of an object, with In or Out. Any thread or interrupt;
 * never allocates. */
void rova_event_loop_link_notify(RovaEventLoopLink* link, RovaEventLoopEvent event);

/* Crash unless the link has no subscriber left (objects refuse to be freed
 * while subscribed). */
bool rova_event_loop_link_is_free(const RovaEventLoopLink* link);

extern const RovaEventLoopContract rova_message_queue_event_loop_contract;
extern const RovaEventLoopContract rova_semaphore_event_loop_contract;
extern const RovaEventLoopContract rova_event_flag_event_loop_contract;
extern const RovaEventLoopContract rova_stream_buffer_event_loop_contract;

#ifdef __cplusplus
}
#endif
