// Block run-length coding: the run rules, the size limit of the output,
// round trips, and the decoder's bounds.
#include "pixels/rle.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// An empty vector may have no data pointer; the coder wants one.
const uint8_t* data_of(const Bytes& bytes) {
    static const uint8_t none = 0;
    return bytes.empty() ? &none : bytes.data();
}

// Tells the coder about dest_len bytes but allocates one more as a guard, so a write just past the
// limit shows up. A refused input comes back as an empty vector, the same as an empty encoding;
// pass `ok` to tell them apart.
Bytes compress(const Bytes& src, size_t blk, size_t dest_len, bool* ok = nullptr) {
    Bytes out(dest_len + 1, 0xEE);
    // An arbitrary non-zero start, so the length of 0 expected on failure must come from the
    // coder.
    size_t len = 12345;
    const bool res = rle_compress(data_of(src), src.size(), out.data(), dest_len, blk, &len);
    if(ok) *ok = res;
    EXPECT_EQ(out[dest_len], 0xEE) << "wrote past dest_len";
    if(!res) {
        EXPECT_EQ(len, 0u);
        return {};
    }
    out.resize(len);
    return out;
}

// Unlike compress, this keeps the output of a failed call, so that a test can compare what was
// decoded before the refused run.
Bytes decompress(const Bytes& src, size_t blk, size_t dest_len, bool* ok) {
    Bytes out(dest_len + 1, 0xEE);
    size_t len = 12345;
    *ok = rle_decompress(data_of(src), src.size(), out.data(), dest_len, blk, &len);
    EXPECT_EQ(out[dest_len], 0xEE) << "wrote past dest_len";
    EXPECT_LE(len, dest_len);
    out.resize(len);
    return out;
}

TEST(BlockRle, RunRules) {
    struct Case {
        const char* what;
        Bytes src;
        size_t blk;
        Bytes encoded;
    } cases[] = {
        {"ten equal", Bytes(10, 'z'), 1, {10, 'z'}},
        {"no repeats", {'A', 'B', 'C', 'D'}, 1, {0x84, 'A', 'B', 'C', 'D'}},
        {"pair then different", {'A', 'A', 'B'}, 1, {0x83, 'A', 'A', 'B'}},
        {"short run stays literal", {'A', 'B', 'B', 'B'}, 1, {0x84, 'A', 'B', 'B', 'B'}},
        {"five equal end a literal", {'A', 'B', 'B', 'B', 'B', 'B'}, 1, {0x81, 'A', 5, 'B'}},
        {"three equal repeat", {'C', 'C', 'C', 'D'}, 1, {3, 'C', 0x81, 'D'}},
        {"two-byte blocks", {1, 2, 1, 2, 1, 2, 3, 4}, 2, {3, 1, 2, 0x81, 3, 4}},
        {"partial block dropped", {1, 2, 1, 2, 1, 2, 9}, 2, {3, 1, 2}},
        {"only a partial block", {9}, 2, {}},
        {"empty", {}, 1, {}},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(compress(c.src, c.blk, 64), c.encoded) << c.what;
    }

    // 300 equal blocks split at the run limit: 127 + 127 + 46.
    const Bytes long_run = compress(Bytes(300, 7), 1, 64);
    EXPECT_EQ(long_run, (Bytes{127, 7, 127, 7, 46, 7}));

    Bytes distinct(200);
    for(size_t i = 0; i < distinct.size(); i++)
        distinct[i] = uint8_t(i);
    // 200 different blocks make literals of 127 and 73. With two control bytes that is 202 bytes,
    // and the second control byte sits at index 1 + 127 = 128.
    const Bytes literal = compress(distinct, 1, 256);
    ASSERT_EQ(literal.size(), 202u);
    EXPECT_EQ(literal[0], 0x80 | 127);
    EXPECT_EQ(literal[128], 0x80 | 73);
}

TEST(BlockRle, TheOutputMustKeepOneByteFree) {
    bool ok = true;
    // The encoding takes 2 bytes, so a destination of 2 is refused and one of 3 is enough.
    EXPECT_TRUE(compress(Bytes(10, 'z'), 1, 2, &ok).empty());
    EXPECT_FALSE(ok);
    EXPECT_EQ(compress(Bytes(10, 'z'), 1, 3, &ok), (Bytes{10, 'z'}));
    EXPECT_TRUE(ok);
    // Four literals take 5 bytes with their control byte, which would fill the destination
    // completely.
    compress({'A', 'B', 'C', 'D'}, 1, 5, &ok);
    EXPECT_FALSE(ok);
    compress({'A', 'B', 'C', 'D'}, 1, 0, &ok);
    EXPECT_FALSE(ok);
}

TEST(BlockRle, RoundTrips) {
    // A fixed seed makes a failing round repeatable.
    std::mt19937 rng(7);
    for(size_t blk : {1u, 2u, 3u, 4u}) {
        for(int round = 0; round < 20; round++) {
            // Runs of random lengths over a small alphabet of blocks.
            Bytes src;
            while(src.size() < 2000 * blk) {
                // Odd rounds draw runs of up to 300 blocks, which cross the 127 limit; even rounds
                // draw 1 to 6 blocks, around the point where a literal gives way to a repeat.
                const size_t run = 1 + rng() % (round % 2 ? 300 : 6);
                const uint8_t value = uint8_t(rng() % 4);
                // Byte i of a block is value + i, so the bytes within a block differ and a repeat
                // copied with the wrong block size would show.
                for(size_t i = 0; i < run * blk; i++)
                    src.push_back(uint8_t(value + (i % blk)));
            }
            // Literals cost one control byte per 127 blocks, while a repeat of three or more
            // blocks is shorter than its source. The 8 leaves room for rounding and for the byte
            // that must stay free.
            const size_t bound = src.size() + src.size() / (127 * blk) + 8;
            const Bytes encoded = compress(src, blk, bound);
            ASSERT_FALSE(encoded.empty());
            bool ok = false;
            EXPECT_EQ(decompress(encoded, blk, src.size(), &ok), src) << blk << "/" << round;
            EXPECT_TRUE(ok);
        }
    }
}

TEST(BlockRle, DecoderStaysInsideBothBuffers) {
    struct Case {
        const char* what;
        Bytes src;
        size_t blk;
        size_t dest_len;
        bool ok;
        Bytes out;
    } cases[] = {
        {"repeat fits", {10, 'z'}, 1, 10, true, Bytes(10, 'z')},
        {"repeat too long", {10, 'z'}, 1, 9, false, {}},
        {"second run too long", {0x81, 'a', 10, 'z'}, 1, 5, false, {'a'}},
        {"literal cut", {0x84, 'A', 'B'}, 1, 16, false, {}},
        {"repeat without its block", {5}, 1, 16, false, {}},
        {"repeat of a cut block", {3, 1}, 2, 16, false, {}},
        {"multi-byte repeat", {2, 1, 2, 3}, 3, 6, true, {1, 2, 3, 1, 2, 3}},
        {"empty", {}, 1, 0, true, {}},
    };
    // In "second run too long" the literal 'a' uses 1 of 5 bytes, so the repeat of 10 does not fit
    // in the remaining 4 and only 'a' is kept. In "repeat of a cut block" a 2-byte block is
    // announced but 1 byte is left.
    for(const Case& c : cases) {
        // Starts as the opposite of the expected answer, so an unset result cannot pass.
        bool ok = !c.ok;
        EXPECT_EQ(decompress(c.src, c.blk, c.dest_len, &ok), c.out) << c.what;
        EXPECT_EQ(ok, c.ok) << c.what;
    }
    // Garbage never reads or writes out of bounds (ASan watches).
    std::mt19937 rng(3);
    for(int round = 0; round < 200; round++) {
        Bytes garbage(rng() % 64);
        for(auto& b : garbage)
            b = uint8_t(rng());
        bool ok = false;
        // The result does not matter here; the checks inside decompress and the sanitizer do the
        // judging.
        decompress(garbage, 1 + rng() % 4, rng() % 300, &ok);
    }
}

} // namespace
