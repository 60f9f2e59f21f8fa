// Fuzzes the receiver's check of a frame from the co-processor: whatever the
// 1024 bytes hold, a frame it takes names one of the eleven channels with a
// size that fits, or is a sound meta frame; nothing past the meta channel.
//
// Input: byte 0 bit 0 set makes the check field right for the rest, so that
// the fuzzer gets past the CRC; the rest is the frame, zero-padded.
#include "intercom_protocol/intercom_frame.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size == 0) return 0;
    IntercomFrame frame{};
    size_t taken = size - 1 < sizeof(frame) ? size - 1 : sizeof(frame);
    memcpy(&frame, data + 1, taken);
    if((data[0] & 1) && frame.data_size <= IntercomFramePayloadMax) frame.check = intercom_frame_crc(frame);
    if(!intercom_frame_is_acceptable(frame)) return 0;
    if(!intercom_frame_is_valid(frame) || frame.data_size > IntercomFramePayloadMax) abort();
    if(frame.channel_id > IntercomMetaChannel) abort();
    if(frame.channel_id == IntercomMetaChannel) {
        if(frame.data_size != IntercomMetaFrameDataSize) abort();
        bool ready = frame.data[0] == IntercomMetaFrameTypeChannelReady && frame.data[1] < IntercomMetaChannel;
        if(!ready && frame.data[0] != IntercomMetaFrameTypeHeartbeat) abort();
    }
    return 0;
}
