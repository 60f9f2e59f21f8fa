// The LED chain's bit stream.
#include "front_display/front_display_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Each byte carries four clocks, with a data bit and a latch bit for each, so a 16-bit word takes
// four bytes.
constexpr size_t BytesPerWord = 4;
constexpr size_t WordsPerGroup = 9; // three pixels, one per chip

// Nibble bit k to byte bit 2k: the data line's positions of the four
// clocks of a byte (the latch line takes the odd bits).
constexpr uint8_t Interleave[16] = {0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15,
                                    0x40, 0x41, 0x44, 0x45, 0x50, 0x51, 0x54, 0x55};

// Writes the highest nibble first: 0x1234 becomes 01 04 05 10. The latch bits come out as 0, so a
// command must be put in after the word, never before.
void put_word(uint8_t* out, uint16_t word) {
    for(size_t i = 0; i < BytesPerWord; i++)
        out[i] = Interleave[(word >> (12 - 4 * i)) & 0xF];
}

// Latch high on the last `command` clocks before `end`.
void put_command(uint8_t* begin, uint8_t* end, LedDriverCommand command) {
    // Sets odd bits from the last byte backwards: a command of 3 sets bits 1, 3 and 5, which is
    // 0x2A. Stops at begin if the command is longer than the range.
    for(size_t clock = 0; clock < command; clock++) {
        size_t bit = 2 * clock + 1;
        uint8_t* byte = end - 1 - bit / 8;
        if(byte < begin) return;
        *byte = uint8_t(*byte | (1u << (bit % 8)));
    }
}

} // namespace

// The exponent grows from 2.5 towards 2.8 with brightness. Level 255 gives 65535 at brightness 100
// and 32768 at 50. Rounding up keeps a non-zero level at 1 or more, so dim pixels do not vanish.
void front_display_build_gamma_lut(uint8_t brightness, FrontDisplayGammaLut& lut) {
    if(brightness == 0) {
        lut.fill(0);
        return;
    }
    float b = float(std::min<uint8_t>(brightness, 100));
    float gamma = 2.5f + b * (2.8f - 2.5f) / 100.0f;
    float scale = b * 65535.0f / 100.0f;
    for(size_t i = 0; i < lut.size(); i++)
        lut[i] = uint16_t(std::ceil(scale * std::pow(float(i) / 255.0f, gamma)));
}

// Maps the place in the stream to a pixel of the 72-wide picture. Three neighbours lie 24 columns
// apart, the right block first: i = 0, 1, 2 give 1128, 1104, 1080, all in row 15.
void front_display_build_index_lut(FrontDisplayIndexLut& lut) {
    for(size_t i = 0; i < lut.size(); i++) {
        size_t q = i / 3, r = i % 3, m = q % 16;
        size_t x = i / 48 + 24 * (2 - r);
        size_t y = m < 8 ? 15 - m : m - 8;
        lut[i] = uint16_t(y * 72 + x);
    }
}

void front_display_encode_frame(std::span<uint8_t, FrontDisplaySpiFrameBytes> out,
                                std::span<const uint8_t, FrontDisplayFrameBytes> frame,
                                const FrontDisplayIndexLut& index_lut, const FrontDisplayGammaLut& gamma_lut) {
    uint8_t* word = out.data();
    for(size_t i = 0; i < FrontDisplayPixels; i++) {
        const uint8_t* pixel = &frame[size_t(index_lut[i]) * 3];
        // A shortcut with the same result, since gamma_lut[0] is 0 at any brightness. It also
        // clears latch bits left by the previous use of the buffer.
        if((pixel[0] | pixel[1] | pixel[2]) == 0) {
            std::memset(word, 0, 3 * BytesPerWord);
        } else {
            for(size_t c = 0; c < 3; c++)
                put_word(word + c * BytesPerWord, gamma_lut[pixel[c]]);
        }
        word += 3 * BytesPerWord;
        if(i % 3 == 2) put_command(word - BytesPerWord, word, LedDriverCmdDataLatch);
    }
}

void front_display_encode_register(std::span<uint8_t, FrontDisplaySpiRegisterBytes> out, LedDriverCommand command,
                                   const std::array<uint16_t, 3>& data) {
    uint8_t* word = out.data();
    put_word(word, 0);
    put_command(word, word + BytesPerWord, LedDriverCmdPreactive);
    word += BytesPerWord;
    // Each chip gets the same three words, data[2] first and data[0] last.
    for(size_t chip = 0; chip < 3; chip++)
        for(size_t k = 3; k-- > 0;) {
            put_word(word, data[k]);
            word += BytesPerWord;
        }
    // Commands above 16 clocks reach back into the words before the last.
    put_command(out.data() + BytesPerWord, out.data() + out.size(), command);
}
