/*
 * CRC-32 (IEEE 802.3: reflected polynomial 0xEDB88320, initial and final
 * inversion), the checksum of update stage files and archives.
 *
 * The buffer form: any context; no wait, no allocation. The file form: any
 * thread but an interrupt; it blocks while the storage service reads. A
 * NULL buffer or file stops the system.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "storage_api/storage_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Continues `crc` (0 to start) over `size` bytes: chained calls give the
 * CRC of the joined data. */
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);

/* Told after each whole 512-byte piece: the share done, 0 to 100. */
typedef void (*FileCrcProgressCb)(uint8_t progress, void* context);

/* The CRC of the whole of an open `file`, read from its start (a file that
 * cannot seek to 0 stops the system) in 512-byte pieces; a read of 0 bytes
 * ends it early. `progress_cb` may be NULL. */
uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context);

#ifdef __cplusplus
}
#endif
