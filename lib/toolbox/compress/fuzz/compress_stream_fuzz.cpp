// Fuzzes the stream decoders with any stream and any piece sizes: they must
// stay in their buffers, end, and give the same bytes in small pieces as in
// large ones.
//
// Input: byte 0 picks the type and the heatshrink sizes, byte 1 the source
// chunk and read piece sizes, the rest is the compressed stream.
#include "compress/compress.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t OutputLimit = size_t(1) << 20;

struct Source {
    const uint8_t* data;
    size_t size;
    size_t chunk;
    size_t offset = 0;

    static int32_t read(void* context, uint8_t* buffer, size_t size) {
        auto* self = static_cast<Source*>(context);
        const size_t n = std::min({size, self->chunk, self->size - self->offset});
        std::memcpy(buffer, self->data + self->offset, n);
        self->offset += n;
        return int32_t(n);
    }
};

// Reads in pieces of `piece` until the decoder fails or ends.
std::vector<uint8_t> decode(CompressType type, const CompressConfigHeatshrink& config, const uint8_t* data, size_t size,
                            size_t chunk, size_t piece) {
    Source source{data, size, chunk};
    CompressStreamDecoder* decoder = compress_stream_decoder_alloc(type, &config, Source::read, &source);
    if(!decoder) std::abort(); // the sizes picked are all valid
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(piece + 1);
    while(out.size() < OutputLimit) {
        buffer[piece] = 0x5A;
        const int32_t got = compress_stream_decoder_read(decoder, buffer.data(), piece);
        if(got > int32_t(piece) || buffer[piece] != 0x5A) std::abort();
        if(got <= 0) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
        if(compress_stream_decoder_tell(decoder) != out.size()) std::abort();
    }
    compress_stream_decoder_free(decoder);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 2) return 0;
    const CompressType type = data[0] & 0x80 ? CompressTypeGzip : CompressTypeHeatshrink;
    const uint16_t window = uint16_t(4 + (data[0] & 0x7F) % 12);
    const uint16_t lookahead = uint16_t(3 + (data[0] / 12) % (window - 3));
    const CompressConfigHeatshrink config{window, lookahead, uint16_t(1 + data[1] % 64)};
    const size_t chunk = 1 + data[1] / 64 * 37;
    const size_t piece = 2 + (data[1] * 7u) % 300;

    const auto small = decode(type, config, data + 2, size - 2, chunk, 1);
    const auto large = decode(type, config, data + 2, size - 2, chunk, piece);
    // Where both got bytes, they are the same bytes.
    const size_t common = std::min(small.size(), large.size());
    if(!std::equal(large.begin(), large.begin() + std::ptrdiff_t(common), small.begin())) std::abort();
    // Heatshrink fills a read or fails: large pieces stop at most one piece
    // short of single bytes. (zlib may find a corruption a few bytes earlier
    // or later for another output size, so gzip has no such bound.)
    if(type == CompressTypeHeatshrink) {
        if(large.size() > small.size()) std::abort();
        if(small.size() < OutputLimit && small.size() - large.size() >= piece) std::abort();
    }
    return 0;
}
