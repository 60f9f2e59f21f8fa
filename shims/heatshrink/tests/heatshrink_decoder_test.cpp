// Round trips through our test encoder over the window and look-ahead
// sizes, the sink/poll protocol with tiny buffers, refused sizes, and cut
// or garbage streams that must never write past the caller's buffer.
#include "heatshrink_decoder.h"
#include "heatshrink/testing/lzss_test_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace {

struct DecodeOptions {
    uint16_t input_buffer = 256;
    size_t sink_chunk = 4096;
    size_t out_chunk = 4096;
};

// Feeds `stream` in pieces and polls into pieces of `out_chunk` bytes with
// guard bytes behind them, as a streaming caller would.
std::vector<uint8_t> decode(const std::vector<uint8_t>& stream, uint8_t window_sz2, uint8_t lookahead_sz2,
                            DecodeOptions options = {}) {
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(options.input_buffer, window_sz2, lookahead_sz2);
    EXPECT_NE(hsd, nullptr);
    if(!hsd) return {};
    std::vector<uint8_t> output;
    std::vector<uint8_t> piece(options.out_chunk + 16, 0xA5);
    auto drain = [&] {
        for(;;) {
            size_t produced = 9999;
            std::fill(piece.begin(), piece.end(), 0xA5);
            const HSD_poll_res res = heatshrink_decoder_poll(hsd, piece.data(), options.out_chunk, &produced);
            EXPECT_GE(res, 0);
            EXPECT_LE(produced, options.out_chunk);
            EXPECT_TRUE(std::all_of(piece.begin() + std::ptrdiff_t(options.out_chunk), piece.end(), [](uint8_t b) {
                return b == 0xA5;
            })) << "overrun";
            output.insert(output.end(), piece.begin(), piece.begin() + std::ptrdiff_t(produced));
            if(res != HSDR_POLL_MORE) return;
        }
    };
    size_t offset = 0;
    int stalls = 0;
    while(offset < stream.size()) {
        const size_t chunk = std::min(options.sink_chunk, stream.size() - offset);
        size_t taken = 0;
        const HSD_sink_res res = heatshrink_decoder_sink(hsd, stream.data() + offset, chunk, &taken);
        EXPECT_GE(res, 0);
        EXPECT_LE(taken, chunk);
        offset += taken;
        const size_t before = output.size();
        drain();
        // A full input buffer that polling cannot empty would hang a reader.
        stalls = (taken == 0 && output.size() == before) ? stalls + 1 : 0;
        if(stalls > 1) {
            ADD_FAILURE() << "sink full and poll makes no progress at " << offset;
            break;
        }
    }
    // A finish that says MORE must always be followed by progress; bound
    // the loop all the same so a fault cannot hang the test.
    for(int rounds = 0; heatshrink_decoder_finish(hsd) == HSDR_FINISH_MORE; rounds++) {
        const size_t before = output.size();
        drain();
        if(rounds > 100000 || output.size() == before) {
            ADD_FAILURE() << "finish says MORE but poll makes no output";
            break;
        }
    }
    heatshrink_decoder_free(hsd);
    return output;
}

std::vector<uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

std::vector<uint8_t> random_bytes(size_t size, uint32_t seed, int alphabet = 256) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> data(size);
    for(auto& b : data)
        b = uint8_t(rng() % unsigned(alphabet));
    return data;
}

struct Sample {
    const char* name;
    std::vector<uint8_t> data;
};

std::vector<Sample> samples() {
    std::string text;
    for(int i = 0; i < 60; i++)
        text += "the quick brown fox " + std::to_string(i % 7) + " jumps; ";
    return {
        {"empty", {}},
        {"one byte", {0x42}},
        {"run of 1000", std::vector<uint8_t>(1000, 'a')},
        {"zeros", std::vector<uint8_t>(700, 0)},
        {"text", bytes_of(text)},
        {"random", random_bytes(1500, 1)},
        {"few symbols", random_bytes(1500, 2, 3)},
    };
}

TEST(HeatshrinkDecoder, RoundTripsOverWindowAndLookaheadSizes) {
    const std::pair<uint8_t, uint8_t> sizes[] = {{4, 3}, {5, 4}, {8, 4}, {10, 5}, {11, 4}, {12, 11}, {15, 3}, {15, 14}};
    for(const auto& [w, l] : sizes) {
        for(const Sample& s : samples()) {
            const auto stream = lzss_test_encode(s.data, w, l);
            EXPECT_EQ(decode(stream, w, l), s.data) << s.name << " w=" << +w << " l=" << +l;
        }
    }
}

TEST(HeatshrinkDecoder, TinyBuffersGiveTheSameBytes) {
    const auto data = samples()[4].data;
    const auto stream = lzss_test_encode(data, 8, 4);
    ASSERT_LT(stream.size(), data.size());
    const DecodeOptions cases[] = {
        {1, 1, 1}, {1, 4096, 1}, {2, 3, 5}, {7, 1, 4096}, {4096, 4096, 1}, {3, 2, 2},
    };
    for(const DecodeOptions& o : cases) {
        EXPECT_EQ(decode(stream, 8, 4, o), data) << o.input_buffer << "/" << o.sink_chunk << "/" << o.out_chunk;
    }
}

TEST(HeatshrinkDecoder, AOneByteInputBufferDecodesWideFields) {
    const auto data = samples()[5].data;
    for(uint8_t l : {3, 8, 14}) {
        const auto stream = lzss_test_encode(data, 15, l);
        EXPECT_EQ(decode(stream, 15, l, {1, 1, 3}), data) << +l;
    }
}

TEST(HeatshrinkDecoder, SinkTakesOnlyWhatFitsAndReportsFull) {
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(4, 8, 4);
    ASSERT_NE(hsd, nullptr);
    const uint8_t data[10] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    size_t taken = 0;
    EXPECT_EQ(heatshrink_decoder_sink(hsd, data, sizeof(data), &taken), HSDR_SINK_OK);
    EXPECT_EQ(taken, 4u);
    EXPECT_EQ(heatshrink_decoder_sink(hsd, data, sizeof(data), &taken), HSDR_SINK_FULL);
    EXPECT_EQ(taken, 0u);
    // One output byte uses 9 bits: the first byte is spent and the second
    // is being read, so sinking makes room for two more.
    uint8_t out[1];
    size_t produced = 0;
    EXPECT_EQ(heatshrink_decoder_poll(hsd, out, 1, &produced), HSDR_POLL_MORE);
    EXPECT_EQ(produced, 1u);
    EXPECT_EQ(heatshrink_decoder_sink(hsd, data, sizeof(data), &taken), HSDR_SINK_OK);
    EXPECT_EQ(taken, 2u);
    heatshrink_decoder_free(hsd);
}

TEST(HeatshrinkDecoder, AllocRefusesSizesOutsideTheFormat) {
    struct Case {
        uint16_t input;
        uint8_t w, l;
        bool ok;
    } cases[] = {
        {64, 4, 3, true},  {64, 15, 14, true}, {64, 3, 2, false},   {64, 16, 4, false},
        {64, 0, 0, false}, {64, 8, 2, false},  {64, 8, 8, false},   {64, 8, 9, false},
        {0, 8, 4, false},  {1, 8, 7, true},    {64, 255, 4, false}, {64, 4, 4, false},
    };
    for(const Case& c : cases) {
        heatshrink_decoder* hsd = heatshrink_decoder_alloc(c.input, c.w, c.l);
        EXPECT_EQ(hsd != nullptr, c.ok) << c.input << " " << +c.w << " " << +c.l;
        heatshrink_decoder_free(hsd);
    }
}

TEST(HeatshrinkDecoder, NullArgumentsAreReportedNotFollowed) {
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(8, 8, 4);
    ASSERT_NE(hsd, nullptr);
    uint8_t buf[4] = {};
    size_t n = 0;
    EXPECT_EQ(heatshrink_decoder_sink(nullptr, buf, 1, &n), HSDR_SINK_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_sink(hsd, nullptr, 1, &n), HSDR_SINK_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_sink(hsd, buf, 1, nullptr), HSDR_SINK_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_poll(nullptr, buf, 1, &n), HSDR_POLL_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_poll(hsd, nullptr, 1, &n), HSDR_POLL_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_poll(hsd, buf, 1, nullptr), HSDR_POLL_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_finish(nullptr), HSDR_FINISH_ERROR_NULL);
    heatshrink_decoder_free(hsd);
    heatshrink_decoder_free(nullptr);
}

TEST(HeatshrinkDecoder, BackReferenceBeforeTheStartReadsZeros) {
    // Literal 'x', then a reference 4 back (index 3) for 3 bytes (count 2)
    // with an 8-bit window and a 4-bit look-ahead.
    BitWriter bits;
    bits.put(1, 1);
    bits.put('x', 8);
    bits.put(0, 1);
    bits.put(3, 8);
    bits.put(2, 4);
    EXPECT_EQ(decode(bits.finish(), 8, 4), (std::vector<uint8_t>{'x', 0, 0, 0}));
}

TEST(HeatshrinkDecoder, ResetStartsAFreshStream) {
    const auto data = samples()[4].data;
    const auto stream = lzss_test_encode(data, 9, 5);
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(uint16_t(stream.size()), 9, 5);
    ASSERT_NE(hsd, nullptr);
    for(int round = 0; round < 2; round++) {
        size_t taken = 0;
        // Half a stream first, then a reset in the middle of it.
        ASSERT_EQ(heatshrink_decoder_sink(hsd, stream.data(), stream.size() / (round == 0 ? 2 : 1), &taken),
                  HSDR_SINK_OK);
        std::vector<uint8_t> out(data.size() + 8);
        size_t produced = 0;
        heatshrink_decoder_poll(hsd, out.data(), out.size(), &produced);
        if(round == 1) {
            out.resize(produced);
            EXPECT_EQ(out, data);
        }
        heatshrink_decoder_reset(hsd);
    }
    heatshrink_decoder_free(hsd);
}

TEST(HeatshrinkDecoder, CutStreamsGiveAPrefixAndFinish) {
    const auto data = samples()[4].data;
    const auto stream = lzss_test_encode(data, 10, 5);
    for(size_t cut = 0; cut < stream.size(); cut += 37) {
        const std::vector<uint8_t> head(stream.begin(), stream.begin() + std::ptrdiff_t(cut));
        const auto out = decode(head, 10, 5, {5, 3, 7});
        ASSERT_LE(out.size(), data.size());
        EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin())) << "cut at " << cut;
    }
}

TEST(HeatshrinkDecoder, GarbageNeverOverrunsAndEnds) {
    for(uint32_t seed = 0; seed < 20; seed++) {
        const auto garbage = random_bytes(400, 100 + seed);
        const uint8_t w = uint8_t(4 + seed % 12);
        // Look-aheads up to 8 bits keep the expansion of garbage small.
        const uint8_t l = uint8_t(3 + seed % std::min(w - 3, 6));
        // decode() checks the guard bytes, the counts and that finish ends.
        const auto out = decode(garbage, w, l, {uint16_t(1 + seed % 9), 1 + seed % 13, 1 + seed % 17});
        // Nothing can come out of n bits beyond n / (1 + w + l) references
        // of at most 2^l bytes each, or n / 9 literals.
        EXPECT_LE(out.size(), garbage.size() * 8 * (size_t(1) << l)) << seed;
    }
}

} // namespace
