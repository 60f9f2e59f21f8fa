/* Mutexes: normal (with priority inheritance) or recursive. Not for
 * interrupts, but for rova_mutex_get_owner.
 *
 * A mutex is a capability of clang's thread-safety analysis, so a member can
 * name the mutex that guards it (ROVA_GUARDED_BY). The analysis cannot read
 * the status that rova_mutex_acquire returns, so C++ code holds a mutex
 * through the annotated holders of rova/core/lock.h; these calls stay
 * unannotated for C and for a lock taken in one function and given back in
 * another. */
#pragma once

#include "rova/core/base.h"
#include "rova/core/thread.h"
#include "rova/core/thread_safety.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    RovaMutexTypeNormal = 0,
    RovaMutexTypeRecursive = 1,
} RovaMutexType;

struct ROVA_CAPABILITY("mutex") RovaMutex;
typedef struct RovaMutex RovaMutex;

/* Threads only. An unknown type crashes with "Fatal Error". */
RovaMutex* rova_mutex_alloc(RovaMutexType type);
void rova_mutex_free(RovaMutex* mutex);

/* Waits at most `timeout` ticks. ErrorISR in an interrupt; ErrorTimeout (or
 * ErrorResource with timeout 0) when not obtained. */
RovaStatus rova_mutex_acquire(RovaMutex* mutex, uint32_t timeout);
/* ErrorISR in an interrupt; ErrorResource when the caller does not hold it. */
RovaStatus rova_mutex_release(RovaMutex* mutex);

/* The holder's thread id, NULL when free. Any context. */
RovaThreadId rova_mutex_get_owner(RovaMutex* mutex);

#ifdef __cplusplus
}
#endif
