// Message queues over the kernel's static queue: one block holds the kernel's
// control block and the message storage.
#include "rova/core/message_queue.h"

#include "rova/core/check.h"
#include "event_loop_link_internal.h"
#include "rova/core/kernel.h"

#include "FreeRTOS.h"
#include "queue.h"

#include <stdlib.h>

// Keeps a fixed number of equal-sized messages in a kernel queue and tells event loops when one
// arrives or a slot opens. Allocation lays this struct and its slots out in one zeroed block, so a
// single free returns everything. Put and get pick the kernel's interrupt or thread call by the
// current context, then notify the embedded link after a success. An event loop reaches the queue
// through the contract, which hands out that link and answers whether the queue is readable or
// writable now.
struct RovaMessageQueue {
    StaticQueue_t container;
    RovaEventLoopLink event_loop_link;
    uint32_t msg_count;
    uint32_t msg_size;
    alignas(16) uint8_t storage[];
};

// The cast holds because a statically created queue's handle is the address of its control block;
// alloc checks this.
static QueueHandle_t kernel_queue(RovaMessageQueue* queue) {
    return reinterpret_cast<QueueHandle_t>(&queue->container);
}

static RovaEventLoopLink* queue_get_link(RovaEventLoopObject object) {
    auto* queue = static_cast<RovaMessageQueue*>(object);
    rova_assert(queue);
    return &queue->event_loop_link;
}

// Readable and writable can hold together: with capacity 4 and 1 message waiting, both In and Out
// are true. The event is compared whole, so In or Out combined with another flag matches neither
// test and ends in the crash.
static bool queue_get_level(RovaEventLoopObject object, RovaEventLoopEvent event) {
    auto* queue = static_cast<RovaMessageQueue*>(object);
    rova_assert(queue);
    if(event == RovaEventLoopEventIn) return rova_message_queue_get_count(queue) > 0;
    if(event == RovaEventLoopEventOut) return rova_message_queue_get_space(queue) > 0;
    rova_crash();
}

const RovaEventLoopContract rova_message_queue_event_loop_contract = {queue_get_link, queue_get_level};

RovaMessageQueue* rova_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    rova_check(!rova_kernel_is_irq_or_masked());
    rova_check(msg_count > 0 && msg_size > 0);
    // Widening before the multiplication keeps the product from wrapping in 32 bits: 65536
    // messages of 65536 bytes would otherwise come out as 0.
    size_t bytes = sizeof(RovaMessageQueue) + size_t(msg_count) * msg_size;
    RovaMessageQueue* queue = static_cast<RovaMessageQueue*>(calloc(1, bytes));
    queue->msg_count = msg_count;
    queue->msg_size = msg_size;
    QueueHandle_t handle = xQueueCreateStatic(msg_count, msg_size, queue->storage, &queue->container);
    rova_check(handle == kernel_queue(queue));
    return queue;
}

void rova_message_queue_free(RovaMessageQueue* queue) {
    rova_check(!rova_kernel_is_irq_or_masked());
    rova_check(queue);
    // The link lives in the block freed below, so it has to be unused by then.
    rova_check(rova_event_loop_link_is_free(&queue->event_loop_link));
    vQueueDelete(kernel_queue(queue));
    free(queue);
}

// With interrupts masked or in a handler nothing may wait, so a nonzero timeout is a parameter
// error there. In a thread, a full queue gives ErrorResource for timeout 0 and ErrorTimeout for,
// say, 50.
RovaStatus rova_message_queue_put(RovaMessageQueue* queue, const void* msg, uint32_t timeout) {
    rova_check(queue);
    if(rova_kernel_is_irq_or_masked()) {
        if(!msg || timeout != 0) return RovaStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if(xQueueSendToBackFromISR(kernel_queue(queue), msg, &woken) != pdTRUE) return RovaStatusErrorResource;
        portYIELD_FROM_ISR(woken);
    } else {
        if(!msg) return RovaStatusErrorParameter;
        if(xQueueSendToBack(kernel_queue(queue), msg, timeout) != pdPASS)
            return timeout != 0 ? RovaStatusErrorTimeout : RovaStatusErrorResource;
    }
    // Comes after the message is stored, so a loop that then asks for the level can find it. The
    // failure paths return earlier and notify nobody.
    rova_event_loop_link_notify(&queue->event_loop_link, RovaEventLoopEventIn);
    return RovaStatusOk;
}

RovaStatus rova_message_queue_get(RovaMessageQueue* queue, void* msg, uint32_t timeout) {
    rova_check(queue);
    if(rova_kernel_is_irq_or_masked()) {
        if(!msg || timeout != 0) return RovaStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if(xQueueReceiveFromISR(kernel_queue(queue), msg, &woken) != pdTRUE) return RovaStatusErrorResource;
        portYIELD_FROM_ISR(woken);
    } else {
        if(!msg) return RovaStatusErrorParameter;
        if(xQueueReceive(kernel_queue(queue), msg, timeout) != pdPASS)
            return timeout != 0 ? RovaStatusErrorTimeout : RovaStatusErrorResource;
    }
    // Taking a message freed a slot, hence Out, the mirror of what put reports.
    rova_event_loop_link_notify(&queue->event_loop_link, RovaEventLoopEventOut);
    return RovaStatusOk;
}

uint32_t rova_message_queue_get_capacity(RovaMessageQueue* queue) {
    rova_check(queue);
    return queue->msg_count;
}

uint32_t rova_message_queue_get_message_size(RovaMessageQueue* queue) {
    rova_check(queue);
    return queue->msg_size;
}

uint32_t rova_message_queue_get_count(RovaMessageQueue* queue) {
    rova_check(queue);
    if(rova_kernel_is_irq_or_masked()) return uxQueueMessagesWaitingFromISR(kernel_queue(queue));
    return uxQueueMessagesWaiting(kernel_queue(queue));
}

uint32_t rova_message_queue_get_space(RovaMessageQueue* queue) {
    rova_check(queue);
    if(rova_kernel_is_irq_or_masked()) {
        // The free-slot count is read with interrupts masked.
        __RovaCriticalInfo critical = __rova_critical_enter();
        uint32_t space = uxQueueSpacesAvailable(kernel_queue(queue));
        __rova_critical_exit(critical);
        return space;
    }
    return uxQueueSpacesAvailable(kernel_queue(queue));
}

// Discards the waiting messages without handing them to anyone; the emptied slots are reported as
// Out.
RovaStatus rova_message_queue_reset(RovaMessageQueue* queue) {
    rova_check(queue);
    if(rova_kernel_is_irq_or_masked()) return RovaStatusErrorISR;
    xQueueReset(kernel_queue(queue));
    rova_event_loop_link_notify(&queue->event_loop_link, RovaEventLoopEventOut);
    return RovaStatusOk;
}
