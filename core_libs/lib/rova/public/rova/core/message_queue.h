/* Message queues of fixed-size messages, copied by value. */
#pragma once

#include "rova/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RovaMessageQueue RovaMessageQueue;

/* Threads only (not masked). One block for the kernel queue and storage. */
RovaMessageQueue* rova_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
void rova_message_queue_free(RovaMessageQueue* queue);

/* From threads with any timeout; from interrupts (or masked code) with
 * timeout 0 only (else ErrorParameter). ErrorResource when full (empty) and
 * no wait was allowed, ErrorTimeout when the wait ran out. */
RovaStatus rova_message_queue_put(RovaMessageQueue* queue, const void* msg, uint32_t timeout);
RovaStatus rova_message_queue_get(RovaMessageQueue* queue, void* msg, uint32_t timeout);

/* Any context. */
uint32_t rova_message_queue_get_capacity(RovaMessageQueue* queue);
uint32_t rova_message_queue_get_message_size(RovaMessageQueue* queue);
uint32_t rova_message_queue_get_count(RovaMessageQueue* queue);
uint32_t rova_message_queue_get_space(RovaMessageQueue* queue);

/* Empties the queue. ErrorISR in an interrupt or masked. */
RovaStatus rova_message_queue_reset(RovaMessageQueue* queue);

#ifdef __cplusplus
}
#endif
