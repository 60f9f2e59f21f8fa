/*
 * MD5 of storage files (checksums that peers publish alongside files).
 *
 * Any thread but an interrupt; blocks while the storage service reads the
 * file. A NULL argument (but `file_error`) stops the system.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "rova/rova.h"
#include "storage_api/storage_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opens `path` on the caller's closed `file`, digests the whole content
 * into `output16` (16 bytes) and closes the file again. False when the file
 * cannot be opened or a read fails; the file's error goes to `file_error`
 * when it is not NULL. */
bool md5_calc_file(File* file, const char* path, uint8_t output16[16], FS_Error* file_error);
/* The same, the digest as 32 lower-case hexadecimal characters (empty on
 * failure). */
bool md5_string_calc_file(File* file, const char* path, RovaString* output, FS_Error* file_error);

#ifdef __cplusplus
}
#endif
