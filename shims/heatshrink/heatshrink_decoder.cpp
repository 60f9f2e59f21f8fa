// Our stand-in for heatshrink's decoder: a resumable state machine over a
// bit reader, so a stream may be cut anywhere between sinks.
#include "heatshrink_decoder.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

enum class State : uint8_t {
    TagBit,
    Literal,
    BackrefIndex,
    BackrefCount,
    YieldBackref,
};

} // namespace

struct heatshrink_decoder {
    uint16_t input_capacity;
    uint16_t input_size;  // bytes in the input buffer
    uint16_t input_index; // next unread byte
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
    State state;
    uint8_t current_byte; // the byte being read, its unread bits at the top
    uint8_t current_bits; // unread bits left in current_byte
    uint8_t field_bits;   // bits of the field being read so far
    uint16_t field_value;
    uint16_t backref_distance;
    uint16_t backref_left;
    uint16_t window_head; // where the next decoded byte goes
    uint8_t* input;       // input_capacity bytes
    uint8_t* window;      // 1 << window_sz2 bytes
};

namespace {

size_t window_size(const heatshrink_decoder* hsd) {
    return size_t(1) << hsd->window_sz2;
}

size_t bits_available(const heatshrink_decoder* hsd) {
    return hsd->current_bits + 8u * size_t(hsd->input_size - hsd->input_index);
}

// The next `count` bits (1 to 15), or -1 while fewer have arrived. Bits are
// taken as they come and kept in the field being read, so an input buffer
// of any size makes progress, down to one byte against a 15-bit index.
int32_t take_bits(heatshrink_decoder* hsd, uint8_t count) {
    while(hsd->field_bits < count) {
        if(hsd->current_bits == 0) {
            if(hsd->input_index == hsd->input_size) {
                hsd->input_index = 0;
                hsd->input_size = 0;
                return -1;
            }
            hsd->current_byte = hsd->input[hsd->input_index++];
            hsd->current_bits = 8;
        }
        hsd->field_value = uint16_t((hsd->field_value << 1) | (hsd->current_byte >> 7));
        hsd->field_bits++;
        hsd->current_byte = uint8_t(hsd->current_byte << 1);
        hsd->current_bits--;
    }
    const int32_t value = hsd->field_value;
    hsd->field_value = 0;
    hsd->field_bits = 0;
    return value;
}

void emit(heatshrink_decoder* hsd, uint8_t byte, uint8_t* out, size_t* produced) {
    hsd->window[hsd->window_head] = byte;
    hsd->window_head = uint16_t((hsd->window_head + 1) & (window_size(hsd) - 1));
    out[(*produced)++] = byte;
}

uint8_t bits_needed(const heatshrink_decoder* hsd) {
    switch(hsd->state) {
    case State::TagBit:
        return 1;
    case State::Literal:
        return 8;
    case State::BackrefIndex:
        return hsd->window_sz2;
    case State::BackrefCount:
        return hsd->lookahead_sz2;
    case State::YieldBackref:
        return 0;
    }
    return 0;
}

} // namespace

heatshrink_decoder* heatshrink_decoder_alloc(uint16_t input_buffer_size, uint8_t window_sz2, uint8_t lookahead_sz2) {
    if(window_sz2 < HEATSHRINK_MIN_WINDOW_BITS || window_sz2 > HEATSHRINK_MAX_WINDOW_BITS) return nullptr;
    if(lookahead_sz2 < HEATSHRINK_MIN_LOOKAHEAD_BITS || lookahead_sz2 >= window_sz2) return nullptr;
    if(input_buffer_size == 0) return nullptr;
    // One block, as the library does: the state, then the two buffers.
    const size_t total = sizeof(heatshrink_decoder) + input_buffer_size + (size_t(1) << window_sz2);
    void* block = std::malloc(total);
    if(!block) return nullptr;
    auto* hsd = new(block) heatshrink_decoder{};
    hsd->input_capacity = input_buffer_size;
    hsd->window_sz2 = window_sz2;
    hsd->lookahead_sz2 = lookahead_sz2;
    hsd->input = static_cast<uint8_t*>(block) + sizeof(heatshrink_decoder);
    hsd->window = hsd->input + input_buffer_size;
    heatshrink_decoder_reset(hsd);
    return hsd;
}

void heatshrink_decoder_free(heatshrink_decoder* hsd) {
    if(!hsd) return;
    hsd->~heatshrink_decoder();
    std::free(hsd);
}

void heatshrink_decoder_reset(heatshrink_decoder* hsd) {
    if(!hsd) return;
    hsd->input_size = 0;
    hsd->input_index = 0;
    hsd->state = State::TagBit;
    hsd->current_byte = 0;
    hsd->current_bits = 0;
    hsd->field_bits = 0;
    hsd->field_value = 0;
    hsd->backref_distance = 0;
    hsd->backref_left = 0;
    hsd->window_head = 0;
    std::memset(hsd->window, 0, window_size(hsd));
}

HSD_sink_res heatshrink_decoder_sink(heatshrink_decoder* hsd, const uint8_t* in_buf, size_t size, size_t* input_size) {
    if(!hsd || !in_buf || !input_size) return HSDR_SINK_ERROR_NULL;
    if(hsd->input_index > 0) {
        // Move what is still unread to the front to make the most room.
        const size_t unread = size_t(hsd->input_size - hsd->input_index);
        std::memmove(hsd->input, hsd->input + hsd->input_index, unread);
        hsd->input_size = uint16_t(unread);
        hsd->input_index = 0;
    }
    const size_t room = size_t(hsd->input_capacity - hsd->input_size);
    if(room == 0) {
        *input_size = 0;
        return HSDR_SINK_FULL;
    }
    const size_t taken = size < room ? size : room;
    std::memcpy(hsd->input + hsd->input_size, in_buf, taken);
    hsd->input_size = uint16_t(hsd->input_size + taken);
    *input_size = taken;
    return HSDR_SINK_OK;
}

HSD_poll_res heatshrink_decoder_poll(heatshrink_decoder* hsd, uint8_t* out_buf, size_t out_buf_size,
                                     size_t* output_size) {
    if(!hsd || !out_buf || !output_size) return HSDR_POLL_ERROR_NULL;
    size_t produced = 0;
    while(produced < out_buf_size) {
        switch(hsd->state) {
        case State::TagBit: {
            const int32_t tag = take_bits(hsd, 1);
            if(tag < 0) break;
            hsd->state = tag ? State::Literal : State::BackrefIndex;
            continue;
        }
        case State::Literal: {
            const int32_t byte = take_bits(hsd, 8);
            if(byte < 0) break;
            emit(hsd, uint8_t(byte), out_buf, &produced);
            hsd->state = State::TagBit;
            continue;
        }
        case State::BackrefIndex: {
            const int32_t index = take_bits(hsd, hsd->window_sz2);
            if(index < 0) break;
            hsd->backref_distance = uint16_t(index + 1);
            hsd->state = State::BackrefCount;
            continue;
        }
        case State::BackrefCount: {
            const int32_t count = take_bits(hsd, hsd->lookahead_sz2);
            if(count < 0) break;
            hsd->backref_left = uint16_t(count + 1);
            hsd->state = State::YieldBackref;
            continue;
        }
        case State::YieldBackref: {
            const size_t mask = window_size(hsd) - 1;
            while(hsd->backref_left > 0 && produced < out_buf_size) {
                const uint8_t byte = hsd->window[(hsd->window_head - hsd->backref_distance) & mask];
                emit(hsd, byte, out_buf, &produced);
                hsd->backref_left--;
            }
            if(hsd->backref_left == 0) hsd->state = State::TagBit;
            continue;
        }
        default:
            *output_size = produced;
            return HSDR_POLL_ERROR_UNKNOWN;
        }
        // A field lacks bits: everything buffered is used up.
        *output_size = produced;
        return HSDR_POLL_EMPTY;
    }
    *output_size = produced;
    return HSDR_POLL_MORE;
}

HSD_finish_res heatshrink_decoder_finish(heatshrink_decoder* hsd) {
    if(!hsd) return HSDR_FINISH_ERROR_NULL;
    if(hsd->state == State::YieldBackref) return HSDR_FINISH_MORE;
    // Whole fields still buffered make progress on the next poll; fewer
    // bits than the next field are padding or a cut-off stream.
    return hsd->field_bits + bits_available(hsd) >= bits_needed(hsd) ? HSDR_FINISH_MORE : HSDR_FINISH_DONE;
}
