/* Internal to log storage: one ring of captured text and its snapshot of
 * complete lines. Belongs to the service thread; no locking. */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct LogStorageChunk {
    size_t start;
    size_t length; /* 0: absent */
};

/* Complete lines, oldest first, in at most two pieces of the buffer. */
struct LogStorageSnapshot {
    std::array<LogStorageChunk, 2> chunks;
};

class LogStorageBase {
  public:
    explicit LogStorageBase(size_t buffer_size) : buffer_(buffer_size) {}

    /* A piece larger than the whole ring is dropped. */
    void capture(std::span<const uint8_t> data);
    LogStorageSnapshot snapshot() const;
    std::span<const uint8_t> chunk(const LogStorageChunk& chunk) const {
        return std::span<const uint8_t>(buffer_).subspan(chunk.start, chunk.length);
    }

  private:
    std::vector<uint8_t> buffer_;
    size_t head_idx_ = 0;
    bool did_wrap_ = false;
};
