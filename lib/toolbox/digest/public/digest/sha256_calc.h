/*
 * SHA-256 of buffers (API token hashes, signatures of updates) and of
 * storage files (update bundles).
 *
 * Any thread; the buffer forms do not wait, the file forms block while the
 * storage service reads (not from an interrupt). A NULL argument (but
 * `file_error`) stops the system.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rova/rova.h"
#include "storage_api/storage_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The 32-byte digest into `output32`. */
void sha256_calc_buffer(const void* buffer, size_t size, uint8_t* output32);
/* The digest as 64 lower-case hexadecimal characters. */
void sha256_string_calc_buffer(const void* buffer, size_t size, RovaString* string);

/* Opens `path` on the caller's closed `file`, digests the whole content
 * into `output32` (32 bytes) and closes the file again. False when the file
 * cannot be opened or a read fails; the file's error goes to `file_error`
 * when it is not NULL. */
bool sha256_calc_file(File* file, const char* path, uint8_t output32[32], FS_Error* file_error);
/* The same, the digest as 64 lower-case hexadecimal characters (empty on
 * failure). */
bool sha256_string_calc_file(File* file, const char* path, RovaString* output, FS_Error* file_error);

#ifdef __cplusplus
}
#endif
