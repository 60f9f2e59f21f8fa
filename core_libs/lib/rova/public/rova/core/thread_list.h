/* A snapshot table of every kernel task with its stack and heap use and its
 * share of processor time since the previous snapshot. A list belongs to
 * one thread. */
#pragma once

#include "rova/core/base.h"
#include "rova/core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    RovaThreadId thread;
    const char* app_id;
    const char* name;
    RovaThreadPriority priority;
    uintptr_t stack_address;
    size_t heap;
    uint32_t stack_size;
    uint32_t stack_min_free;
    const char* state;
    float cpu;
    uint32_t counter_previous;
    uint32_t counter_current;
    uint32_t tick;
} RovaThreadListItem;

typedef struct RovaThreadList RovaThreadList;

RovaThreadList* rova_thread_list_alloc(void);
void rova_thread_list_free(RovaThreadList* list);
size_t rova_thread_list_size(const RovaThreadList* list);
RovaThreadListItem* rova_thread_list_get_at(RovaThreadList* list, size_t position);
/* The item of that task; a new zero-filled one is appended for a new task. */
RovaThreadListItem* rova_thread_list_get_or_insert(RovaThreadList* list, RovaThreadId thread);
/* Finishes a snapshot: drops tasks not seen at `tick`, computes the shares. */
void rova_thread_list_process(RovaThreadList* list, uint32_t runtime, uint32_t tick);
/* Share of the time spent in interrupt handlers between the two last
 * snapshots, a fraction of 1. */
float rova_thread_list_get_isr_time(const RovaThreadList* list);

/* Takes a snapshot of every kernel task into `list` (threads only). */
bool rova_thread_enumerate(RovaThreadList* list);

#ifdef __cplusplus
}
#endif
