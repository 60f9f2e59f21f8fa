// The co-processor's side of each intercom channel: one handler a channel,
// in channel order. A channel without a handler drops its records.
#pragma once

#include "coprocessor.h"

#include <array>

struct CoprocessorChannel {
    const char* name;
    CoprocessorHandler handler;
};

extern const std::array<CoprocessorChannel, CoprocessorChannelCount> coprocessor_channels;
