/*
 * SHA-256 of buffers (API token hashes, signatures of updates).
 *
 * Any thread; no wait. A NULL argument stops the system.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rova.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The 32-byte digest into `output32`. */
void sha256_calc_buffer(const void* buffer, size_t size, uint8_t* output32);
/* The digest as 64 lower-case hexadecimal characters. */
void sha256_string_calc_buffer(const void* buffer, size_t size, RovaString* string);

#ifdef __cplusplus
}
#endif
