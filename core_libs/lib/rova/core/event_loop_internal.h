// Internals of the event loop shared by its two source files.
#pragma once

#include "rova/core/event_loop.h"
#include "event_loop_link_internal.h"
#include "rova/core/thread.h"

#include <atomic>
#include <deque>
#include <map>

typedef enum {
    RovaEventLoopStateStopped = 0,
    RovaEventLoopStateRunning = 1,
} RovaEventLoopState;

// The bits of the owner's notification slot 2.
typedef enum {
    RovaEventLoopFlagEvent = 1,
    RovaEventLoopFlagStop = 2,
    RovaEventLoopFlagTimer = 4,
    RovaEventLoopFlagPending = 8,
    RovaEventLoopFlagCustom = 16,
} RovaEventLoopFlag;

typedef enum {
    RovaEventLoopProcessStatusComplete = 0,
    RovaEventLoopProcessStatusIncomplete = 1,
    RovaEventLoopProcessStatusFreeLater = 2,
} RovaEventLoopProcessStatus;

struct RovaEventLoopItem {
    // NULL once the item only waits to be released after its callback.
    RovaEventLoop* owner;
    uint32_t event;
    RovaEventLoopObject object;
    const RovaEventLoopContract* contract;
    RovaEventLoopEventCallback callback;
    void* callback_context;
    // The waiting list's link; both NULL (and not the head) when not waiting.
    RovaEventLoopItem* waiting_next;
    RovaEventLoopItem* waiting_prev;
};

typedef enum {
    RovaEventLoopTimerRequestNone = 0,
    RovaEventLoopTimerRequestStart = 1,
    RovaEventLoopTimerRequestStop = 2,
    RovaEventLoopTimerRequestFree = 3,
} RovaEventLoopTimerRequest;

struct RovaEventLoopTimer {
    RovaEventLoop* owner;
    RovaEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;
    uint32_t start_time;
    uint32_t next_interval;
    RovaEventLoopTimer* list_next;
    RovaEventLoopTimer* list_prev;
    RovaEventLoopTimer* queue_next;
    RovaEventLoopTimer* queue_prev;
    RovaEventLoopTimerRequest request;
    bool active;
    bool periodic;
};

struct RovaEventLoopPendingQueueItem {
    RovaEventLoopPendingCallback callback;
    void* context;
};

struct RovaEventLoopTick {
    uint32_t interval;
    uint32_t prev_time;
    RovaEventLoopTickCallback callback;
    void* callback_context;
};

struct RovaEventLoopCustom {
    uint32_t events;
    RovaEventLoopCustomCallback callback;
    void* context;
};

struct RovaEventLoop {
    RovaThreadId thread_id;
    std::atomic<RovaEventLoopState> state;
    RovaEventLoopItem* current_item;
    // One entry per subscribed object.
    std::map<RovaEventLoopObject, RovaEventLoopItem*> tree;
    // Items whose object signalled, oldest first; shared with producers.
    RovaEventLoopItem* waiting_head;
    RovaEventLoopItem* waiting_tail;
    // Active timers by remaining time, and timers with a pending request.
    RovaEventLoopTimer* timer_head;
    RovaEventLoopTimer* timer_tail;
    RovaEventLoopTimer* queue_head;
    RovaEventLoopTimer* queue_tail;
    std::deque<RovaEventLoopPendingQueueItem> pending_queue;
    RovaEventLoopTick tick;
    RovaEventLoopCustom custom;
};

// Sets a flag in the owner's notification slot 2; any context.
void rova_event_loop_thread_flag_set(RovaThreadId thread_id, uint32_t flag);

// Loop timers and the tick, on the owner thread.
void rova_event_loop_timer_apply_requests(RovaEventLoop* loop);
uint32_t rova_event_loop_timer_get_wait_time(RovaEventLoop* loop);
bool rova_event_loop_timer_fire_one(RovaEventLoop* loop);
void rova_event_loop_tick_run(RovaEventLoop* loop);
