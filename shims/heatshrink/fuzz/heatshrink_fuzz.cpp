// Fuzzes the decoder with any stream, sizes and chunking: it must stay in
// its buffers, end, and give the same bytes whatever the chunking.
//
// Input: byte 0 picks the window and look-ahead sizes, byte 1 the input
// buffer and chunk sizes, the rest is the compressed stream.
#include "heatshrink_decoder.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Keeps a run short even for streams that expand a lot.
constexpr size_t OutputLimit = size_t(1) << 20;

std::vector<uint8_t> decode(const uint8_t* data, size_t size, uint8_t w, uint8_t l, uint16_t input_buffer,
                            size_t sink_chunk, size_t out_chunk) {
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(input_buffer, w, l);
    if(!hsd) std::abort();
    std::vector<uint8_t> output;
    std::vector<uint8_t> piece(out_chunk + 1);
    auto drain = [&] {
        for(;;) {
            piece[out_chunk] = 0x5A;
            size_t produced = 0;
            const HSD_poll_res res = heatshrink_decoder_poll(hsd, piece.data(), out_chunk, &produced);
            if(res < 0 || produced > out_chunk || piece[out_chunk] != 0x5A) std::abort();
            output.insert(output.end(), piece.begin(), piece.begin() + std::ptrdiff_t(produced));
            if(res != HSDR_POLL_MORE || output.size() >= OutputLimit) return;
        }
    };
    size_t offset = 0;
    while(offset < size && output.size() < OutputLimit) {
        size_t taken = 0;
        const size_t chunk = size - offset < sink_chunk ? size - offset : sink_chunk;
        if(heatshrink_decoder_sink(hsd, data + offset, chunk, &taken) < 0 || taken > chunk) std::abort();
        offset += taken;
        drain();
    }
    while(output.size() < OutputLimit && heatshrink_decoder_finish(hsd) == HSDR_FINISH_MORE) {
        const size_t before = output.size();
        drain();
        if(output.size() == before) std::abort(); // MORE without progress would hang a reader
    }
    heatshrink_decoder_free(hsd);
    if(output.size() > OutputLimit) output.resize(OutputLimit);
    return output;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 2) return 0;
    const uint8_t w = uint8_t(4 + data[0] % 12);
    const uint8_t l = uint8_t(3 + (data[0] / 12) % (w - 3));
    const uint16_t input_buffer = uint16_t(1 + data[1] % 32);
    const size_t sink_chunk = 1 + data[1] / 32;
    const size_t out_chunk = 1 + (data[1] * 7u) % 61;
    const uint8_t* stream = data + 2;
    const size_t stream_size = size - 2;

    const auto chunked = decode(stream, stream_size, w, l, input_buffer, sink_chunk, out_chunk);
    const size_t whole_buffer = stream_size == 0 ? 1 : stream_size > 65535 ? 65535 : stream_size;
    const auto whole = decode(stream, stream_size, w, l, uint16_t(whole_buffer), whole_buffer, 65536);
    const size_t common = chunked.size() < whole.size() ? chunked.size() : whole.size();
    if(common > 0 && std::memcmp(chunked.data(), whole.data(), common) != 0) std::abort();
    if(chunked.size() != whole.size() && common < OutputLimit) std::abort();
    return 0;
}
