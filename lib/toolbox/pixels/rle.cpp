/*
 * Codes a buffer of fixed-size blocks as repeat and literal runs, and expands such a stream again.
 * The encoder measures the equal blocks at its position first and asks for a literal length only
 * when they are too few for a repeat run. The decoder checks each run against both buffers before
 * it copies anything. Both walk the data once and keep no state between calls.
 */
#include "pixels/rle.h"

#include "rova/rova.h"

#include <cstdint>
#include <cstring>

namespace {

// The control byte has seven bits for the count.
constexpr size_t MaxRun = 127;
constexpr uint8_t LiteralFlag = 0x80;
// More equal pairs ahead than this end a literal run: a repeat run of at
// least five blocks follows.
constexpr size_t RepeatThreshold = 3;

struct Blocks {
    const uint8_t* data;
    size_t count; // whole blocks
    size_t size;  // bytes per block

    bool equal(size_t a, size_t b) const {
        return memcmp(data + a * size, data + b * size, size) == 0;
    }
};

// Returns 0 only past the last whole block, which is what ends the encoder's loop.
size_t repeat_count(const Blocks& blocks, size_t at) {
    if(at >= blocks.count) return 0;
    size_t count = 1;
    while(count < MaxRun && at + count < blocks.count && blocks.equal(at, at + count))
        count++;
    return count;
}

// Equal pairs wait in pending_equal until a differing block shows that they were too few to
// matter, and then join the literal. A B B B B B returns 1, as the fourth equal pair ends the run;
// A B B B returns 4. The caller comes here with fewer than three equal blocks at `at`, so the
// result is at least 1 and the encoder moves on.
size_t literal_count(const Blocks& blocks, size_t at) {
    size_t count = 0;
    size_t pending_equal = 0;
    for(size_t i = at; i + 1 < blocks.count; i++) {
        if(!blocks.equal(i, i + 1)) {
            count += pending_equal + 1;
            pending_equal = 0;
            // Pending blocks can carry the count past 127; the surplus is left for the next run.
            if(count > MaxRun - 1) return MaxRun;
        } else if(++pending_equal > RepeatThreshold) {
            return count;
        }
    }
    // The last whole block belongs to the current literal run.
    count += pending_equal + 1;
    return count < MaxRun ? count : MaxRun;
}

} // namespace

bool rle_compress(const void* src, size_t src_len, void* dest, size_t dest_len, size_t blk_size, size_t* result_len) {
    rova_check(src);
    rova_check(dest);
    rova_check(result_len);
    rova_check(blk_size > 0);
    const Blocks blocks{static_cast<const uint8_t*>(src), src_len / blk_size, blk_size};
    auto* out = static_cast<uint8_t*>(dest);
    size_t written = 0;
    size_t at = 0;
    for(;;) {
        const size_t repeats = repeat_count(blocks, at);
        if(repeats == 0) break;
        const bool is_repeat = repeats >= RepeatThreshold;
        const size_t run = is_repeat ? repeats : literal_count(blocks, at);
        // Each stored run leaves written below dest_len, so the subtraction in the next test
        // cannot wrap.
        const size_t run_bytes = 1 + (is_repeat ? 1 : run) * blk_size;
        // The output keeps at least one byte free after every run.
        if(run_bytes >= dest_len - written) {
            *result_len = 0;
            return false;
        }
        out[written] = is_repeat ? uint8_t(run) : uint8_t(run | LiteralFlag);
        memcpy(out + written + 1, blocks.data + at * blk_size, run_bytes - 1);
        written += run_bytes;
        at += run;
    }
    *result_len = written;
    return true;
}

bool rle_decompress(const void* src, size_t src_len, void* dest, size_t dest_len, size_t blk_size, size_t* result_len) {
    rova_check(src);
    rova_check(dest);
    rova_check(result_len);
    rova_check(blk_size > 0);
    const auto* in = static_cast<const uint8_t*>(src);
    auto* out = static_cast<uint8_t*>(dest);
    size_t read = 0;
    size_t written = 0;
    bool ok = true;
    while(read < src_len) {
        const uint8_t control = in[read];
        // A count of 0 is accepted: 0x00 consumes its block and writes nothing, 0x80 consumes only
        // itself.
        const size_t n = control & 0x7f;
        const bool literal = (control & LiteralFlag) != 0;
        const size_t in_bytes = (literal ? n : 1) * blk_size;
        const size_t out_bytes = n * blk_size;
        // read is below src_len here and written never exceeds dest_len, so neither subtraction
        // wraps. Testing before the copy keeps a refused run from being written in part.
        if(in_bytes > src_len - read - 1 || out_bytes > dest_len - written) {
            ok = false;
            break;
        }
        const uint8_t* block = in + read + 1;
        if(literal) {
            memcpy(out + written, block, out_bytes);
        } else if(blk_size == 1) {
            memset(out + written, block[0], n);
        } else {
            for(size_t i = 0; i < n; i++)
                memcpy(out + written + i * blk_size, block, blk_size);
        }
        read += 1 + in_bytes;
        written += out_bytes;
    }
    *result_len = written;
    return ok;
}
