/*
 * Whole-file reads and replacing writes of small JSON files on storage.
 *
 * A replacing write never leaves the file half-written: the text goes to
 * "<path>.tmp" first and replaces the file only when complete, with the old
 * file kept as "<path>.bak" until the new one is in place. A failure at any
 * step leaves the old file (or, after a power cut, its backup, which
 * json_file_recover puts back; a first write cut off while it was put in
 * place is finished from the complete new text).
 *
 * Any thread (not an interrupt); each call blocks on the storage service.
 * Paths are resolved for the calling thread, so "/data" works.
 */
#pragma once

#include "storage_api/storage_api.h"

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The largest JSON file read here: settings and config files are a few
 * kilobytes, and a larger file would only exhaust the heap. */
#define JSON_FILE_SIZE_MAX (64U * 1024U)

typedef enum {
    JsonFileWriteOk = 0,
    JsonFileWriteOpenFailed = 1, /* the new file could not be created */
    JsonFileWriteFailed = 2,     /* it could not be written whole or put in place */
} JsonFileWriteResult;

/* Replaces `path` with `length` bytes of `text`. Anything but Ok leaves the
 * previous file as it was. */
JsonFileWriteResult json_file_write(Storage* storage, const char* path, const char* text, size_t length);

/* Finishes or undoes a replacing write that was cut off: a backup left
 * beside a missing or malformed file is put back, beside a well-formed file
 * it is dropped. Without a backup (the write was the file's first), a
 * complete new text left beside a missing or malformed file is put in its
 * place. Any other new text left over is dropped. Call before reading
 * `path`. */
void json_file_recover(Storage* storage, const char* path);

/* Keeps a file that cannot be used beside it as "<path>.bad" (replacing an
 * older one, so the newest is kept) and logs where, before the caller
 * writes defaults over it. False when the copy could not be made. */
bool json_file_keep_bad(Storage* storage, const char* path);

/* True when `text` (zero-terminated) parses as a JSON object. */
bool json_file_is_object_text(const char* text);

#ifdef __cplusplus
}
#endif
