// Builds ".anim" files in memory for the reader's tests: frames raw or
// run-length coded, the section "default" first, then the test's sections.
#pragma once

#include "anim_file/anim_file.h"
#include "pixels/rle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace anim_test {

using Bytes = std::vector<uint8_t>;

// For RLE, packed holds the pixels before coding; for other encodings encode() hands it on as it
// stands, so a test can put arbitrary bytes there.
struct Frame {
    AnimFileFrameEncoding encoding;
    uint8_t duration;
    Bytes packed; // coded by the builder when RLE
};

// Both ends are inclusive, counted in display frames: "default" runs from 0 to display_frames - 1.
struct Section {
    uint32_t start;
    uint32_t end;
    size_t frame; // index into the frames
    uint8_t duration_override;
    std::string name;
};

struct Spec {
    uint8_t width = 2;
    uint8_t height = 1;
    AnimFileColorFormat format = AnimFileColorFormatBgr888;
    uint8_t fps = 10;
    std::vector<Frame> frames;
    std::vector<Section> sections; // after "default"
    // A nonzero value goes to the header and to the end of "default" even when it disagrees with
    // the durations.
    uint32_t display_frames = 0;   // 0: the sum of the durations
    // Counted in the table's length but not in the number of sections.
    Bytes table_tail;              // bytes after the last record
};

inline size_t block(AnimFileColorFormat format) {
    return format == AnimFileColorFormatBgr888 ? 3 : format == AnimFileColorFormatGray4 ? 1 : 4;
}

// Low byte first: 0x01020304 is appended as 04 03 02 01.
inline void put32(Bytes& out, uint32_t v) {
    for(int i = 0; i < 4; i++)
        out.push_back(uint8_t(v >> (8 * i)));
}

inline Bytes encode(const Spec& spec, const Frame& frame) {
    if(frame.encoding != AnimFileFrameEncodingRle) return frame.packed;
    Bytes coded(frame.packed.size() * 2 + 16);
    size_t length = 0;
    // A fatal gtest assertion needs a function that returns void, so a failed coding is recorded
    // and the build goes on.
    EXPECT_TRUE(rle_compress(frame.packed.data(), frame.packed.size(), coded.data(), coded.size(), block(spec.format),
                             &length));
    coded.resize(length);
    return coded;
}

inline Bytes build(const Spec& spec) {
    std::vector<Bytes> data;
    uint16_t max_encoded = 0;
    uint32_t duration_sum = 0;
    for(const Frame& frame : spec.frames) {
        data.push_back(encode(spec, frame));
        // Raw frames do not count: a file without RLE frames carries 0 here.
        if(frame.encoding == AnimFileFrameEncodingRle)
            max_encoded = std::max<uint16_t>(max_encoded, data.back().size());
        duration_sum += frame.duration;
    }
    const uint32_t display_frames = spec.display_frames ? spec.display_frames : duration_sum;

    std::vector<Section> sections = spec.sections;
    sections.insert(sections.begin(), Section{0, display_frames - 1, 0, 0, "default"});
    size_t table_length = spec.table_tail.size();
    // The table stores absolute frame offsets, so its length must be known before it is written.
    // The fixed size has to match the 13 bytes put before each name below; the 1 is the closing
    // zero.
    for(const Section& section : sections)
        table_length += ANIM_FILE_SECTION_FIXED_SIZE + section.name.size() + 1;
    std::vector<uint32_t> offsets;
    // The header takes 36 bytes: 8 of signature, 8 single bytes and five 32-bit fields.
    uint32_t offset = uint32_t(36 + table_length);
    for(const Bytes& frame : data) {
        offsets.push_back(offset);
        // The 4 bytes are the frame's own header: encoding, duration and a 16-bit length.
        offset += uint32_t(4 + frame.size());
    }
    // One offset more than there are frames: a section may point just past the last one, and
    // "default" still finds offsets[0] when there are no frames.
    offsets.push_back(offset);

    Bytes table;
    for(const Section& section : sections) {
        put32(table, section.start);
        put32(table, section.end);
        put32(table, offsets[section.frame]);
        table.push_back(section.duration_override);
        table.insert(table.end(), section.name.begin(), section.name.end());
        table.push_back(0);
    }
    table.insert(table.end(), spec.table_tail.begin(), spec.table_tail.end());

    Bytes frames;
    for(size_t i = 0; i < data.size(); i++) {
        frames.push_back(spec.frames[i].encoding);
        frames.push_back(spec.frames[i].duration);
        // The length field has 16 bits, so a stored frame must stay below 65536 bytes.
        frames.push_back(uint8_t(data[i].size()));
        frames.push_back(uint8_t(data[i].size() >> 8));
        frames.insert(frames.end(), data[i].begin(), data[i].end());
    }

    Bytes out(ANIM_FILE_SIGNATURE, ANIM_FILE_SIGNATURE + 8);
    out.push_back(0); // flags
    out.push_back(spec.width);
    out.push_back(spec.height);
    out.push_back(spec.format);
    out.push_back(spec.fps);
    out.push_back(uint8_t(max_encoded));
    out.push_back(uint8_t(max_encoded >> 8));
    out.push_back(0);
    put32(out, uint32_t(table.size()));
    put32(out, uint32_t(frames.size()));
    put32(out, uint32_t(sections.size()));
    put32(out, uint32_t(spec.frames.size()));
    put32(out, display_frames);
    out.insert(out.end(), table.begin(), table.end());
    out.insert(out.end(), frames.begin(), frames.end());
    return out;
}

// A 2 x 1 BGR888 frame of one colour (b, g, r = level).
inline Bytes grey2(uint8_t level) {
    // Parentheses make six copies of level; braces would make a vector of two elements.
    return Bytes(6, level);
}

// The reader over bytes the caller keeps, as anim_file_alloc over a file:
// NULL for bytes that are no animation.
AnimFile* open(const Bytes& file);

} // namespace anim_test
