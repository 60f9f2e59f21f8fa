// The stream decoders against reference encoders: zlib's own deflate for
// gzip, our small LZSS encoder for heatshrink. Piece sizes, forward seeks,
// resets, and what cut, corrupt or refused input does.
#include "compress/compress.h"

#include "rova/testing/log_capture.h"
#include "heatshrink/testing/lzss_test_encoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A compressed source in memory, handed out in chunks of at most `chunk`.
struct MemorySource {
    std::vector<uint8_t> data;
    // The default leaves the chunk size to the decoder's buffer; small values force many short
    // callbacks.
    size_t chunk = SIZE_MAX;
    // Tests set this back to 0 after a decoder reset, which does not touch the source.
    size_t offset = 0;
    int32_t fail_with = 0; // a negative result from the first read on

    // Gives the smallest of the room offered, the chunk limit and what is left. At the end that is
    // 0, which the decoders take as the end of the source.
    static int32_t read(void* context, uint8_t* buffer, size_t size) {
        auto* self = static_cast<MemorySource*>(context);
        if(self->fail_with < 0) return self->fail_with;
        const size_t n = std::min({size, self->chunk, self->data.size() - self->offset});
        // An empty vector may have a null data pointer, which memcpy must not be given even for 0
        // bytes.
        if(n > 0) std::memcpy(buffer, self->data.data() + self->offset, n);
        self->offset += n;
        return int32_t(n);
    }
};

// Text with repeats and some noise, so both encoders find matches.
std::vector<uint8_t> sample(size_t size) {
    std::vector<uint8_t> data(size);
    // A fixed seed makes the sample the same on every run; the multiplication below wraps as
    // unsigned arithmetic.
    uint32_t x = 12345;
    for(size_t i = 0; i < size; i++) {
        x = x * 1103515245u + 12345u;
        // Blocks of 64 bytes: blocks 0, 3, 6 and so on repeat a 12-character text, the others hold
        // pseudo-random letters from a to g.
        data[i] = (i / 64) % 3 == 0 ? uint8_t("tar archive "[i % 12]) : uint8_t('a' + (x >> 16) % 7);
    }
    return data;
}

std::vector<uint8_t> gzip(const std::vector<uint8_t>& data) {
    z_stream zs{};
    // The window bits of 31 ask for a gzip wrapper, the same value the decoder insists on.
    EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The bound is asked for after deflateInit2, so it takes the chosen settings and wrapper into
    // account. It lets the single Z_FINISH call below complete in one go.
    std::vector<uint8_t> out(deflateBound(&zs, uLong(data.size())) + 64);
    // The cast is needed because zlib declares next_in without const by default; deflate only
    // reads from it.
    zs.next_in = const_cast<uint8_t*>(data.data());
    zs.avail_in = uInt(data.size());
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// The config may be a local because its fields are read only during the allocation. The source is
// kept by pointer and must outlive the decoder.
CompressStreamDecoder* heatshrink_decoder(MemorySource& source, uint16_t window, uint16_t lookahead, uint16_t buffer) {
    const CompressConfigHeatshrink config{window, lookahead, buffer};
    return compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, MemorySource::read, &source);
}

// Reads `total` bytes in pieces of `piece`; a failed read ends it early.
std::vector<uint8_t> read_in_pieces(CompressStreamDecoder* decoder, size_t total, size_t piece) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(piece);
    while(out.size() < total) {
        // The last request is cut to what is left, because heatshrink fails a read it cannot fill.
        // 5000 bytes in pieces of 700 take seven full reads and one of 100.
        const size_t want = std::min(piece, total - out.size());
        const int32_t got = compress_stream_decoder_read(decoder, buffer.data(), want);
        if(got <= 0) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    }
    return out;
}

TEST(HeatshrinkStream, DecodesWhateverThePieceSizes) {
    const std::vector<uint8_t> data = sample(5000);
    // The cases include both ends of the window range, 4 and 15, a one-byte input buffer fed one
    // byte at a time, and a read that takes everything at once.
    struct Case {
        uint16_t window, lookahead, buffer;
        size_t source_chunk, read_piece;
    } cases[] = {
        {8, 4, 16384, SIZE_MAX, 5000}, {8, 4, 16384, SIZE_MAX, 1}, {10, 5, 1, 1, 700}, {4, 3, 7, 3, 13},
        {12, 6, 64, 1000, 4096},       {15, 14, 512, 100, 1},
    };
    for(const Case& c : cases) {
        MemorySource source{lzss_test_encode(data, c.window, c.lookahead), c.source_chunk};
        CompressStreamDecoder* decoder = heatshrink_decoder(source, c.window, c.lookahead, c.buffer);
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ(read_in_pieces(decoder, data.size(), c.read_piece), data)
            << c.window << "/" << c.lookahead << " buffer " << c.buffer << " piece " << c.read_piece;
        EXPECT_EQ(compress_stream_decoder_tell(decoder), data.size());
        // Nothing is left: a further read cannot be filled.
        uint8_t extra[4];
        // Heatshrink reports exhaustion as -1, not as the 0 that gzip gives after a complete
        // stream.
        EXPECT_EQ(compress_stream_decoder_read(decoder, extra, sizeof(extra)), -1);
        compress_stream_decoder_free(decoder);
    }
}

TEST(HeatshrinkStream, ACutStreamFailsTheReadThatReachesItsEnd) {
    const std::vector<uint8_t> data = sample(3000);
    MemorySource source{lzss_test_encode(data, 8, 4)};
    // Half of the compressed bytes must still yield the first 1000 of the 3000 decompressed ones.
    source.data.resize(source.data.size() / 2);
    CompressStreamDecoder* decoder = heatshrink_decoder(source, 8, 4, 256);
    std::vector<uint8_t> out(1000);
    EXPECT_EQ(compress_stream_decoder_read(decoder, out.data(), out.size()), 1000);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
    out.resize(data.size());
    EXPECT_EQ(compress_stream_decoder_read(decoder, out.data(), out.size()), -1);
    compress_stream_decoder_free(decoder);

    MemorySource failing{lzss_test_encode(data, 8, 4)};
    // The callback's own code shows up only in the log; the caller of the read gets -1 whatever
    // the code was.
    failing.fail_with = -3;
    LogCapture log;
    decoder = heatshrink_decoder(failing, 8, 4, 256);
    EXPECT_EQ(compress_stream_decoder_read(decoder, out.data(), 10), -1);
    EXPECT_NE(log.text().find("hs_read: read_cb failed with -3"), std::string::npos) << log.text();
    compress_stream_decoder_free(decoder);
}

TEST(HeatshrinkStream, SizesOutsideTheFormatAreRefused) {
    // After the two narrowing cases come a window above 15, a window below 4, a look-ahead equal
    // to the window, a look-ahead below 3 and an empty buffer.
    struct Case {
        uint16_t window, lookahead, buffer;
    } refused[] = {
        {264, 4, 64}, // 8 once narrowed to a byte
        {8, 259, 64}, // 3 once narrowed
        {16, 4, 64},  {3, 3, 64}, {8, 8, 64}, {8, 2, 64}, {8, 4, 0},
    };
    // An empty source is enough, as allocation does not call the callback.
    MemorySource source;
    for(const Case& c : refused)
        EXPECT_EQ(heatshrink_decoder(source, c.window, c.lookahead, c.buffer), nullptr)
            << c.window << "/" << c.lookahead << "/" << c.buffer;
    // The largest accepted window and look-ahead with the smallest buffer, to show that the limits
    // themselves are allowed.
    CompressStreamDecoder* decoder = heatshrink_decoder(source, 15, 14, 1);
    EXPECT_NE(decoder, nullptr);
    compress_stream_decoder_free(decoder);
}

TEST(HeatshrinkStream, SeeksForwardAndResets) {
    const std::vector<uint8_t> data = sample(4000);
    MemorySource source{lzss_test_encode(data, 9, 4), 100};
    CompressStreamDecoder* decoder = heatshrink_decoder(source, 9, 4, 32);
    EXPECT_TRUE(compress_stream_decoder_seek(decoder, 0));
    EXPECT_TRUE(compress_stream_decoder_seek(decoder, 2500));
    EXPECT_EQ(compress_stream_decoder_tell(decoder), 2500u);
    std::vector<uint8_t> out(100);
    ASSERT_EQ(compress_stream_decoder_read(decoder, out.data(), out.size()), 100);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + 2500));
    // Refused before anything is decoded, so the position stays at 2600.
    EXPECT_FALSE(compress_stream_decoder_seek(decoder, 10));
    // The target lies beyond the 4000 bytes, so the seek uses up the stream before it fails. Only
    // the reset below makes the decoder usable again.
    EXPECT_FALSE(compress_stream_decoder_seek(decoder, 5000));

    EXPECT_TRUE(compress_stream_decoder_reset(decoder));
    // Rewinding after the reset is early enough, because the reset pulls no input; the next read
    // does.
    source.offset = 0;
    EXPECT_EQ(compress_stream_decoder_tell(decoder), 0u);
    EXPECT_EQ(read_in_pieces(decoder, data.size(), 333), data);
    compress_stream_decoder_free(decoder);
}

TEST(GzipStream, DecodesWhateverThePieceSizesAndEndsCleanly) {
    const std::vector<uint8_t> data = sample(100000);
    // The largest chunk exceeds the decoder's input buffer, so there the buffer sets the size of
    // each callback. The 200000-byte piece is cut by the helper to one read of all 100000 bytes.
    for(size_t source_chunk : {size_t(1) << 20, size_t(1), size_t(777)}) {
        for(size_t piece : {size_t(200000), size_t(1), size_t(4096)}) {
            if(source_chunk == 1 && piece == 1) continue; // slow and adds nothing
            MemorySource source{gzip(data), source_chunk};
            CompressStreamDecoder* decoder =
                compress_stream_decoder_alloc(CompressTypeGzip, nullptr, MemorySource::read, &source);
            ASSERT_NE(decoder, nullptr);
            EXPECT_EQ(read_in_pieces(decoder, data.size(), piece), data) << source_chunk << " " << piece;
            compress_stream_decoder_free(decoder);
        }
    }

    // Past the end: fewer than asked, then 0.
    MemorySource source{gzip(data)};
    CompressStreamDecoder* decoder =
        compress_stream_decoder_alloc(CompressTypeGzip, nullptr, MemorySource::read, &source);
    std::vector<uint8_t> out(data.size() + 50);
    EXPECT_EQ(compress_stream_decoder_read(decoder, out.data(), 99990), 99990);
    // Ten bytes remain. With room left over, the read runs inflate on to the end of the stream,
    // which is what lets the next read return a clean 0.
    EXPECT_EQ(compress_stream_decoder_read(decoder, out.data(), 50), 10);
    EXPECT_EQ(compress_stream_decoder_read(decoder, out.data(), 50), 0);
    EXPECT_EQ(compress_stream_decoder_tell(decoder), data.size());
    compress_stream_decoder_free(decoder);
}

TEST(GzipStream, SeeksForwardAndResets) {
    const std::vector<uint8_t> data = sample(20000);
    MemorySource source{gzip(data), 500};
    CompressStreamDecoder* decoder =
        compress_stream_decoder_alloc(CompressTypeGzip, nullptr, MemorySource::read, &source);
    EXPECT_TRUE(compress_stream_decoder_seek(decoder, 0));
    EXPECT_TRUE(compress_stream_decoder_seek(decoder, 12345));
    // Seeking to the current position is not a step back and decodes nothing.
    EXPECT_TRUE(compress_stream_decoder_seek(decoder, 12345));
    EXPECT_EQ(compress_stream_decoder_tell(decoder), 12345u);
    std::vector<uint8_t> out(10);
    ASSERT_EQ(compress_stream_decoder_read(decoder, out.data(), out.size()), 10);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + 12345));
    EXPECT_FALSE(compress_stream_decoder_seek(decoder, 100));
    LogCapture log;
    // One byte past the end: the seek starts at 12355, takes seven pieces of 1024, then gets 477
    // of the 478 bytes still wanted. The next read returns 0, which the seek reports as an error.
    EXPECT_FALSE(compress_stream_decoder_seek(decoder, data.size() + 1));
    EXPECT_NE(log.text().find("gz_read error"), std::string::npos);

    EXPECT_TRUE(compress_stream_decoder_reset(decoder));
    source.offset = 0;
    EXPECT_EQ(compress_stream_decoder_tell(decoder), 0u);
    EXPECT_EQ(read_in_pieces(decoder, data.size(), 3000), data);
    compress_stream_decoder_free(decoder);
}

TEST(GzipStream, BadInputFailsTheRead) {
    const std::vector<uint8_t> data = sample(50000);
    const std::vector<uint8_t> good = gzip(data);
    // The text in logged tells the failures apart, since each of them gives the same -1. The -3 is
    // zlib's Z_DATA_ERROR; a zlib wrapper ends there too because only a gzip header is accepted.
    struct Case {
        const char* name;
        std::vector<uint8_t> stream;
        int32_t fail_with;
        const char* logged;
    } cases[] = {
        {"corrupt body", good, 0, "gz_read: inflate returned -3 ("},
        {"cut in half", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2), 0,
         "gz_read: stream ends early"},
        {"zlib wrapper", {0x78, 0x9c, 0x4b, 0x04, 0x00, 0x00, 0x62, 0x00, 0x62}, 0, "gz_read: inflate returned -3 ("},
        {"empty source", {}, 0, "gz_read: stream ends early"},
        {"source fails", good, -7, "gz_read: read_cb failed with -7"},
    };
    // Changes 40 bytes starting 20 past the first third, well behind the gzip header. The case
    // holds its own copy, so the good stream stays intact for the source failure case.
    for(size_t i = 20; i < 60; i++)
        cases[0].stream[good.size() / 3 + i] ^= 0x55;
    for(Case& c : cases) {
        MemorySource source{c.stream};
        source.fail_with = c.fail_with;
        LogCapture log;
        CompressStreamDecoder* decoder =
            compress_stream_decoder_alloc(CompressTypeGzip, nullptr, MemorySource::read, &source);
        std::vector<uint8_t> out(4096);
        // Keeps the result of the last read for the check after the loop. The limit of 100 reads
        // of 4096 bytes is far above the 50000 in the sample and stops a decoder that never ends.
        int32_t got = 0;
        // However it goes, the reads end in a failure, never in a clean 0.
        for(int reads = 0; reads < 100 && (got = compress_stream_decoder_read(decoder, out.data(), out.size())) > 0;
            reads++) {
        }
        EXPECT_EQ(got, -1) << c.name;
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.name << ": " << log.text();
        compress_stream_decoder_free(decoder);
    }
}

TEST(CompressStream, MisuseStops) {
    // Each death test runs its statement in a child process, so the stop does not end the test
    // program.
    EXPECT_DEATH(compress_stream_decoder_alloc(CompressType(7), nullptr, MemorySource::read, nullptr), "Unimplemented");
    // Gzip ignores the null config; it is the missing callback that stops it. In the heatshrink
    // case below it is the config.
    EXPECT_DEATH(compress_stream_decoder_alloc(CompressTypeGzip, nullptr, nullptr, nullptr), "rova_check failed");
    EXPECT_DEATH(compress_stream_decoder_alloc(CompressTypeHeatshrink, nullptr, MemorySource::read, nullptr),
                 "rova_check failed");
}

} // namespace
