// Internal to the animation reader, its tests, its fuzz target and its
// testing library: the byte source a reader streams from, so that the same
// reader runs over a storage file or over bytes in memory.
#pragma once

#include "anim_file/anim_file.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

class AnimFileSource {
  public:
    virtual ~AnimFileSource() = default;
    virtual bool seek(uint32_t offset) = 0;
    // Bytes read; fewer than asked at the end or on an error.
    virtual size_t read(void* buffer, size_t length) = 0;
    virtual uint64_t size() = 0;
};

// Bytes that stay the caller's for the reader's life.
class AnimFileMemorySource final : public AnimFileSource {
  public:
    explicit AnimFileMemorySource(std::span<const uint8_t> data) : data_(data) {}
    bool seek(uint32_t offset) override;
    size_t read(void* buffer, size_t length) override;
    uint64_t size() override {
        return data_.size();
    }

  private:
    std::span<const uint8_t> data_;
    size_t position_ = 0;
};

// Reads another source a block at a time: the small frames of an animation
// played in file order come several to one read of `inner`, which over
// storage is a request to its service each. Seeks cost `inner` nothing
// until a read needs bytes the block does not hold. The source must not
// change while it is read, as an open animation's file does not.
class AnimFileReadAhead final : public AnimFileSource {
  public:
    static constexpr size_t BlockBytes = 512;

    explicit AnimFileReadAhead(std::unique_ptr<AnimFileSource> inner);
    bool seek(uint32_t offset) override;
    size_t read(void* buffer, size_t length) override;
    uint64_t size() override;

  private:
    std::unique_ptr<AnimFileSource> inner_;
    std::unique_ptr<uint8_t[]> block_;
    uint64_t block_start_ = 0;
    size_t block_length_ = 0;
    uint64_t position_ = 0;
    std::optional<uint64_t> size_;
};

// As anim_file_alloc, over any source.
AnimFile* anim_file_alloc_from_source(std::unique_ptr<AnimFileSource> source);
