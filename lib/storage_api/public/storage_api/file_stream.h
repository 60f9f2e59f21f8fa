/*
 * A stream over a storage file. The stream owns its File, allocated with it
 * and closed when the stream is freed.
 *
 * Any thread but an interrupt; one stream is used by one thread at a time.
 * Every operation blocks until the storage service has answered.
 */
#pragma once

#include "stream/stream.h"

#include "storage_api/storage_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* `storage` must not be NULL. */
Stream* file_stream_alloc(Storage* storage);
/* Opens `path` on the stream's file (storage_file_open: waits while the path
 * is held elsewhere unless FSOM_NONBLOCKING is given). A stream that was
 * open is closed first. A stream of another kind stops the system. */
bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
/* The file's last error. A stream of another kind stops the system. */
FS_Error file_stream_get_error(Stream* stream);
/* Closes the stream's file ahead of the free, so that the caller learns
 * whether what was still buffered reached the card: false when the close
 * failed (or nothing was open); the cause is the stream's error. A stream of
 * another kind stops the system. */
bool file_stream_close(Stream* stream);

#ifdef __cplusplus
}
#endif
