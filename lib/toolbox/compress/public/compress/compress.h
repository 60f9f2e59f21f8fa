/*
 * Decoders that turn a compressed byte source into a readable stream of
 * decompressed bytes that can seek forwards: heatshrink and gzip. The
 * compressed bytes are pulled through a read callback, so any source works.
 * Only decoding exists.
 *
 * A decoder belongs to one thread at a time; its calls wait only as long as
 * its read callback does. Memory is fixed when it is allocated. Decoding
 * errors are logged under "Compress" and come back as -1 or false; NULL
 * arguments stop the system.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CompressTypeHeatshrink = 0,
    CompressTypeGzip = 1,
} CompressType;

typedef struct {
    uint16_t window_sz2;      /* base-2 logarithm of the window size */
    uint16_t lookahead_sz2;   /* base-2 logarithm of the look-ahead size */
    uint16_t input_buffer_sz; /* bytes */
} CompressConfigHeatshrink;

/* Puts up to `size` compressed bytes into `buffer`: the count, 0 at the end
 * of the source, negative on failure. */
typedef int32_t (*CompressIoCallback)(void* context, uint8_t* buffer, size_t size);

typedef struct CompressStreamDecoder CompressStreamDecoder;

/* Heatshrink takes `config` (a CompressConfigHeatshrink, not NULL); sizes
 * outside the format's limits give NULL. Gzip ignores `config` and needs
 * `read_cb`; NULL when zlib cannot be initialised. */
CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type, const void* config, CompressIoCallback read_cb,
                                                     void* read_context);
void compress_stream_decoder_free(CompressStreamDecoder* decoder);
/* Heatshrink fills `out` completely or fails (-1). Gzip gives the number of
 * bytes produced, fewer than `size` only at the end of the stream (then 0),
 * or -1. */
int32_t compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size);
/* Forwards to an absolute decompressed position by decoding and discarding;
 * false for a position behind the current one or when decoding fails. */
bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position);
/* Decompressed bytes delivered so far. */
size_t compress_stream_decoder_tell(CompressStreamDecoder* decoder);
/* Back to the start of a stream; the caller rewinds the source too. */
bool compress_stream_decoder_reset(CompressStreamDecoder* decoder);

#ifdef __cplusplus
}
#endif
