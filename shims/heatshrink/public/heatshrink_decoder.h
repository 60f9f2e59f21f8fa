/*
 * Our own code standing in for the heatshrink library's decoder: the same
 * interface (names, result codes, sink/poll/finish protocol), written from
 * the stream format, so that the real library could take its place.
 *
 * Format (LZSS, bits most significant first, the last byte padded with
 * zero bits): a tag bit; 1 is a literal, the next 8 bits are the byte; 0 is
 * a back-reference, a `window_sz2`-bit index then a `lookahead_sz2`-bit
 * count, both stored minus one: copy count bytes starting index bytes back
 * in what was already decoded. The window starts out all zero, so a
 * reference before the start of the stream yields zero bytes.
 *
 * A decoder belongs to one thread at a time; no call waits. Memory is fixed
 * at allocation: the input buffer and a window of 2^window_sz2 bytes.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HEATSHRINK_MIN_WINDOW_BITS 4
#define HEATSHRINK_MAX_WINDOW_BITS 15
#define HEATSHRINK_MIN_LOOKAHEAD_BITS 3

typedef struct heatshrink_decoder heatshrink_decoder;

typedef enum {
    HSDR_SINK_OK = 0,   /* data was taken (possibly not all of it) */
    HSDR_SINK_FULL = 1, /* the input buffer has no room: poll first */
    HSDR_SINK_ERROR_NULL = -1,
} HSD_sink_res;

typedef enum {
    HSDR_POLL_EMPTY = 0, /* input used up: sink more */
    HSDR_POLL_MORE = 1,  /* the output buffer is full: poll again */
    HSDR_POLL_ERROR_NULL = -1,
    HSDR_POLL_ERROR_UNKNOWN = -2,
} HSD_poll_res;

typedef enum {
    HSDR_FINISH_DONE = 0, /* nothing more can come out */
    HSDR_FINISH_MORE = 1, /* poll again: output is pending */
    HSDR_FINISH_ERROR_NULL = -1,
} HSD_finish_res;

/* NULL when the sizes are outside the format's limits (window 4 to 15 bits,
 * look-ahead 3 bits up to one less than the window, an input buffer of at
 * least one byte) or memory is short. */
heatshrink_decoder* heatshrink_decoder_alloc(uint16_t input_buffer_size, uint8_t window_sz2, uint8_t lookahead_sz2);
void heatshrink_decoder_free(heatshrink_decoder* hsd);
/* Back to the start of a stream: input dropped, window cleared. */
void heatshrink_decoder_reset(heatshrink_decoder* hsd);

/* Copies as much of `in_buf` as fits into the input buffer and stores the
 * count in `*input_size`. */
HSD_sink_res heatshrink_decoder_sink(heatshrink_decoder* hsd, const uint8_t* in_buf, size_t size, size_t* input_size);
/* Decodes into `out_buf` and stores the count in `*output_size`. */
HSD_poll_res heatshrink_decoder_poll(heatshrink_decoder* hsd, uint8_t* out_buf, size_t out_buf_size,
                                     size_t* output_size);
/* After the last sink: DONE when no further output can come, whatever
 * incomplete bits (padding or a cut stream) are left. */
HSD_finish_res heatshrink_decoder_finish(heatshrink_decoder* hsd);

#ifdef __cplusplus
}
#endif
