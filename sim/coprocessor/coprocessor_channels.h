// The co-processor's side of each intercom channel: one handler a channel,
// in channel order. A channel without a handler drops its records.
#pragma once

#include "coprocessor/coprocessor.h"

#include <array>

struct CoprocessorChannel {
    const char* name;
    CoprocessorHandler handler;
};

extern const std::array<CoprocessorChannel, CoprocessorChannelCount> coprocessor_channels;

// The receive thread, no lock held: the MCU announced `channel` ready. A
// service that speaks first starts here.
void coprocessor_channel_ready(Coprocessor& coprocessor, uint8_t channel);
