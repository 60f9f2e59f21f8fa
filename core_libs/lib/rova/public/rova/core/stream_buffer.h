/* Byte streams with one writer and one reader at a time. */
#pragma once

#include "rova/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RovaStreamBuffer RovaStreamBuffer;

/* `size` bytes fit; a waiting reader wakes once `trigger_level` bytes are
 * there (0 counts as 1). */
RovaStreamBuffer* rova_stream_buffer_alloc(size_t size, size_t trigger_level);
/* Not while an event loop is subscribed. */
void rova_stream_buffer_free(RovaStreamBuffer* buffer);

/* The bytes moved. In an interrupt they never wait. */
size_t rova_stream_buffer_send(RovaStreamBuffer* buffer, const void* data, size_t length, uint32_t timeout);
size_t rova_stream_buffer_receive(RovaStreamBuffer* buffer, void* data, size_t length, uint32_t timeout);

size_t rova_stream_buffer_bytes_available(RovaStreamBuffer* buffer);
size_t rova_stream_buffer_spaces_available(RovaStreamBuffer* buffer);

/* Empties the buffer; RovaStatusError while a thread waits on it. */
RovaStatus rova_stream_buffer_reset(RovaStreamBuffer* buffer);

#ifdef __cplusplus
}
#endif
