// The read-ahead under the storage reader: the bytes of the source it reads,
// and the reads of that source an animation's small frames cost.
#include "anim_file/testing/anim_builder.h"

#include "../anim_file_internal.h"

#include <gtest/gtest.h>

#include <memory>
#include <span>

namespace {

using namespace anim_test;

// A memory source that counts the reads and seeks asked of it.
struct CountingSource final : AnimFileSource {
    explicit CountingSource(std::span<const uint8_t> bytes) : inner(bytes) {}
    bool seek(uint32_t offset) override {
        seeks++;
        return inner.seek(offset);
    }
    size_t read(void* buffer, size_t length) override {
        reads++;
        return inner.read(buffer, length);
    }
    uint64_t size() override {
        return inner.size();
    }
    AnimFileMemorySource inner;
    int reads = 0;
    int seeks = 0;
};

TEST(AnimFileReadAhead, ReadsGiveTheBytesOfTheSource) {
    constexpr size_t Block = AnimFileReadAhead::BlockBytes;
    Bytes bytes(3 * Block + 100);
    for(size_t i = 0; i < bytes.size(); i++)
        bytes[i] = uint8_t(i * 7 + i / 251);
    struct Op {
        uint32_t at;
        size_t length;
    };
    // In order: inside a block, across its end, larger than a block, up to
    // and past the end, back to the start, beyond the end.
    const Op ops[] = {
        {0, 36},
        {36, 100},
        {Block - 10, 40},
        {Block + 30, 2 * Block},
        {uint32_t(bytes.size() - 20), 20},
        {uint32_t(bytes.size() - 8), 12},
        {0, Block},
        {uint32_t(bytes.size()), 4},
        {uint32_t(bytes.size() + 50), 4},
        {7, 0},
    };
    AnimFileReadAhead ahead(std::make_unique<AnimFileMemorySource>(std::span<const uint8_t>(bytes)));
    AnimFileMemorySource plain{std::span<const uint8_t>(bytes)};
    EXPECT_EQ(ahead.size(), bytes.size());
    for(const Op& op : ops) {
        Bytes got(op.length + 1, 0xEE), want(op.length + 1, 0xEE);
        ASSERT_TRUE(ahead.seek(op.at));
        const size_t got_count = ahead.read(got.data(), op.length);
        const size_t want_count = plain.seek(op.at) ? plain.read(want.data(), op.length) : 0;
        EXPECT_EQ(got_count, want_count) << "at " << op.at << " length " << op.length;
        EXPECT_EQ(got, want) << "at " << op.at << " length " << op.length;
    }
    // Reads go on where the last one ended, across a block's end.
    Bytes both(20);
    ASSERT_TRUE(ahead.seek(Block - 5));
    EXPECT_EQ(ahead.read(both.data(), 10), 10u);
    EXPECT_EQ(ahead.read(both.data() + 10, 10), 10u);
    EXPECT_EQ(both, Bytes(bytes.begin() + Block - 5, bytes.begin() + Block + 15));
}

// Frames of a few bytes, played in a loop: a file within one block is read
// from its source once, with its header, and plays as the plain reader
// plays it.
TEST(AnimFileReadAhead, SmallFramesComeManyToARead) {
    Spec spec;
    for(uint8_t i = 0; i < 20; i++)
        spec.frames.push_back({i % 2 ? AnimFileFrameEncodingRle : AnimFileFrameEncodingRaw, 1, grey2(i)});
    const Bytes file = build(spec);
    ASSERT_LT(file.size(), AnimFileReadAhead::BlockBytes);
    auto counting = std::make_unique<CountingSource>(std::span<const uint8_t>(file));
    CountingSource* source = counting.get();
    AnimFile* anim = anim_file_alloc_from_source(std::make_unique<AnimFileReadAhead>(std::move(counting)));
    ASSERT_NE(anim, nullptr);
    AnimFile* plain = open(file);
    ASSERT_NE(plain, nullptr);
    Bytes out(8), plain_out(8);
    anim_file_set_out_buf(anim, 2, 1, out.data());
    anim_file_set_out_buf(plain, 2, 1, plain_out.data());
    ASSERT_TRUE(anim_file_set_section(anim, AnimFilePlayFlagLoop, "default"));
    ASSERT_TRUE(anim_file_set_section(plain, AnimFilePlayFlagLoop, "default"));
    for(int i = 0; i < 60; i++) {
        const AnimFileFrameInfo got = anim_file_frame(anim);
        const AnimFileFrameInfo want = anim_file_frame(plain);
        ASSERT_EQ(got.flags, want.flags) << "step " << i;
        ASSERT_EQ(got.index, want.index) << "step " << i;
        ASSERT_EQ(out, plain_out) << "step " << i;
    }
    EXPECT_EQ(source->reads, 1);
    anim_file_free(anim);
    anim_file_free(plain);
}

} // namespace
