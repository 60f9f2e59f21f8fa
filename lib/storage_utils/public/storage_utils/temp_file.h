/*
 * A write handle for a file that is produced piecewise (a download, an
 * upload) and may be thrown away: creating it makes its parent directories
 * and fails at once when another handle holds the path.
 *
 * A temp file belongs to one thread; each call blocks until the storage
 * service has answered. The reason of a failure stays in the handle's File.
 */
#pragma once

#include "storage_api/storage_api.h"

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TempFile TempFile;

TempFile* temp_file_alloc(Storage* storage);
/* Closes the file if open; the file stays on storage. */
void temp_file_free(TempFile* temp_file);

/* Closes a file created before, then creates (or truncates) `path`. */
bool temp_file_create(TempFile* temp_file, const char* path);
/* True only when all `length` bytes were written to an open file. */
bool temp_file_write(TempFile* temp_file, const void* data, size_t length);
/* Closes the file and removes it; true also when there was none. */
bool temp_file_remove(TempFile* temp_file);

#ifdef __cplusplus
}
#endif
