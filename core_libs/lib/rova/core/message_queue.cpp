// Message queues over the kernel's static queue: one block holds the kernel's
// control block and the message storage.
#include "message_queue.h"

#include "check.h"
#include "kernel.h"

#include "FreeRTOS.h"
#include "queue.h"

#include <stdlib.h>

struct RovaMessageQueue {
    StaticQueue_t container;
    uint32_t msg_count;
    uint32_t msg_size;
    alignas(16) uint8_t storage[];
};

static QueueHandle_t kernel_queue(RovaMessageQueue* queue) {
    return reinterpret_cast<QueueHandle_t>(&queue->container);
}

RovaMessageQueue* rova_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    rova_check(!rova_kernel_is_irq_or_masked());
    rova_check(msg_count > 0 && msg_size > 0);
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
    vQueueDelete(kernel_queue(queue));
    free(queue);
}

RovaStatus rova_message_queue_put(RovaMessageQueue* queue, const void* msg, uint32_t timeout) {
    rova_check(queue);
    if(rova_kernel_is_irq_or_masked()) {
        if(!msg || timeout != 0) return RovaStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if(xQueueSendToBackFromISR(kernel_queue(queue), msg, &woken) != pdTRUE) return RovaStatusErrorResource;
        portYIELD_FROM_ISR(woken);
        return RovaStatusOk;
    }
    if(!msg) return RovaStatusErrorParameter;
    if(xQueueSendToBack(kernel_queue(queue), msg, timeout) != pdPASS)
        return timeout != 0 ? RovaStatusErrorTimeout : RovaStatusErrorResource;
    return RovaStatusOk;
}

RovaStatus rova_message_queue_get(RovaMessageQueue* queue, void* msg, uint32_t timeout) {
    rova_check(queue);
    if(rova_kernel_is_irq_or_masked()) {
        if(!msg || timeout != 0) return RovaStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if(xQueueReceiveFromISR(kernel_queue(queue), msg, &woken) != pdTRUE) return RovaStatusErrorResource;
        portYIELD_FROM_ISR(woken);
        return RovaStatusOk;
    }
    if(!msg) return RovaStatusErrorParameter;
    if(xQueueReceive(kernel_queue(queue), msg, timeout) != pdPASS)
        return timeout != 0 ? RovaStatusErrorTimeout : RovaStatusErrorResource;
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

RovaStatus rova_message_queue_reset(RovaMessageQueue* queue) {
    rova_check(queue);
    if(rova_kernel_is_irq_or_masked()) return RovaStatusErrorISR;
    xQueueReset(kernel_queue(queue));
    return RovaStatusOk;
}
