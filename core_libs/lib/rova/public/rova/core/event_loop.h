/*
 * The event loop: the one way a thread waits for work. The owner subscribes
 * callbacks to waitable objects, adds loop timers and a tick, and runs the
 * loop; producers on other threads or in interrupts change an object, set
 * custom events or stop the loop, and the owner is woken.
 *
 * Every call but stop and set_custom_event belongs to the owner thread (the
 * one that allocated the loop); those two may come from any thread or
 * interrupt.
 */
#pragma once

#include "rova/core/base.h"
#include "rova/core/event_flag.h"
#include "rova/core/message_queue.h"
#include "rova/core/semaphore.h"
#include "rova/core/stream_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RovaEventLoop RovaEventLoop;
typedef void* RovaEventLoopObject;

typedef enum {
    RovaEventLoopEventIn = 0x00000001U,
    RovaEventLoopEventOut = 0x00000002U,
    RovaEventLoopEventMask = 0x00000003U,
    RovaEventLoopEventFlagEdge = 0x00000004U,
    RovaEventLoopEventFlagOnce = 0x00000008U,
    RovaEventLoopEventFlagMask = 0xFFFFFFFCU,
    RovaEventLoopEventReserved = 0xFFFFFFFFU,
} RovaEventLoopEvent;

typedef void (*RovaEventLoopEventCallback)(RovaEventLoopObject object, void* context);
typedef void (*RovaEventLoopPendingCallback)(void* context);
typedef void (*RovaEventLoopCustomCallback)(uint32_t events, void* context);
typedef void (*RovaEventLoopTickCallback)(void* context);

/* Owner thread: a RovaThread (crash otherwise). Installs the loop's signal
 * callback (RovaSignalExit stops the loop) when the thread has none. */
RovaEventLoop* rova_event_loop_alloc(void);
/* Only when stopped, with every subscription removed and every timer freed;
 * pended calls are dropped without running. */
void rova_event_loop_free(RovaEventLoop* loop);
/* Runs until stopped; may be run again. */
void rova_event_loop_run(RovaEventLoop* loop);
/* Any thread or interrupt. */
void rova_event_loop_stop(RovaEventLoop* loop);

void rova_event_loop_subscribe_message_queue(RovaEventLoop* loop, RovaMessageQueue* queue, RovaEventLoopEvent event,
                                             RovaEventLoopEventCallback callback, void* context);
void rova_event_loop_subscribe_semaphore(RovaEventLoop* loop, RovaSemaphore* semaphore, RovaEventLoopEvent event,
                                         RovaEventLoopEventCallback callback, void* context);
void rova_event_loop_subscribe_event_flag(RovaEventLoop* loop, RovaEventFlag* flag, RovaEventLoopEvent event,
                                          RovaEventLoopEventCallback callback, void* context);
void rova_event_loop_subscribe_stream_buffer(RovaEventLoop* loop, RovaStreamBuffer* buffer, RovaEventLoopEvent event,
                                             RovaEventLoopEventCallback callback, void* context);
void rova_event_loop_unsubscribe(RovaEventLoop* loop, RovaEventLoopObject object);
bool rova_event_loop_is_subscribed(RovaEventLoop* loop, RovaEventLoopObject object);
static inline void rova_event_loop_maybe_unsubscribe(RovaEventLoop* loop, RovaEventLoopObject object) {
    if(rova_event_loop_is_subscribed(loop, object)) rova_event_loop_unsubscribe(loop, object);
}

/* Runs `callback` once on the loop thread, at its next iteration. */
void rova_event_loop_pend_callback(RovaEventLoop* loop, RovaEventLoopPendingCallback callback, void* context);

void rova_event_loop_set_custom_event_callback(RovaEventLoop* loop, RovaEventLoopCustomCallback callback,
                                               void* context);
/* Any thread or interrupt: the bits accumulate until the callback takes them. */
void rova_event_loop_set_custom_event(RovaEventLoop* loop, uint32_t events);

/* Loop timers: every change is a request applied by the loop at its next
 * iteration. Owner thread only. */
typedef struct RovaEventLoopTimer RovaEventLoopTimer;
typedef void (*RovaEventLoopTimerCallback)(void* context);

typedef enum {
    RovaEventLoopTimerTypeOnce = 0,
    RovaEventLoopTimerTypePeriodic = 1,
} RovaEventLoopTimerType;

RovaEventLoopTimer* rova_event_loop_timer_alloc(RovaEventLoop* loop, RovaEventLoopTimerCallback callback,
                                                RovaEventLoopTimerType type, void* context);
void rova_event_loop_timer_free(RovaEventLoopTimer* timer);
void rova_event_loop_timer_start(RovaEventLoopTimer* timer, uint32_t interval);
void rova_event_loop_timer_restart(RovaEventLoopTimer* timer);
void rova_event_loop_timer_stop(RovaEventLoopTimer* timer);
uint32_t rova_event_loop_timer_get_remaining_time(const RovaEventLoopTimer* timer);
uint32_t rova_event_loop_timer_get_interval(const RovaEventLoopTimer* timer);
bool rova_event_loop_timer_is_running(const RovaEventLoopTimer* timer);

/* The periodic tick: a NULL callback turns it off; otherwise interval > 0. */
void rova_event_loop_tick_set(RovaEventLoop* loop, uint32_t interval, RovaEventLoopTickCallback callback,
                              void* context);

#ifdef __cplusplus
}
#endif
