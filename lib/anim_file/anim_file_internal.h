// Internal to the animation reader, its tests, its fuzz target and its
// testing library: the byte source a reader streams from, so that the same
// reader runs over a storage file or over bytes in memory.
#pragma once

#include "anim_file/anim_file.h"

#include <cstddef>
#include <cstdint>
#include <memory>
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
    uint64_t size() override { return data_.size(); }

private:
    std::span<const uint8_t> data_;
    size_t position_ = 0;
};

// As anim_file_alloc, over any source.
AnimFile* anim_file_alloc_from_source(std::unique_ptr<AnimFileSource> source);
