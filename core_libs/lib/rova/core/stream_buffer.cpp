// Stream buffers over the kernel's: one block holds the kernel's control
// block, the link and size + 1 bytes (the kernel keeps one byte free).
#include "rova/core/stream_buffer.h"

#include "rova/core/check.h"
#include "event_loop_link_internal.h"
#include "rova/core/kernel.h"

#include "FreeRTOS.h"
// The kernel's header of the same name: angle brackets skip this folder.
#include <stream_buffer.h>

#include <stdlib.h>

struct RovaStreamBuffer {
    StaticStreamBuffer_t container;
    RovaEventLoopLink event_loop_link;
    // The level passed at creation, kept here because rova_stream_buffer_send compares against it
    // before it notifies the event loop.
    size_t trigger_level;
    uint8_t storage[];
};

namespace {

// The handle is the address of the embedded control block; rova_stream_buffer_alloc checks that
// the kernel agrees.
StreamBufferHandle_t kernel_buffer(RovaStreamBuffer* buffer) {
    return reinterpret_cast<StreamBufferHandle_t>(&buffer->container);
}

RovaEventLoopLink* buffer_get_link(RovaEventLoopObject object) {
    auto* buffer = static_cast<RovaStreamBuffer*>(object);
    rova_assert(buffer);
    return &buffer->event_loop_link;
}

// A single byte, or a single free place, is enough for the level to be true. The trigger level
// plays no part here, only in the notification after a send.
bool buffer_get_level(RovaEventLoopObject object, RovaEventLoopEvent event) {
    auto* buffer = static_cast<RovaStreamBuffer*>(object);
    rova_assert(buffer);
    if(event == RovaEventLoopEventIn) return rova_stream_buffer_bytes_available(buffer) > 0;
    if(event == RovaEventLoopEventOut) return rova_stream_buffer_spaces_available(buffer) > 0;
    rova_crash();
}

} // namespace

const RovaEventLoopContract rova_stream_buffer_event_loop_contract = {buffer_get_link, buffer_get_level};

RovaStreamBuffer* rova_stream_buffer_alloc(size_t size, size_t trigger_level) {
    rova_check(size != 0);
    auto* buffer = static_cast<RovaStreamBuffer*>(calloc(1, sizeof(RovaStreamBuffer) + size + 1));
    // The kernel takes a level of 0 as 1.
    buffer->trigger_level = trigger_level == 0 ? 1 : trigger_level;
    // For a size of 16 the kernel gets 17 bytes of storage, of which 16 can be filled.
    StreamBufferHandle_t handle =
        xStreamBufferCreateStatic(size + 1, trigger_level, buffer->storage, &buffer->container);
    rova_check(handle == kernel_buffer(buffer));
    return buffer;
}

void rova_stream_buffer_free(RovaStreamBuffer* buffer) {
    rova_check(buffer);
    // An event loop still attached would keep a pointer into the block freed below.
    rova_check(rova_event_loop_link_is_free(&buffer->event_loop_link));
    vStreamBufferDelete(kernel_buffer(buffer));
    free(buffer);
}

size_t rova_stream_buffer_send(RovaStreamBuffer* buffer, const void* data, size_t length, uint32_t timeout) {
    rova_check(buffer);
    size_t sent;
    // In an interrupt the timeout is ignored: whatever fits is written at once, and the result may
    // be less than length.
    if(__get_IPSR() != 0) {
        BaseType_t woken = pdFALSE;
        sent = xStreamBufferSendFromISR(kernel_buffer(buffer), data, length, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        sent = xStreamBufferSend(kernel_buffer(buffer), data, length, timeout);
    }
    // With a trigger level of 4 and no reader, sending 3 bytes notifies nobody and 1 more byte
    // does. The count is read after the send, so bytes that a woken reader has already taken no
    // longer count.
    if(sent > 0 && rova_stream_buffer_bytes_available(buffer) >= buffer->trigger_level)
        rova_event_loop_link_notify(&buffer->event_loop_link, RovaEventLoopEventIn);
    return sent;
}

size_t rova_stream_buffer_receive(RovaStreamBuffer* buffer, void* data, size_t length, uint32_t timeout) {
    rova_check(buffer);
    size_t received;
    if(__get_IPSR() != 0) {
        BaseType_t woken = pdFALSE;
        received = xStreamBufferReceiveFromISR(kernel_buffer(buffer), data, length, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        received = xStreamBufferReceive(kernel_buffer(buffer), data, length, timeout);
    }
    // Any byte taken out makes room, so there is no threshold in this direction.
    if(received > 0) rova_event_loop_link_notify(&buffer->event_loop_link, RovaEventLoopEventOut);
    return received;
}

size_t rova_stream_buffer_bytes_available(RovaStreamBuffer* buffer) {
    rova_check(buffer);
    return xStreamBufferBytesAvailable(kernel_buffer(buffer));
}

size_t rova_stream_buffer_spaces_available(RovaStreamBuffer* buffer) {
    rova_check(buffer);
    return xStreamBufferSpacesAvailable(kernel_buffer(buffer));
}

RovaStatus rova_stream_buffer_reset(RovaStreamBuffer* buffer) {
    rova_check(buffer);
    // The kernel refuses a reset while a task is blocked on the buffer. The contents then stay and
    // nobody is notified.
    if(xStreamBufferReset(kernel_buffer(buffer)) != pdPASS) return RovaStatusError;
    // An empty buffer has only gained space, so Out is the one event to report.
    rova_event_loop_link_notify(&buffer->event_loop_link, RovaEventLoopEventOut);
    return RovaStatusOk;
}
