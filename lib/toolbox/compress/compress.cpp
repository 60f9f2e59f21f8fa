// Stream decoders over the heatshrink decoder and zlib's inflate. Each type
// has its constant table of operations; the decoder keeps one buffer of
// compressed input that the read callback fills.
#include "compress/compress.h"

#include "heatshrink_decoder.h"
#include "rova/rova.h"

#include <zlib.h>

#include <algorithm>
#include <memory>

#define TAG "Compress"

namespace {

// A gzip wrapper is required: 15 bits of window plus 16.
constexpr int GzipWindowBits = 31;
// Caps how many compressed bytes one gzip callback can deliver, as gz_read refills only once
// inflate has used up the whole buffer.
constexpr size_t GzipInputBufferSize = 8192;
// Size of the stack buffer that takes the bytes gz_seek discards, so a larger value costs stack on
// each seek.
constexpr size_t GzipSeekPieceSize = 1024;

// The sizes are 16-bit here and 8-bit for the decoder: anything above a
// byte must be refused before it is narrowed (264 would become 8).
constexpr uint16_t HeatshrinkSizeLimit = UINT8_MAX;

} // namespace

// One row per format. The public functions check their arguments and then call through these
// pointers, so the implementations do not check the decoder again.
struct CompressStreamDecoderOps {
    void (*free)(CompressStreamDecoder* decoder);
    int32_t (*read)(CompressStreamDecoder* decoder, uint8_t* out, size_t size);
    bool (*seek)(CompressStreamDecoder* decoder, size_t position);
    size_t (*tell)(CompressStreamDecoder* decoder);
    bool (*reset)(CompressStreamDecoder* decoder);
};

// Only the part that matches ops is used; the other stays zeroed. The buffer and callback fields
// below serve both formats.
struct CompressStreamDecoder {
    const CompressStreamDecoderOps* ops;
    struct {
        heatshrink_decoder* decoder;
        // Decompressed bytes delivered by completed reads; a read that fails does not move it.
        size_t stream_position;
        // Set once the callback returns 0 or there is no callback. It stops further callback calls
        // until a reset.
        bool is_source_end;
    } heatshrink;
    struct {
        z_stream zs;
        // The source has returned 0. This differs from is_stream_end, which means that inflate has
        // reached the end of the gzip stream: a cut stream sets the first and never the second.
        bool is_eof;
        bool is_stream_end;
        // False after a failed gz_init, also one made by a reset. It keeps inflateEnd and gz_read
        // away from a z_stream that was not set up.
        bool is_initialised;
    } gzip;
    size_t decode_buffer_size;
    // Heatshrink only: the count of waiting bytes, which start at index 0. Gzip keeps its place in
    // zs.next_in and zs.avail_in instead.
    size_t decode_buffer_position;
    std::unique_ptr<uint8_t[]> decode_buffer;
    CompressIoCallback read_cb;
    void* read_context;
};

namespace {

// ---- heatshrink

void hs_free(CompressStreamDecoder* decoder) {
    heatshrink_decoder_free(decoder->heatshrink.decoder);
}

// Tops up the waiting compressed input; false when the source failed.
bool hs_fill_input(CompressStreamDecoder* decoder) {
    auto& hs = decoder->heatshrink;
    // Having nothing to do counts as success, so the caller must look at the position and
    // is_source_end to learn whether there is input.
    if(hs.is_source_end || decoder->decode_buffer_position >= decoder->decode_buffer_size) return true;
    // Without a callback the source counts as empty, and reads can give only what the decoder
    // still holds.
    if(!decoder->read_cb) {
        hs.is_source_end = true;
        return true;
    }
    const size_t room = decoder->decode_buffer_size - decoder->decode_buffer_position;
    const int32_t got =
        decoder->read_cb(decoder->read_context, decoder->decode_buffer.get() + decoder->decode_buffer_position, room);
    if(got < 0) {
        ROVA_LOG_E(TAG, "hs_read: read_cb failed with %ld", long(got));
        return false;
    }
    if(got == 0) {
        hs.is_source_end = true;
    } else {
        // The count is capped at the room offered, so the position cannot pass decode_buffer_size
        // even if the callback reports more.
        decoder->decode_buffer_position += std::min(size_t(got), room);
    }
    return true;
}

// Hands the waiting input to the decoder as far as it takes it; the rest
// moves to the front of the buffer.
void hs_sink_input(CompressStreamDecoder* decoder) {
    uint8_t* buffer = decoder->decode_buffer.get();
    size_t offset = 0;
    while(offset < decoder->decode_buffer_position) {
        size_t taken = 0;
        if(heatshrink_decoder_sink(decoder->heatshrink.decoder, buffer + offset,
                                   decoder->decode_buffer_position - offset, &taken) != HSDR_SINK_OK ||
           taken == 0)
            break;
        offset += taken;
    }
    std::copy(buffer + offset, buffer + decoder->decode_buffer_position, buffer);
    // If 7 of 10 waiting bytes were taken, 3 remain at the front and the next fill writes from
    // index 3.
    decoder->decode_buffer_position -= offset;
}

// Polls before it feeds, because the decoder may still hold output from input it took earlier.
// Each round then tops up the buffer and sinks it, until the read is full or nothing more can
// come. A failure returns -1 even if part of out has been written.
int32_t hs_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size) {
    auto& hs = decoder->heatshrink;
    size_t filled = 0;
    bool finishing = false;
    for(;;) {
        size_t produced = 0;
        const HSD_poll_res poll = heatshrink_decoder_poll(hs.decoder, out + filled, size - filled, &produced);
        filled += produced;
        if(poll < 0) {
            ROVA_LOG_E(TAG, "hs_read: poll returned %d", int(poll));
            return -1;
        }
        // Tested before any refill, so a read that is already full does not call the callback.
        if(filled == size) break;
        if(poll == HSDR_POLL_MORE) continue;
        // The decoder wants input.
        if(finishing && produced == 0) return -1;
        // Bytes still waiting are sunk even after the source has ended; finish is asked only once
        // the buffer is empty.
        if(!hs_fill_input(decoder)) return -1;
        if(decoder->decode_buffer_position > 0) {
            hs_sink_input(decoder);
        } else if(hs.is_source_end) {
            // The source is used up: only what the decoder still holds can
            // come out.
            if(heatshrink_decoder_finish(hs.decoder) != HSDR_FINISH_MORE) return -1;
            // Grants one more poll. If that produces nothing, the check above ends the loop with
            // -1; without this flag an exhausted stream would loop forever.
            finishing = true;
        }
    }
    hs.stream_position += size;
    return int32_t(size);
}

// Skips forwards by decoding into a scratch buffer. The current position itself is accepted and
// decodes nothing.
bool hs_seek(CompressStreamDecoder* decoder, size_t position) {
    auto& hs = decoder->heatshrink;
    if(position < hs.stream_position) {
        ROVA_LOG_E(TAG, "hs_seek: cannot go back to %zu from %zu", position, hs.stream_position);
        return false;
    }
    auto scratch = std::make_unique<uint8_t[]>(decoder->decode_buffer_size);
    while(hs.stream_position < position) {
        // The last piece is shortened to land exactly on the target: with a 32-byte buffer, going
        // from 0 to 2500 takes 78 pieces of 32 and one of 4.
        const size_t piece = std::min(decoder->decode_buffer_size, position - hs.stream_position);
        if(hs_read(decoder, scratch.get(), piece) != int32_t(piece)) return false;
    }
    return true;
}

size_t hs_tell(CompressStreamDecoder* decoder) {
    return decoder->heatshrink.stream_position;
}

// Drops the waiting input along with the decoder state, since those bytes belong to the old place
// in the source. It does not call the callback, so the source can be rewound before or after, as
// long as that precedes the next read.
bool hs_reset(CompressStreamDecoder* decoder) {
    heatshrink_decoder_reset(decoder->heatshrink.decoder);
    decoder->heatshrink.stream_position = 0;
    decoder->heatshrink.is_source_end = false;
    decoder->decode_buffer_position = 0;
    return true;
}

// ---- gzip

bool gz_init(CompressStreamDecoder* decoder) {
    auto& gz = decoder->gzip;
    // Null allocator fields make zlib use its own allocator, and a zero avail_in makes the first
    // gz_read fetch input. It also puts total_out, which seek and tell rely on, back to 0.
    gz.zs = z_stream{};
    const int result = inflateInit2(&gz.zs, GzipWindowBits);
    gz.is_initialised = result == Z_OK;
    if(!gz.is_initialised) ROVA_LOG_E(TAG, "inflateInit2 returned %d", result);
    return gz.is_initialised;
}

void gz_free(CompressStreamDecoder* decoder) {
    if(decoder->gzip.is_initialised) inflateEnd(&decoder->gzip.zs);
}

// Decodes until out is full, the gzip stream ends or no progress is possible. Unlike hs_read it
// may return a short count. Bytes that inflate leaves in the buffer stay there for the next read
// through next_in.
int32_t gz_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size) {
    auto& gz = decoder->gzip;
    if(!gz.is_initialised) return -1;
    z_stream& zs = gz.zs;
    zs.next_out = out;
    // The cast loses nothing for public reads, which are limited to INT32_MAX bytes, nor for the
    // small pieces of gz_seek.
    zs.avail_out = uInt(size);
    while(zs.avail_out > 0 && !gz.is_stream_end) {
        // The callback writes from the start of the buffer that next_in points into, so a refill
        // must wait until avail_in is 0 or it would overwrite unread input.
        if(zs.avail_in == 0 && !gz.is_eof) {
            const int32_t got =
                decoder->read_cb(decoder->read_context, decoder->decode_buffer.get(), decoder->decode_buffer_size);
            if(got < 0) {
                ROVA_LOG_E(TAG, "gz_read: read_cb failed with %ld", long(got));
                return -1;
            }
            if(got == 0) {
                gz.is_eof = true;
            } else {
                zs.next_in = decoder->decode_buffer.get();
                zs.avail_in = uInt(std::min(size_t(got), decoder->decode_buffer_size));
            }
        }
        // Inflate runs even when the source has ended: it may still hold
        // output that did not fit last time.
        const int result = inflate(&zs, Z_NO_FLUSH);
        if(result == Z_STREAM_END) {
            // Later reads skip the loop and return 0; input after this point is not decoded.
            gz.is_stream_end = true;
        } else if(result == Z_BUF_ERROR) {
            // No progress: input is used up and the source has ended before
            // the end of the gzip stream.
            break;
        } else if(result != Z_OK) {
            ROVA_LOG_E(TAG, "gz_read: inflate returned %d (%s)", result, zs.msg ? zs.msg : "no message");
            return -1;
        }
    }
    // With 10 bytes left and 50 asked for, avail_out ends at 40 and the result is 10.
    const size_t produced = size - zs.avail_out;
    // If a cut stream still gave some bytes, they are returned now and the next read, which gets
    // none, fails. A read of size 0 is no error.
    if(produced == 0 && size > 0 && !gz.is_stream_end) {
        // A cut stream must not look like a clean end.
        ROVA_LOG_E(TAG, "gz_read: stream ends early");
        return -1;
    }
    return int32_t(produced);
}

bool gz_seek(CompressStreamDecoder* decoder, size_t position) {
    z_stream& zs = decoder->gzip.zs;
    if(position < zs.total_out) {
        ROVA_LOG_E(TAG, "gz_seek: cannot go back to %zu from %lu", position, zs.total_out);
        return false;
    }
    uint8_t scratch[GzipSeekPieceSize];
    while(zs.total_out < position) {
        // From 0 to 12345 this makes 12 pieces of 1024 and a last one of 57.
        const size_t piece = std::min(GzipSeekPieceSize, size_t(position - zs.total_out));
        // A clean end (0) before the target is a failure too; otherwise the loop would never
        // finish. Short positive reads are fine, as total_out drives the loop.
        if(gz_read(decoder, scratch, piece) <= 0) {
            ROVA_LOG_E(TAG, "gz_read error");
            return false;
        }
    }
    return true;
}

size_t gz_tell(CompressStreamDecoder* decoder) {
    return decoder->gzip.is_initialised ? size_t(decoder->gzip.zs.total_out) : 0;
}

// Ends the old inflate state before building a new one, which also forgets unread input. If the
// new one cannot be made, reads return -1 until a later reset succeeds, and the decoder must still
// be freed.
bool gz_reset(CompressStreamDecoder* decoder) {
    gz_free(decoder);
    decoder->gzip.is_eof = false;
    decoder->gzip.is_stream_end = false;
    return gz_init(decoder);
}

// Indexed by CompressType, so the rows must keep the order of its values: heatshrink 0, gzip 1.
constexpr CompressStreamDecoderOps decoder_ops[] = {
    {hs_free, hs_read, hs_seek, hs_tell, hs_reset},
    {gz_free, gz_read, gz_seek, gz_tell, gz_reset},
};

CompressStreamDecoder* heatshrink_decoder_create(const CompressConfigHeatshrink* config, CompressIoCallback read_cb,
                                                 void* read_context) {
    rova_check(config);
    if(config->window_sz2 > HeatshrinkSizeLimit || config->lookahead_sz2 > HeatshrinkSizeLimit) {
        ROVA_LOG_E(TAG, "heatshrink sizes %u/%u out of range", config->window_sz2, config->lookahead_sz2);
        return nullptr;
    }
    // The library checks the remaining limits itself and returns null. This happens before the
    // stream decoder is created, so a refusal leaves nothing to release.
    heatshrink_decoder* hsd =
        heatshrink_decoder_alloc(config->input_buffer_sz, uint8_t(config->window_sz2), uint8_t(config->lookahead_sz2));
    if(!hsd) {
        ROVA_LOG_E(TAG, "heatshrink decoder refused window %u, lookahead %u, buffer %u", config->window_sz2,
                   config->lookahead_sz2, config->input_buffer_sz);
        return nullptr;
    }
    auto* decoder = new CompressStreamDecoder{};
    decoder->ops = &decoder_ops[CompressTypeHeatshrink];
    decoder->heatshrink.decoder = hsd;
    // The same configured size serves the library's internal input buffer, this buffer and the
    // scratch buffer of hs_seek.
    decoder->decode_buffer_size = config->input_buffer_sz;
    decoder->decode_buffer = std::make_unique<uint8_t[]>(decoder->decode_buffer_size);
    decoder->read_cb = read_cb;
    decoder->read_context = read_context;
    return decoder;
}

CompressStreamDecoder* gzip_decoder_create(CompressIoCallback read_cb, void* read_context) {
    // gz_read calls the callback without testing it, whereas heatshrink accepts a null one.
    rova_check(read_cb);
    auto* decoder = new CompressStreamDecoder{};
    decoder->ops = &decoder_ops[CompressTypeGzip];
    decoder->decode_buffer_size = GzipInputBufferSize;
    decoder->decode_buffer = std::make_unique<uint8_t[]>(decoder->decode_buffer_size);
    decoder->read_cb = read_cb;
    decoder->read_context = read_context;
    if(!gz_init(decoder)) {
        // A plain delete is enough here: inflateInit2 failed, so there is no inflate state to end.
        delete decoder;
        return nullptr;
    }
    return decoder;
}

} // namespace

CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type, const void* config, CompressIoCallback read_cb,
                                                     void* read_context) {
    switch(type) {
    case CompressTypeHeatshrink:
        return heatshrink_decoder_create(static_cast<const CompressConfigHeatshrink*>(config), read_cb, read_context);
    case CompressTypeGzip:
        return gzip_decoder_create(read_cb, read_context);
    }
    // Reached only by a value outside the enum, since both cases return.
    rova_crash("Unimplemented");
}

void compress_stream_decoder_free(CompressStreamDecoder* decoder) {
    rova_check(decoder);
    // Must come before the delete, because it reads the library state out of the decoder. The
    // input buffer goes with the delete.
    decoder->ops->free(decoder);
    delete decoder;
}

int32_t compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size) {
    rova_check(decoder && out);
    // The count is returned as int32_t, so a larger size could not be reported.
    rova_check(size <= size_t(INT32_MAX));
    return decoder->ops->read(decoder, out, size);
}

bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position) {
    rova_check(decoder);
    return decoder->ops->seek(decoder, position);
}

size_t compress_stream_decoder_tell(CompressStreamDecoder* decoder) {
    rova_check(decoder);
    return decoder->ops->tell(decoder);
}

bool compress_stream_decoder_reset(CompressStreamDecoder* decoder) {
    rova_check(decoder);
    return decoder->ops->reset(decoder);
}
