// Queues, semaphores and mutexes of our kernel shim. As in the kernel, a
// semaphore is a queue of items of size 0 whose count is the semaphore's
// count, and a mutex is a binary semaphore with a holder.
#include "kernel_internal.h"

#include <string.h>

#include <new>

namespace freertos_host {
namespace {

// Implements queues, semaphores and mutexes on one ring of fixed-size items. Task calls go through
// send or receive, which take the kernel lock and retry inside wait_until_ready until count allows
// the operation or the time is up. Each success wakes the first task on the list that may now
// proceed, and the woken task tests the count again, since another may have got there first.
// Interrupt calls do the same copying and waking but do not wait. For a mutex, count 1 means free
// and count 0 means held.
struct Queue {
    uint8_t* storage;
    UBaseType_t length;
    UBaseType_t item_size;
    UBaseType_t count;
    // Slot of the oldest item; the next free slot is derived as (head + count) % length, so no
    // tail is kept.
    UBaseType_t head;
    uint8_t type;
    // Null when the mutex is free, but also when code outside any task holds it, so count has to
    // be read with it.
    Tcb* holder;
    // Used only by the recursive calls: the number of gives the holder still owes.
    UBaseType_t recursion;
    WaitList senders;
    WaitList receivers;
};

static_assert(sizeof(Queue) <= sizeof(StaticQueue_t), "StaticQueue_t too small for the shim's queue");

Queue* queue_of(QueueHandle_t handle) {
    configASSERT(handle != nullptr);
    return reinterpret_cast<Queue*>(handle);
}

bool is_mutex(const Queue* queue) {
    return queue->type == queueQUEUE_TYPE_MUTEX || queue->type == queueQUEUE_TYPE_RECURSIVE_MUTEX;
}

// As in the kernel, code outside any task (main before the scheduler) holds
// a mutex as the NULL task.
bool held_by_caller(const Queue* queue) {
    // The count test matters outside a task: a free mutex also has a null holder and would
    // otherwise look held by the caller.
    return queue->count == 0 && queue->holder == current_tcb();
}

void wake_first(WaitList* list) {
    if(Tcb* task = wait_list_first(list)) wake_task(task);
}

// Copies an item in; for a mutex, giving it clears the holder.
void copy_in(Queue* queue, const void* item, BaseType_t position) {
    if(queue->item_size > 0) {
        UBaseType_t slot;
        if(position == queueSEND_TO_FRONT) {
            // Adding length first keeps the unsigned subtraction from wrapping below 0. With
            // length 4 and head 0 the new head is 3.
            queue->head = (queue->head + queue->length - 1) % queue->length;
            slot = queue->head;
        } else if(position == queueOVERWRITE && queue->count == queue->length) {
            // Overwrite is for queues of one item: replace it.
            slot = (queue->head + queue->count - 1) % queue->length;
            // Cancels the increment below, so a replaced item leaves the count at length.
            queue->count--;
        } else {
            // With length 4, head 3 and count 2, the items fill slots 3 and 0 and the new one goes
            // to slot 1.
            slot = (queue->head + queue->count) % queue->length;
        }
        memcpy(queue->storage + slot * queue->item_size, item, queue->item_size);
    }
    queue->count++;
    if(is_mutex(queue)) queue->holder = nullptr;
}

void copy_out(Queue* queue, void* buffer, bool remove) {
    if(queue->item_size > 0 && buffer)
        memcpy(buffer, queue->storage + queue->head * queue->item_size, queue->item_size);
    if(!remove) return;
    if(queue->item_size > 0) queue->head = (queue->head + 1) % queue->length;
    queue->count--;
    // Runs on the thread of the task that takes the mutex, under the lock, so holder and count
    // change together.
    if(is_mutex(queue)) queue->holder = current_tcb();
}

// The kernel's wait loop: retries until the operation succeeds or the time
// given runs out.
template <typename Ready> bool wait_until_ready(WaitList* list, TickType_t ticks, Ready ready) {
    // Taken once, so repeated wake-ups do not stretch the total wait: woken after 4 of 10 ticks
    // and finding nothing, the task waits 6 more.
    uint64_t start = tick_now();
    for(;;) {
        if(ready()) return true;
        if(ticks == 0) return false;
        TickType_t remaining = ticks;
        if(ticks != portMAX_DELAY) {
            uint64_t elapsed = tick_now() - start;
            if(elapsed >= ticks) return false;
            remaining = TickType_t(ticks - elapsed);
        }
        // The result can be ignored because the loop runs ready() again either way, so an item
        // that arrives just as the time ends is still taken.
        block_current(list, remaining);
    }
}

BaseType_t send(Queue* queue, const void* item, TickType_t ticks, BaseType_t position) {
    KernelLock lock;
    // A give by anyone but the holder fails at once and does not wait, whatever ticks says.
    if(is_mutex(queue) && !held_by_caller(queue)) return pdFAIL;
    bool sent = wait_until_ready(&queue->senders, ticks, [&] {
        // The test, copy and wake-up happen in one hold of the lock, so no other sender can take
        // the slot between them.
        if(queue->count < queue->length || position == queueOVERWRITE) {
            copy_in(queue, item, position);
            wake_first(&queue->receivers);
            return true;
        }
        return false;
    });
    return sent ? pdPASS : errQUEUE_FULL;
}

BaseType_t receive(Queue* queue, void* buffer, TickType_t ticks, bool remove) {
    KernelLock lock;
    bool received = wait_until_ready(&queue->receivers, ticks, [&] {
        if(queue->count > 0) {
            copy_out(queue, buffer, remove);
            // A removal frees a slot for a sender. A peek frees nothing but leaves the item, so it
            // passes the wake-up on to the next receiver, which would otherwise sleep beside an
            // available item.
            if(remove)
                wake_first(&queue->senders);
            else
                wake_first(&queue->receivers);
            return true;
        }
        return false;
    });
    return received ? pdPASS : errQUEUE_EMPTY;
}

} // namespace
} // namespace freertos_host

using namespace freertos_host;

extern "C" {

QueueHandle_t xQueueGenericCreateStatic(UBaseType_t uxQueueLength, UBaseType_t uxItemSize, uint8_t* pucQueueStorage,
                                        StaticQueue_t* pxStaticQueue, uint8_t ucQueueType) {
    configASSERT(uxQueueLength > 0);
    configASSERT(pxStaticQueue != nullptr);
    configASSERT((uxItemSize == 0) == (pucQueueStorage == nullptr));
    // The braces zero every field, so head and count start at 0 and both waiting lists are empty.
    Queue* queue = new(pxStaticQueue) Queue{};
    queue->storage = pucQueueStorage;
    queue->length = uxQueueLength;
    queue->item_size = uxItemSize;
    queue->type = ucQueueType;
    return reinterpret_cast<QueueHandle_t>(queue);
}

QueueHandle_t xQueueCreateMutexStatic(uint8_t ucQueueType, StaticQueue_t* pxStaticQueue) {
    QueueHandle_t handle = xQueueGenericCreateStatic(1, 0, nullptr, pxStaticQueue, ucQueueType);
    // Creation leaves the count at 0, which would mean held; 1 makes the mutex free.
    queue_of(handle)->count = 1;
    return handle;
}

QueueHandle_t xQueueCreateCountingSemaphoreStatic(UBaseType_t uxMaxCount, UBaseType_t uxInitialCount,
                                                  StaticQueue_t* pxStaticQueue) {
    configASSERT(uxMaxCount > 0 && uxInitialCount <= uxMaxCount);
    QueueHandle_t handle =
        xQueueGenericCreateStatic(uxMaxCount, 0, nullptr, pxStaticQueue, queueQUEUE_TYPE_COUNTING_SEMAPHORE);
    queue_of(handle)->count = uxInitialCount;
    return handle;
}

void vQueueDelete(QueueHandle_t xQueue) {
    Queue* queue = queue_of(xQueue);
    KernelLock lock;
    // A waiter would go on using the queue after its end, so all must have left first. The memory
    // itself stays with the caller.
    configASSERT(queue->senders.head == nullptr && queue->receivers.head == nullptr);
    queue->~Queue();
}

BaseType_t xQueueGenericSend(QueueHandle_t xQueue, const void* pvItemToQueue, TickType_t xTicksToWait,
                             BaseType_t xCopyPosition) {
    Queue* queue = queue_of(xQueue);
    configASSERT(pvItemToQueue != nullptr || queue->item_size == 0);
    configASSERT(xCopyPosition != queueOVERWRITE || queue->length == 1);
    return send(queue, pvItemToQueue, xTicksToWait, xCopyPosition);
}

BaseType_t xQueueGenericSendFromISR(QueueHandle_t xQueue, const void* pvItemToQueue,
                                    BaseType_t* pxHigherPriorityTaskWoken, BaseType_t xCopyPosition) {
    Queue* queue = queue_of(xQueue);
    // A mutex belongs to a task, and an interrupt has none to act as holder.
    configASSERT(!is_mutex(queue));
    KernelLock lock;
    if(queue->count >= queue->length && xCopyPosition != queueOVERWRITE) return errQUEUE_FULL;
    copy_in(queue, pvItemToQueue, xCopyPosition);
    Tcb* woken = wait_list_first(&queue->receivers);
    if(woken) {
        wake_task(woken);
        // Set for any woken task without comparing priorities, and left alone otherwise, so the
        // caller must set it to pdFALSE beforehand.
        if(pxHigherPriorityTaskWoken) *pxHigherPriorityTaskWoken = pdTRUE;
    }
    return pdPASS;
}

BaseType_t xQueueGiveFromISR(QueueHandle_t xQueue, BaseType_t* pxHigherPriorityTaskWoken) {
    // The null item suits semaphores, since copy_in reads nothing when the item size is 0.
    return xQueueGenericSendFromISR(xQueue, nullptr, pxHigherPriorityTaskWoken, queueSEND_TO_BACK);
}

BaseType_t xQueueReceive(QueueHandle_t xQueue, void* pvBuffer, TickType_t xTicksToWait) {
    Queue* queue = queue_of(xQueue);
    configASSERT(pvBuffer != nullptr || queue->item_size == 0);
    return receive(queue, pvBuffer, xTicksToWait, true);
}

BaseType_t xQueuePeek(QueueHandle_t xQueue, void* pvBuffer, TickType_t xTicksToWait) {
    Queue* queue = queue_of(xQueue);
    configASSERT(pvBuffer != nullptr || queue->item_size == 0);
    return receive(queue, pvBuffer, xTicksToWait, false);
}

BaseType_t xQueueReceiveFromISR(QueueHandle_t xQueue, void* pvBuffer, BaseType_t* pxHigherPriorityTaskWoken) {
    Queue* queue = queue_of(xQueue);
    configASSERT(!is_mutex(queue));
    KernelLock lock;
    if(queue->count == 0) return errQUEUE_EMPTY;
    copy_out(queue, pvBuffer, true);
    Tcb* woken = wait_list_first(&queue->senders);
    if(woken) {
        wake_task(woken);
        if(pxHigherPriorityTaskWoken) *pxHigherPriorityTaskWoken = pdTRUE;
    }
    return pdPASS;
}

BaseType_t xQueueSemaphoreTake(QueueHandle_t xQueue, TickType_t xTicksToWait) {
    Queue* queue = queue_of(xQueue);
    configASSERT(queue->item_size == 0);
    if(is_mutex(queue)) configASSERT(!in_isr());
    return receive(queue, nullptr, xTicksToWait, true);
}

BaseType_t xQueueTakeMutexRecursive(QueueHandle_t xMutex, TickType_t xTicksToWait) {
    Queue* queue = queue_of(xMutex);
    configASSERT(queue->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    {
        // This lock ends before receive takes its own, because block_current expects the kernel
        // lock to be held just once.
        KernelLock lock;
        if(held_by_caller(queue)) {
            queue->recursion++;
            return pdPASS;
        }
    }
    BaseType_t taken = receive(queue, nullptr, xTicksToWait, true);
    if(taken == pdPASS) {
        KernelLock lock;
        // Counts the first take; the holder's further takes return early above and add to it.
        queue->recursion = 1;
    }
    return taken;
}

BaseType_t xQueueGiveMutexRecursive(QueueHandle_t xMutex) {
    Queue* queue = queue_of(xMutex);
    configASSERT(queue->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    KernelLock lock;
    if(!held_by_caller(queue)) return pdFAIL;
    // After two takes the count is 2: the first give leaves 1 and keeps the mutex, the second
    // reaches 0 and frees it.
    if(--queue->recursion > 0) return pdPASS;
    copy_in(queue, nullptr, queueSEND_TO_BACK);
    wake_first(&queue->receivers);
    return pdPASS;
}

BaseType_t xQueueGenericReset(QueueHandle_t xQueue, BaseType_t xNewQueue) {
    Queue* queue = queue_of(xQueue);
    KernelLock lock;
    queue->count = 0;
    queue->head = 0;
    // Woken senders compete again: with length 2 and five of them, two can fill the queue and the
    // others go back to waiting for their remaining time.
    if(!xNewQueue) {
        // Tasks waiting to send may go on; those waiting to receive still wait.
        while(Tcb* task = wait_list_first(&queue->senders))
            wake_task(task);
    }
    return pdPASS;
}

UBaseType_t uxQueueMessagesWaiting(QueueHandle_t xQueue) {
    Queue* queue = queue_of(xQueue);
    KernelLock lock;
    return queue->count;
}

UBaseType_t uxQueueMessagesWaitingFromISR(QueueHandle_t xQueue) {
    return uxQueueMessagesWaiting(xQueue);
}

UBaseType_t uxQueueSpacesAvailable(QueueHandle_t xQueue) {
    Queue* queue = queue_of(xQueue);
    KernelLock lock;
    // For a counting semaphore this is how many gives it still accepts: a maximum of 8 with count
    // 3 leaves 5.
    return queue->length - queue->count;
}

TaskHandle_t xQueueGetMutexHolder(QueueHandle_t xSemaphore) {
    Queue* queue = queue_of(xSemaphore);
    KernelLock lock;
    // Null can mean a free mutex, one held outside any task, or an object that is no mutex.
    return is_mutex(queue) ? reinterpret_cast<TaskHandle_t>(queue->holder) : nullptr;
}

TaskHandle_t xQueueGetMutexHolderFromISR(QueueHandle_t xSemaphore) {
    return xQueueGetMutexHolder(xSemaphore);
}

} // extern "C"
