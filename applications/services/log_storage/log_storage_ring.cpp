/*
 * Keeps the newest bytes of a log in a circular buffer and finds the complete lines in it. Capture
 * writes at the head and notes when it starts over; snapshot uses both to leave out the cut line
 * at either end.
 */
#include "log_storage_ring.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

std::optional<size_t> first_newline(const std::vector<uint8_t>& buffer, size_t from, size_t to) {
    for(size_t i = from; i < to; i++) {
        if(buffer[i] == '\n') return i;
    }
    return std::nullopt;
}

std::optional<size_t> last_newline(const std::vector<uint8_t>& buffer, size_t from, size_t to) {
    for(size_t i = to; i > from; i--) {
        if(buffer[i - 1] == '\n') return i - 1;
    }
    return std::nullopt;
}

} // namespace

void LogStorageBase::capture(std::span<const uint8_t> data) {
    const size_t size = buffer_.size();
    if(data.size() > size) return;
    const size_t first = std::min(size - head_idx_, data.size());
    std::memcpy(buffer_.data() + head_idx_, data.data(), first);
    const size_t rest = data.size() - first;
    // An exact fill leaves the head at size without a wrap; the next piece then goes entirely to
    // the front.
    if(rest > 0) {
        std::memcpy(buffer_.data(), data.data() + first, rest);
        head_idx_ = rest;
        did_wrap_ = true;
    } else {
        head_idx_ += data.size();
    }
}

LogStorageSnapshot LogStorageBase::snapshot() const {
    LogStorageSnapshot result{};
    const size_t size = buffer_.size();
    if(!did_wrap_) {
        if(auto last = last_newline(buffer_, 0, head_idx_)) result.chunks[0] = {0, *last + 1};
        return result;
    }
    // The oldest byte sits at the head; a head at the very end means 0.
    const size_t head = head_idx_ % size;
    auto oldest_end = first_newline(buffer_, head, size);
    if(!oldest_end) oldest_end = first_newline(buffer_, 0, head);
    auto newest_end = last_newline(buffer_, 0, head);
    if(!newest_end) newest_end = last_newline(buffer_, head, size);
    if(!oldest_end || !newest_end || *oldest_end == *newest_end) return result;

    // With size 10, head 4 and line feeds at 6 and 2, start is 7 and end is 3, giving the chunks
    // {7, 3} and {0, 3}.
    const size_t start = (*oldest_end + 1) % size;
    const size_t end = (*newest_end + 1) % size;
    if(start < end) {
        result.chunks[0] = {start, end - start};
    } else {
        result.chunks[0] = {start, size - start};
        result.chunks[1] = {0, end};
    }
    return result;
}
