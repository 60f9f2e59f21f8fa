/* Binary (max 1) and counting semaphores. */
#pragma once

#include "rova/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RovaSemaphore RovaSemaphore;

/* Threads only; 0 < max_count, initial_count <= max_count. */
RovaSemaphore* rova_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
/* Threads only; not while an event loop is subscribed. */
void rova_semaphore_free(RovaSemaphore* semaphore);

/* From interrupts with timeout 0 only (else ErrorParameter). ErrorResource
 * when none is left and no wait was allowed, ErrorTimeout when the wait ran
 * out. */
RovaStatus rova_semaphore_acquire(RovaSemaphore* semaphore, uint32_t timeout);
/* Any context; ErrorResource when already at its maximum. */
RovaStatus rova_semaphore_release(RovaSemaphore* semaphore);

/* Any context. */
uint32_t rova_semaphore_get_count(RovaSemaphore* semaphore);
uint32_t rova_semaphore_get_space(RovaSemaphore* semaphore);

#ifdef __cplusplus
}
#endif
