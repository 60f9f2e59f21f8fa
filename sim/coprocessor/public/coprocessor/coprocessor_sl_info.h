// The co-processor's facts about itself on the SlInfo channel: once the MCU
// announces the channel, the whole list, one 259-byte record a fact, the
// last flagged.
#pragma once

#include "coprocessor/coprocessor.h"

#include <string_view>

struct CoprocessorSlInfoFact {
    std::string_view key;
    std::string_view value;
};

// The list it sends, in order.
std::span<const CoprocessorSlInfoFact> coprocessor_sl_info_facts();

// Sends the list; false when a record could not be sent.
bool coprocessor_sl_info_send(Coprocessor& coprocessor);
