// Stream buffers of our kernel shim: one writer and one reader at a time,
// each blocking on its own task notification slot 0, as in the kernel. The
// buffer keeps one byte free, so a buffer of N bytes holds N - 1.
#include "kernel_internal.h"
#include "stream_buffer.h"

#include <string.h>

#include <new>

namespace freertos_host {
namespace {

// Moves bytes through a ring in storage the caller supplies, with head as the read position and
// tail as the write position. Blocking calls take the kernel lock, register the calling task in
// waiting_sender or waiting_receiver and sleep; the opposite side copies its bytes, then notifies
// the registered task and clears the field. The FromISR calls share the copying and notifying
// steps but don't wait. The helpers below take no lock themselves, so the public functions must
// hold it around them.
struct StreamBuffer {
    uint8_t* storage;
    size_t length;
    // Least number of stored bytes at which a write wakes a waiting reader; kept at 1 or more.
    size_t trigger;
    size_t head;
    size_t tail;
    // Null unless a task is registered as waiting; there is one slot per side, so a second waiter
    // on the same side trips an assertion.
    Tcb* waiting_receiver;
    Tcb* waiting_sender;
};

// The control block is built inside the caller's StaticStreamBuffer_t, so it must fit there.
static_assert(sizeof(StreamBuffer) <= sizeof(StaticStreamBuffer_t), "StaticStreamBuffer_t too small for the shim");

StreamBuffer* buffer_of(StreamBufferHandle_t handle) {
    configASSERT(handle != nullptr);
    return reinterpret_cast<StreamBuffer*>(handle);
}

size_t used(const StreamBuffer* buffer) {
    // Adding length first keeps the unsigned subtraction from going below zero once tail has
    // wrapped. With length 8, head 6 and tail 2, this gives (2 + 8 - 6) % 8 = 4.
    return (buffer->tail + buffer->length - buffer->head) % buffer->length;
}

size_t space(const StreamBuffer* buffer) {
    // With the byte kept free, head == tail can only mean empty; a full ring has tail just behind
    // head.
    return buffer->length - 1 - used(buffer);
}

size_t write_bytes(StreamBuffer* buffer, const uint8_t* data, size_t length) {
    // Fixed before the loop, since space shrinks as tail advances. Excess input is left out and
    // the count returned tells the caller how much went in.
    size_t n = length < space(buffer) ? length : space(buffer);
    for(size_t i = 0; i < n; i++) {
        buffer->storage[buffer->tail] = data[i];
        buffer->tail = (buffer->tail + 1) % buffer->length;
    }
    return n;
}

size_t read_bytes(StreamBuffer* buffer, uint8_t* data, size_t length) {
    size_t n = length < used(buffer) ? length : used(buffer);
    for(size_t i = 0; i < n; i++) {
        data[i] = buffer->storage[buffer->head];
        buffer->head = (buffer->head + 1) % buffer->length;
    }
    return n;
}

// With the lock held: tells a waiting reader that data came, a waiting writer
// that room came.
void notify_receiver(StreamBuffer* buffer) {
    // Below the trigger level the reader stays registered, so a later write tests again with the
    // bytes added up.
    if(buffer->waiting_receiver && used(buffer) >= buffer->trigger) {
        // eNoAction leaves the task's notification value alone and only marks the slot received,
        // which wakes the task if it was waiting on it.
        notify_locked(buffer->waiting_receiver, tskDEFAULT_INDEX_TO_NOTIFY, 0, eNoAction, nullptr);
        buffer->waiting_receiver = nullptr;
    }
}

void notify_sender(StreamBuffer* buffer) {
    if(buffer->waiting_sender) {
        notify_locked(buffer->waiting_sender, tskDEFAULT_INDEX_TO_NOTIFY, 0, eNoAction, nullptr);
        buffer->waiting_sender = nullptr;
    }
}

// Sleeps on notification slot 0 of the calling task, at most `ticks`.
void wait_notification(TickType_t ticks) {
    Tcb* self = current_tcb();
    configASSERT(self != nullptr);
    // A notification already pending is consumed without sleeping. It may come from something
    // other than this buffer, so callers test their condition again in a loop.
    if(self->notify_state[tskDEFAULT_INDEX_TO_NOTIFY] != NotifyReceived) {
        self->notify_state[tskDEFAULT_INDEX_TO_NOTIFY] = NotifyWaiting;
        block_current(nullptr, ticks);
    }
    // Also needed after a timeout: a slot left in the waiting state would make a later
    // notification try to wake a task that no longer sleeps here.
    self->notify_state[tskDEFAULT_INDEX_TO_NOTIFY] = NotifyNotWaiting;
}

// Computes what is left of the whole timeout, so repeated wake-ups don't extend it: with 100 ticks
// allowed and 30 gone, the next sleep gets 70. portMAX_DELAY passes through unchanged and never
// runs out.
TickType_t remaining(uint64_t start, TickType_t ticks) {
    if(ticks == portMAX_DELAY) return ticks;
    uint64_t elapsed = tick_now() - start;
    return elapsed >= ticks ? 0 : TickType_t(ticks - elapsed);
}

} // namespace
} // namespace freertos_host

using namespace freertos_host;

extern "C" {

StreamBufferHandle_t xStreamBufferGenericCreateStatic(size_t xBufferSizeBytes, size_t xTriggerLevelBytes,
                                                      BaseType_t xIsMessageBuffer,
                                                      uint8_t* const pucStreamBufferStorageArea,
                                                      StaticStreamBuffer_t* const pxStaticStreamBuffer) {
    configASSERT(!xIsMessageBuffer);
    configASSERT(pucStreamBufferStorageArea != nullptr && pxStaticStreamBuffer != nullptr);
    // A length of 1 would leave no usable byte.
    configASSERT(xBufferSizeBytes > 1);
    configASSERT(xTriggerLevelBytes <= xBufferSizeBytes);
    // Value initialisation zeroes head, tail and both waiters, so the buffer starts empty with
    // nobody registered.
    StreamBuffer* buffer = new(pxStaticStreamBuffer) StreamBuffer{};
    buffer->storage = pucStreamBufferStorageArea;
    buffer->length = xBufferSizeBytes;
    buffer->trigger = xTriggerLevelBytes == 0 ? 1 : xTriggerLevelBytes;
    return reinterpret_cast<StreamBufferHandle_t>(buffer);
}

void vStreamBufferDelete(StreamBufferHandle_t xStreamBuffer) {
    StreamBuffer* buffer = buffer_of(xStreamBuffer);
    KernelLock lock;
    // Ends the object's lifetime only; the control block and storage stay with the caller.
    buffer->~StreamBuffer();
}

size_t xStreamBufferSend(StreamBufferHandle_t xStreamBuffer, const void* pvTxData, size_t xDataLengthBytes,
                         TickType_t xTicksToWait) {
    StreamBuffer* buffer = buffer_of(xStreamBuffer);
    configASSERT(pvTxData != nullptr);
    KernelLock lock;
    uint64_t start = tick_now();
    // Waits until the whole data fits (or the time runs out), then writes as
    // much as there is room for. Data larger than the buffer waits only for
    // an empty buffer, so that a long send moves on as the reader drains.
    size_t wanted = xDataLengthBytes < buffer->length - 1 ? xDataLengthBytes : buffer->length - 1;
    for(;;) {
        if(space(buffer) >= wanted) break;
        TickType_t wait = remaining(start, xTicksToWait);
        if(wait == 0) break;
        configASSERT(buffer->waiting_sender == nullptr);
        // Registered before sleeping, so that the next read finds whom to notify. Any read that
        // removes bytes wakes the writer, which may find too little room and sleep again.
        buffer->waiting_sender = current_tcb();
        wait_notification(wait);
        // After a timeout or an unrelated notification nobody has cleared this, and the assertion
        // above would fail on the next wait.
        buffer->waiting_sender = nullptr;
    }
    size_t written = write_bytes(buffer, static_cast<const uint8_t*>(pvTxData), xDataLengthBytes);
    if(written > 0) notify_receiver(buffer);
    return written;
}

size_t xStreamBufferSendFromISR(StreamBufferHandle_t xStreamBuffer, const void* pvTxData, size_t xDataLengthBytes,
                                BaseType_t* const pxHigherPriorityTaskWoken) {
    StreamBuffer* buffer = buffer_of(xStreamBuffer);
    configASSERT(pvTxData != nullptr);
    KernelLock lock;
    size_t written = write_bytes(buffer, static_cast<const uint8_t*>(pvTxData), xDataLengthBytes);
    if(written > 0) {
        // Must come before notify_receiver, which may clear waiting_receiver. The flag is only
        // ever set here, so the caller initialises it.
        if(buffer->waiting_receiver && pxHigherPriorityTaskWoken) *pxHigherPriorityTaskWoken = pdTRUE;
        notify_receiver(buffer);
    }
    return written;
}

size_t xStreamBufferReceive(StreamBufferHandle_t xStreamBuffer, void* pvRxData, size_t xBufferLengthBytes,
                            TickType_t xTicksToWait) {
    StreamBuffer* buffer = buffer_of(xStreamBuffer);
    configASSERT(pvRxData != nullptr);
    KernelLock lock;
    uint64_t start = tick_now();
    // A reader waits for data (any amount reaching the trigger level wakes
    // it) and takes what is there.
    while(used(buffer) == 0) {
        TickType_t wait = remaining(start, xTicksToWait);
        if(wait == 0) break;
        configASSERT(buffer->waiting_receiver == nullptr);
        buffer->waiting_receiver = current_tcb();
        wait_notification(wait);
        buffer->waiting_receiver = nullptr;
    }
    size_t read = read_bytes(buffer, static_cast<uint8_t*>(pvRxData), xBufferLengthBytes);
    if(read > 0) notify_sender(buffer);
    return read;
}

size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t xStreamBuffer, void* pvRxData, size_t xBufferLengthBytes,
                                   BaseType_t* const pxHigherPriorityTaskWoken) {
    StreamBuffer* buffer = buffer_of(xStreamBuffer);
    configASSERT(pvRxData != nullptr);
    KernelLock lock;
    size_t read = read_bytes(buffer, static_cast<uint8_t*>(pvRxData), xBufferLengthBytes);
    if(read > 0) {
        // Tested before notify_sender clears the waiting writer.
        if(buffer->waiting_sender && pxHigherPriorityTaskWoken) *pxHigherPriorityTaskWoken = pdTRUE;
        notify_sender(buffer);
    }
    return read;
}

// The count is a snapshot: another task may change it as soon as the lock is released.
size_t xStreamBufferBytesAvailable(StreamBufferHandle_t xStreamBuffer) {
    StreamBuffer* buffer = buffer_of(xStreamBuffer);
    KernelLock lock;
    return used(buffer);
}

size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t xStreamBuffer) {
    StreamBuffer* buffer = buffer_of(xStreamBuffer);
    KernelLock lock;
    return space(buffer);
}

BaseType_t xStreamBufferReset(StreamBufferHandle_t xStreamBuffer) {
    StreamBuffer* buffer = buffer_of(xStreamBuffer);
    KernelLock lock;
    // Refused while a task is registered as waiting, so the positions don't change under a blocked
    // call.
    if(buffer->waiting_receiver || buffer->waiting_sender) return pdFAIL;
    // Equal positions mean empty, so unread bytes are dropped without touching the storage.
    buffer->head = buffer->tail = 0;
    return pdPASS;
}

BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t xStreamBuffer, size_t xTriggerLevel) {
    StreamBuffer* buffer = buffer_of(xStreamBuffer);
    KernelLock lock;
    if(xTriggerLevel == 0) xTriggerLevel = 1;
    // At most length - 1 bytes can be stored, so a higher level could never be reached.
    if(xTriggerLevel >= buffer->length) return pdFALSE;
    // Takes effect at the next write; a reader already waiting isn't woken here, even if the
    // stored bytes now reach the new level.
    buffer->trigger = xTriggerLevel;
    return pdTRUE;
}

} // extern "C"
