/*
 * Tar archives on storage. Reading takes plain tar and tar compressed with
 * gzip or heatshrink, chosen by the caller or detected from the file's first
 * bytes; writing produces plain tar (ustar records, which GNU tar lists and
 * extracts).
 *
 * An archive belongs to one thread. Every call that touches storage blocks
 * until the storage service has answered. Failures come back as false and
 * are logged under "TarArch"; a NULL archive stops the system.
 */
#pragma once

#include "storage_api/storage_api.h"

#include "rova/rova.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TarArchive TarArchive;

typedef enum {
    TarOpenModeRead = 'r', /* plain tar */
    TarOpenModeWrite = 'w',
    TarOpenModeReadHeatshrink = 'h',
    TarOpenModeReadGzip = 'g',
    TarOpenModeReadAuto = 'a', /* detected from the first bytes */
} TarOpenMode;

/* True to extract the entry `name`. Called on the extracting thread. */
typedef bool (*tar_unpack_file_cb)(const char* name, bool is_directory, void* context);

/* Changes the entry name in place before a file is extracted. */
typedef void (*TarArchiveNameConverter)(RovaString* name);

/* `storage` must not be NULL. No file callback. */
TarArchive* tar_archive_alloc(Storage* storage);
/* Closes the archive when it is open. An archive being written that was not
 * finalised is abandoned without end-of-archive records. */
void tar_archive_free(TarArchive* archive);

/* Opens `path` in `mode`; false leaves the archive closed, and it can be
 * opened again. Opening an archive that is open stops the system. */
bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode);

void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context);

/* Extracts every entry below the directory `destination`: directories and
 * regular files (missing parent directories are made); other entry types
 * and entries the file callback rejects are skipped. An entry whose path
 * would lead out of `destination` is not extracted and fails the whole
 * extraction, as does any storage or archive error, or an archive that ends
 * without its end-of-archive record. `converter` may be
 * NULL. */
bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter);

/* Writing; each is true when the record(s) went out. */
bool tar_archive_dir_add_element(TarArchive* archive, const char* dirpath);
bool tar_archive_file_add_header(TarArchive* archive, const char* path, int32_t data_len);
/* True when the whole block was taken. */
bool tar_archive_file_add_data_block(TarArchive* archive, const uint8_t* data_block, int32_t block_len);
/* Ends the entry's data, filling up its last 512-byte record. */
bool tar_archive_file_finalize(TarArchive* archive);
/* Writes the end-of-archive records and flushes the archive. */
bool tar_archive_finalize(TarArchive* archive);

/* Adds the file `fs_file_path` as `archive_fname`, `file_size` bytes long. */
bool tar_archive_add_file(TarArchive* archive, const char* fs_file_path, const char* archive_fname, int32_t file_size);
/* Adds the tree below `fs_full_path`, names led by `path_prefix` (not NULL;
 * empty for none). The caller writes the end with tar_archive_finalize. */
bool tar_archive_add_dir(TarArchive* archive, const char* fs_full_path, const char* path_prefix);

#ifdef __cplusplus
}
#endif
