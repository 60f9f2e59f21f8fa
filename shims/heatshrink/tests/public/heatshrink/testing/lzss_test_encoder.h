// A small greedy LZSS encoder in the decoder's bit format, for tests: at
// each position the longest earlier match within the window wins when a
// back-reference is shorter than the literals it replaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class BitWriter {
  public:
    void put(uint32_t value, unsigned count) {
        for(unsigned i = count; i-- > 0;) {
            current_ = uint8_t((current_ << 1) | ((value >> i) & 1u));
            if(++used_ == 8) flush_byte();
        }
    }
    std::vector<uint8_t> finish() {
        if(used_ > 0) {
            current_ = uint8_t(current_ << (8 - used_));
            flush_byte();
        }
        return std::move(bytes_);
    }

  private:
    void flush_byte() {
        bytes_.push_back(current_);
        current_ = 0;
        used_ = 0;
    }
    std::vector<uint8_t> bytes_;
    uint8_t current_ = 0;
    unsigned used_ = 0;
};

inline std::vector<uint8_t> lzss_test_encode(const std::vector<uint8_t>& input, unsigned window_sz2,
                                             unsigned lookahead_sz2) {
    const size_t window = size_t(1) << window_sz2;
    const size_t lookahead = size_t(1) << lookahead_sz2;
    const size_t backref_bits = 1 + window_sz2 + lookahead_sz2;
    BitWriter out;
    size_t pos = 0;
    while(pos < input.size()) {
        size_t best_len = 0;
        size_t best_distance = 0;
        const size_t max_distance = pos < window ? pos : window;
        for(size_t distance = 1; distance <= max_distance; distance++) {
            size_t len = 0;
            // Overlapping matches (distance < length) are fine: the decoder
            // copies byte by byte.
            while(len < lookahead && pos + len < input.size() && input[pos + len] == input[pos + len - distance])
                len++;
            if(len > best_len) {
                best_len = len;
                best_distance = distance;
            }
        }
        if(best_len > 0 && backref_bits < 9 * best_len) {
            out.put(0, 1);
            out.put(uint32_t(best_distance - 1), window_sz2);
            out.put(uint32_t(best_len - 1), lookahead_sz2);
            pos += best_len;
        } else {
            out.put(1, 1);
            out.put(input[pos], 8);
            pos++;
        }
    }
    return out.finish();
}
