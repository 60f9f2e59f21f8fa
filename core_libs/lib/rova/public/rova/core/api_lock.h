/* The one-shot completion lock of synchronous requests: the requester
 * allocates it, puts it into the request and waits; the serving thread
 * unlocks it when done. */
#pragma once

#include "rova/core/event_flag.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef RovaEventFlag* RovaApiLock;

#define ROVA_API_LOCK_EVENT (1U << 0)

#define api_lock_alloc_locked() rova_event_flag_alloc()
#define api_lock_wait_unlock(lock) rova_event_flag_wait((lock), ROVA_API_LOCK_EVENT, RovaFlagWaitAny, RovaWaitForever)
#define api_lock_free(lock) rova_event_flag_free(lock)
#define api_lock_unlock(lock) rova_event_flag_set((lock), ROVA_API_LOCK_EVENT)
#define api_lock_wait_unlock_and_free(lock)                                                                            \
    do {                                                                                                               \
        api_lock_wait_unlock(lock);                                                                                    \
        api_lock_free(lock);                                                                                           \
    } while(0)

#ifdef __cplusplus
}
#endif
