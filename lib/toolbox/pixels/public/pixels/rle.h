/*
 * Run-length coding of buffers made of fixed-size blocks (pixels). A stream
 * is a sequence of runs, each led by a control byte:
 *   bit 7 set, n = bits 0..6 (1..127): n literal blocks follow as they are;
 *   bit 7 clear, n (3..127): one block follows, repeated n times.
 * The block size is not stored: encoder and decoder agree on it.
 *
 * Any context; no wait, no allocation. NULL buffers or a block size of 0
 * stop the system.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* False (and a length of 0) when the output would not leave at least one
 * byte of `dest` free. Bytes after the last whole block are not coded. */
bool rle_compress(const void* src, size_t src_len, void* dest, size_t dest_len, size_t blk_size, size_t* result_len);

/* False when a run would pass the end of `dest` or of `src`; `result_len`
 * then holds what was decoded before that run. */
bool rle_decompress(const void* src, size_t src_len, void* dest, size_t dest_len, size_t blk_size, size_t* result_len);

#ifdef __cplusplus
}
#endif
