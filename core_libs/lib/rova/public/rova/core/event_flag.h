/* Event flags: 24 usable bits (0 to 23). Set and clear from any context;
 * wait on threads only. */
#pragma once

#include "rova/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RovaEventFlag RovaEventFlag;

/* Threads only. */
RovaEventFlag* rova_event_flag_alloc(void);
/* Threads only; not while an event loop is subscribed. */
void rova_event_flag_free(RovaEventFlag* flag);

/* The group's value after the call; from an interrupt the set is deferred to
 * the timer task and the requested bits come back (RovaFlagErrorResource when
 * that queue is full). */
uint32_t rova_event_flag_set(RovaEventFlag* flag, uint32_t bits);
/* The value before clearing. */
uint32_t rova_event_flag_clear(RovaEventFlag* flag, uint32_t bits);
uint32_t rova_event_flag_get(RovaEventFlag* flag);
/* Waits for any (RovaFlagWaitAny) or all (RovaFlagWaitAll) of `bits`,
 * clearing them unless RovaFlagNoClear: the value before clearing, or
 * RovaFlagErrorTimeout / RovaFlagErrorResource (timeout 0). Threads only. */
uint32_t rova_event_flag_wait(RovaEventFlag* flag, uint32_t bits, uint32_t options, uint32_t timeout);

#ifdef __cplusplus
}
#endif
