/*
 * CRC-32 (IEEE 802.3: reflected polynomial 0xEDB88320, initial and final
 * inversion), the checksum of update stage files and archives.
 *
 * Any context; no wait, no allocation. A NULL buffer stops the system.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Continues `crc` (0 to start) over `size` bytes: chained calls give the
 * CRC of the joined data. */
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);

#ifdef __cplusplus
}
#endif
