/*
 * A seekable byte stream behind a constant table of operations, and the
 * operations that work on any stream. The one implementation is the file
 * stream of the storage API (storage_api/file_stream.h).
 *
 * A stream belongs to one thread at a time. Each call waits as long as the
 * implementation does (a file stream blocks until the storage service has
 * answered). A NULL stream stops the system.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Stream Stream;

typedef enum {
    StreamOffsetFromCurrent = 0,
    StreamOffsetFromStart = 1,
    StreamOffsetFromEnd = 2,
} StreamOffset;

/* Writes the bytes that delete-and-insert puts in place of the deleted ones
 * into `destination`; false gives up. */
typedef bool (*StreamWriteCB)(Stream* destination, const void* context);

void stream_free(Stream* stream);
bool stream_eof(Stream* stream);
/* Empties the stream. */
void stream_clean(Stream* stream);
/* False when the target is outside the stream (the position is then at the
 * nearer end) or the implementation refused it. */
bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
size_t stream_tell(Stream* stream);
size_t stream_size(Stream* stream);
/* The number of bytes moved. */
size_t stream_write(Stream* stream, const void* data, size_t size);
size_t stream_read(Stream* stream, void* data, size_t size);
/* Replaces `delete_size` bytes at the current position (fewer at the end)
 * by what `write_callback` writes (nothing when NULL); the position ends
 * after the inserted bytes. False on any failure, which may leave the
 * stream partly rewritten. */
bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context);

/* Seeks to the start. */
bool stream_rewind(Stream* stream);
/* Copies up to `size` bytes from the current position of `from` to that of
 * `to` in pieces of at most 512 bytes, stopping at the first short read or
 * write. The number of bytes that reached `to`. */
size_t stream_copy(Stream* from, Stream* to, size_t size);
/* Rewinds both and copies the whole of `from`; 0 when a rewind fails. */
size_t stream_copy_full(Stream* from, Stream* to);

#ifdef __cplusplus
}
#endif
